// Bounded reads of an outside file: what each kind of thing at the path
// gives, as a table; none of them blocks, aborts or reads without end. A
// file held open answers what a fresh read would, whatever happens at its path
// between two reads.
#include "tarnel/held_open_file.hpp"
#include "tarnel/read_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Status = tarnel::FileText::Status;
using ::testing::HasSubstr;

constexpr std::size_t bound = 100;

// A scratch directory, removed with the object. (The common library is
// built before the test bench, so its tests keep this small helper.)
class ScratchDir
{
public:
    ScratchDir()
    {
        char name[] = "/tmp/tarnel-read-file-XXXXXX";
        if (mkdtemp(name) == nullptr)
        {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = name;
    }
    ~ScratchDir()
    {
        std::error_code error;
        fs::remove_all(dir_, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string at(const std::string& name) const
    {
        return dir_ + "/" + name;
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(at(name), std::ios::binary) << text;
        return at(name);
    }

private:
    std::string dir_;
};

struct Case
{
    const char* what;
    std::function<std::string(ScratchDir&)> make; // gives the path
    Status status;
    std::string text;   // when ok
    const char* reason; // a part of it otherwise
    int error = 0;      // the errno of a failed open
};

TEST(ReadRegularFile, EachKindAtThePath)
{
    ScratchDir dir;
    const std::string full(bound, 'x');
    const Case cases[] = {
        {"a file", [](auto& t) { return t.write("a", "{\"a\": 1}"); },
         Status::ok, "{\"a\": 1}", ""},
        {"an empty file", [](auto& t) { return t.write("e", ""); }, Status::ok,
         "", ""},
        {"a file of the bound", [&](auto& t) { return t.write("f", full); },
         Status::ok, full, ""},
        {"a byte beyond the bound",
         [&](auto& t) { return t.write("g", full + "y"); }, Status::tooLarge,
         "", "larger than 100 bytes"},
        {"far beyond the bound",
         [](auto& t) { return t.write("h", std::string(200000, ' ')); },
         Status::tooLarge, "", "larger than 100 bytes"},
        {"a link to a file",
         [](auto& t) {
             fs::create_symlink(t.write("target", "linked"), t.at("link"));
             return t.at("link");
         },
         Status::ok, "linked", ""},
        {"nothing", [](auto& t) { return t.at("missing"); }, Status::cannotOpen,
         "", "No such file or directory", ENOENT},
        {"a dangling link",
         [](auto& t) {
             fs::create_symlink(t.at("gone"), t.at("dangling"));
             return t.at("dangling");
         },
         Status::cannotOpen, "", "No such file or directory", ENOENT},
        {"a directory",
         [](auto& t) {
             fs::create_directory(t.at("d"));
             return t.at("d");
         },
         Status::notRegularFile, "", "a directory, not a regular file"},
        {"a FIFO without a writer",
         [](auto& t) {
             mkfifo(t.at("fifo").c_str(), 0600);
             return t.at("fifo");
         },
         Status::notRegularFile, "", "a FIFO, not a regular file"},
        {"the zero device", [](auto&) { return std::string("/dev/zero"); },
         Status::notRegularFile, "", "a character device, not a regular file"},
        {"a link to the zero device",
         [](auto& t) {
             fs::create_symlink("/dev/zero", t.at("zero"));
             return t.at("zero");
         },
         Status::notRegularFile, "", "a character device, not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = c.make(dir);
        const auto got = tarnel::readRegularFile(path, bound);
        EXPECT_EQ(got.status, c.status) << got.reason;
        EXPECT_EQ(got.ok(), c.status == Status::ok);
        EXPECT_EQ(got.text, c.text);
        EXPECT_THAT(got.reason, HasSubstr(c.reason));
        EXPECT_EQ(got.error, c.error);

        // Opened to be read in pieces: the same refusals; the bound is the
        // reader's own.
        tarnel::UniqueFd fd;
        const auto opened = tarnel::openRegularFile(path, fd);
        if (c.status == Status::ok || c.status == Status::tooLarge)
        {
            EXPECT_TRUE(opened.ok()) << opened.reason;
            EXPECT_TRUE(fd.valid());
        }
        else
        {
            EXPECT_EQ(opened.status, c.status);
            EXPECT_THAT(opened.reason, HasSubstr(c.reason));
            EXPECT_EQ(opened.error, c.error);
            EXPECT_FALSE(fd.valid());
        }
    }
}

// A socket cannot be opened as a file at all.
TEST(ReadRegularFile, ASocketIsNotOpened)
{
    ScratchDir dir;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.at("socket");
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              0);
    const auto got = tarnel::readRegularFile(path, bound);
    close(fd);
    EXPECT_EQ(got.status, Status::cannotOpen) << got.reason;
    EXPECT_EQ(got.error, ENXIO);
}

// Without a bound a large regular file is read whole; anything else at the
// path is refused as with one.
TEST(ReadRegularFile, WithoutABoundReadsAnySizeWhole)
{
    ScratchDir dir;
    const std::string big = dir.at("big");
    const std::string text(9 * 1024 * 1024 + 7, 'x');
    std::ofstream(big, std::ios::binary) << text;
    const auto got = tarnel::readRegularFile(big);
    ASSERT_TRUE(got.ok()) << got.reason;
    EXPECT_EQ(got.text.size(), text.size());

    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(tarnel::readRegularFile(fifo).status, Status::notRegularFile);
    EXPECT_EQ(tarnel::readRegularFile("/dev/zero").status,
              Status::notRegularFile);
}

// A file of `size` bytes that takes no room on disk.
std::string sparseFile(const ScratchDir& dir, const std::string& name,
                       off_t size)
{
    const std::string path = dir.write(name, "");
    if (::truncate(path.c_str(), size) != 0)
    {
        throw std::runtime_error("cannot make " + path + " sparse");
    }
    return path;
}

// A file whose text cannot be held in memory fails as a read does: the
// caller gets its status, no exception. 1 TiB is beyond this machine's
// memory and swap, with or without a bound above it.
TEST(ReadRegularFile, AFileBeyondMemoryFailsAsARead)
{
    ScratchDir dir;
    const std::string huge = sparseFile(dir, "huge", off_t{1} << 40);
    for (const auto& got :
         {tarnel::readRegularFile(huge),
          tarnel::readRegularFile(huge, std::size_t{2} << 40)})
    {
        EXPECT_EQ(got.status, Status::readFailed);
        EXPECT_EQ(got.error, ENOMEM);
        EXPECT_EQ(got.reason, std::strerror(ENOMEM));
        EXPECT_TRUE(got.text.empty());
    }
    // Below the bound's size only the bound is read.
    EXPECT_EQ(tarnel::readRegularFile(huge, bound).status, Status::tooLarge);
}

// Memory the process may not have (a limit on its address space) fails
// the read the same way. The address sanitizer's allocator ends the process
// on a failed allocation instead of throwing, so this runs without it.
TEST(ReadRegularFile, MemoryRefusedToTheProcessFailsTheRead)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "ASan aborts on a failed allocation";
#else
    ScratchDir dir;
    constexpr off_t size = off_t{4} << 30;
    const std::string big = sparseFile(dir, "big", size);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Room for what the process holds now, not for the file.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::size_t mapped = 0;
        std::ifstream("/proc/self/statm") >> mapped;
        limit.rlim_cur =
            mapped * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) +
            (std::size_t{256} << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
        {
            _exit(2);
        }
        try
        {
            const auto got = tarnel::readRegularFile(big);
            _exit(got.status == Status::readFailed && got.error == ENOMEM &&
                          got.text.empty()
                      ? 0
                      : 1);
        }
        catch (...)
        {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// The descriptors of this process open on `path`.
int descriptorsOn(const std::string& path)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == path)
        {
            ++count;
        }
    }
    return count;
}

struct Change
{
    const char* what;
    std::function<void(ScratchDir&, const std::string&)> apply;
};

// Between two reads of a file held open the path changes; the second read
// answers as readRegularFile() does then, and once a file is back at the
// path the next read gives it.
TEST(HeldOpenFile, AnswersAsAFreshReadAfterEachChange)
{
    const Change changes[] = {
        {"rewritten in place, longer",
         [](auto&, auto& path) {
             std::ofstream(path, std::ios::trunc) << "1234567";
         }},
        {"rewritten in place, shorter",
         [](auto&, auto& path) {
             std::ofstream(path, std::ios::trunc) << "9";
         }},
        {"emptied",
         [](auto&, auto& path) { std::ofstream(path, std::ios::trunc); }},
        {"replaced by a new file",
         [](auto& t, auto& path) { fs::rename(t.write("new", "255"), path); }},
        {"removed", [](auto&, auto& path) { fs::remove(path); }},
        {"replaced by a directory",
         [](auto&, auto& path) {
             fs::remove(path);
             fs::create_directory(path);
         }},
        {"replaced by a FIFO",
         [](auto&, auto& path) {
             fs::remove(path);
             mkfifo(path.c_str(), 0600);
         }},
        {"replaced by a link to the zero device",
         [](auto&, auto& path) {
             fs::remove(path);
             fs::create_symlink("/dev/zero", path);
         }},
        {"grown beyond the bound",
         [](auto&, auto& path) {
             std::ofstream(path, std::ios::app) << std::string(bound, 'x');
         }},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        ScratchDir dir;
        const std::string path = dir.write("pwm1", "128\n");
        tarnel::HeldOpenFile file(path, bound);
        ASSERT_EQ(file.read().text, "128\n");
        change.apply(dir, path);
        const auto fresh = tarnel::readRegularFile(path, bound);
        const auto held = file.read();
        EXPECT_EQ(held.status, fresh.status) << held.reason;
        EXPECT_EQ(held.text, fresh.text);
        EXPECT_EQ(held.reason, fresh.reason);
        EXPECT_EQ(held.error, fresh.error);
        fs::remove_all(path);
        dir.write("pwm1", "64");
        EXPECT_EQ(file.read().text, "64");
    }
}

// The file read is held open, one descriptor across reads, and let go with
// the object; a path that names no file holds none.
TEST(HeldOpenFile, HoldsOneDescriptorWhileItHoldsAFile)
{
    ScratchDir dir;
    const std::string path = dir.write("pwm1", "128");
    {
        tarnel::HeldOpenFile file(path, bound);
        EXPECT_EQ(descriptorsOn(path), 0);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(file.read().text, "128");
            EXPECT_EQ(descriptorsOn(path), 1);
        }
        fs::remove(path);
        EXPECT_EQ(file.read().status, Status::cannotOpen);
        EXPECT_EQ(descriptorsOn(path + " (deleted)"), 0);
    }
    dir.write("pwm1", "1");
    EXPECT_EQ(descriptorsOn(path), 0);
}

} // namespace
