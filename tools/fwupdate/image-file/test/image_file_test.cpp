// The bounded reader of the update tools' image files, on real files, a
// directory, the zero device and FIFOs.
#include "fwupdate/image_file.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <testbench/testbench.hpp>
#include <thread>
#include <unistd.h>

namespace
{

using fwupdate::ImageRead;
using fwupdate::imageReadProblem;
using fwupdate::readImageFile;
using ::testing::HasSubstr;

constexpr std::size_t kLimit = 100 * 1024; // more than one read's chunk

class ImageFileTest : public ::testing::Test
{
protected:
    // Writes `content` into a new file in the test's temporary directory and returns its path.
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = dir.path() + "/" + name;
        testbench::writeFile(path, content);
        return path;
    }
    // The name is fixed, so each test can make only one FIFO.
    std::string fifo()
    {
        const std::string path = dir.path() + "/fifo";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

    testbench::TempDir dir{"image-file"};
};

TEST_F(ImageFileTest, ReadsUpToTheLimitAndRefusesWhatIsNoFile)
{
    // Exactly kLimit bytes; with one byte appended, it is the smallest file the reader must
    // refuse.
    const std::string full(kLimit, 'x');
    struct Case
    {
        const char* name;
        std::string path;
        ImageRead result;
        std::string problem;
        // Left at 0 for every refused case, since the reader hands back bytes only for a file that
        // was read.
        std::size_t bytes = 0;
    } cases[] = {
        {"small file", file("small", "abc"), ImageRead::read, "", 3},
        {"empty file", file("empty", ""), ImageRead::read, "", 0},
        {"file of the limit", file("full", full), ImageRead::read, "", kLimit},
        {"one byte more", file("over", full + "y"), ImageRead::tooLarge,
         "is larger than 102400 bytes"},
        {"directory", dir.path(), ImageRead::directory, "is a directory"},
        {"missing", dir.path() + "/missing", ImageRead::notOpened,
         "No such file or directory"},
        {"endless file", "/dev/zero", ImageRead::tooLarge,
         "is larger than 102400 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto read = readImageFile(c.path, kLimit);
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(imageReadProblem(read, kLimit), c.problem);
        EXPECT_EQ(read.bytes.size(), c.bytes);
    }
    // Checks the content itself, not only the size, of a file that was read.
    EXPECT_EQ(readImageFile(dir.path() + "/small", kLimit).bytes, "abc");
}

TEST_F(ImageFileTest, AFifoWithoutAWriterReadsAsEmpty)
{
    // No writer holds the FIFO open. The non-blocking open succeeds, and the first blocking read
    // sees end of file.
    const auto read = readImageFile(fifo(), kLimit);
    EXPECT_EQ(read.result, ImageRead::read);
    EXPECT_TRUE(read.bytes.empty());
}

TEST_F(ImageFileTest, AFifoThatNeverEndsIsRefused)
{
    // The writer end is open before the reader comes and is written until
    // the reader is done.
    const std::string path = fifo();
    // Opened read-write and non-blocking, so this open does not wait for a reader, and the FIFO
    // already has a writer when readImageFile opens it.
    const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::atomic<bool> done{false};
    std::thread feed([&] {
        const std::string chunk(4096, '\0');
        while (!done)
        {
            // The 10 ms poll lets the loop notice `done` soon after the reader returns, even while
            // the FIFO is full and no write can go through.
            pollfd out{writer, POLLOUT, 0};
            if (::poll(&out, 1, 10) > 0)
            {
                [[maybe_unused]] auto n =
                    ::write(writer, chunk.data(), chunk.size());
            }
        }
    });
    const auto read = readImageFile(path, kLimit);
    // Set only after the reader returned, so zeros keep coming until the bound is passed.
    done = true;
    feed.join();
    ::close(writer);
    // The writer never stops, so more than kLimit bytes must have arrived.
    EXPECT_EQ(read.result, ImageRead::tooLarge);
    EXPECT_THAT(imageReadProblem(read, kLimit), HasSubstr("is larger than"));
}

} // namespace
