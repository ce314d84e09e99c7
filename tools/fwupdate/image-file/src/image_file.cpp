/*
 * Reads a file named on the command line whole into a string, up to a caller's limit, and reports
 * the outcome as a code plus an errno. readImageFile opens the file without blocking, so a FIFO
 * with no writer cannot hang the open. It refuses directories, then turns blocking back on and
 * reads chunks until end of file or until one byte past the limit. Descriptor closes the handle on
 * every return path. imageReadProblem turns the code and errno into text.
 */
#include "fwupdate/image_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwupdate
{

namespace
{

constexpr std::size_t kChunk = 64 * 1024;

class Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd)
    {}
    ~Descriptor()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const
    {
        return fd_;
    }

private:
    int fd_;
};

ImageFile failure(ImageRead result, int error = 0)
{
    ImageFile file;
    file.result = result;
    file.error = error;
    return file;
}

} // namespace

ImageFile readImageFile(const std::string& path, std::size_t limit)
{
    // O_NONBLOCK: the open of a FIFO does not wait for a writer.
    const Descriptor fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
    {
        return failure(ImageRead::notOpened, errno);
    }
    struct stat status = {};
    if (::fstat(fd.get(), &status) != 0)
    {
        return failure(ImageRead::failed, errno);
    }
    if (S_ISDIR(status.st_mode))
    {
        return failure(ImageRead::directory);
    }
    // The reads wait for data again (a FIFO's writer).
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        return failure(ImageRead::failed, errno);
    }

    ImageFile file;
    while (file.bytes.size() <= limit)
    {
        const std::size_t before = file.bytes.size();
        // The total asked for never exceeds limit + 1. With a limit of 102400, the reads ask for
        // 65536 and then 36865 bytes. A file of exactly 102400 bytes therefore ends on a one-byte
        // read that returns 0, while a 102401st byte ends the loop.
        const std::size_t want = std::min(kChunk, limit + 1 - before);
        file.bytes.resize(before + want);
        const ssize_t got = ::read(fd.get(), file.bytes.data() + before, want);
        if (got < 0 && errno == EINTR)
        {
            // A read cut short by a signal delivered no bytes, so the grown tail is dropped and
            // the same read is tried again.
            file.bytes.resize(before);
            continue;
        }
        if (got < 0)
        {
            return failure(ImageRead::failed, errno);
        }
        // Short reads, which FIFOs give, only trim the string; the loop then goes on.
        file.bytes.resize(before + static_cast<std::size_t>(got));
        if (got == 0)
        {
            file.result = ImageRead::read;
            return file;
        }
    }
    // Reached only after more than limit bytes arrived. failure() carries no bytes, so the partial
    // content is dropped.
    return failure(ImageRead::tooLarge);
}

std::string imageReadProblem(const ImageFile& file, std::size_t limit)
{
    switch (file.result)
    {
        case ImageRead::read:
            return "";
        case ImageRead::directory:
            return "is a directory";
        case ImageRead::tooLarge:
            return "is larger than " + std::to_string(limit) + " bytes";
        case ImageRead::notOpened:
        case ImageRead::failed:
            break;
    }
    // notOpened and failed land here, and so would any value outside the listed ones; the text
    // comes from the errno kept in the result.
    return std::strerror(file.error);
}

} // namespace fwupdate
