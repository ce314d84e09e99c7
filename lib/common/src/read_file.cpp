#include "tarnel/read_file.hpp"

#include "read_whole.hpp"
#include "tarnel/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace tarnel
{

namespace
{

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
    {
        return "a directory";
    }
    if (S_ISFIFO(mode))
    {
        return "a FIFO";
    }
    if (S_ISCHR(mode))
    {
        return "a character device";
    }
    if (S_ISBLK(mode))
    {
        return "a block device";
    }
    if (S_ISSOCK(mode))
    {
        return "a socket";
    }
    return "not a file";
}

FileText failure(FileText::Status status, std::string reason, int error = 0)
{
    FileText result;
    result.status = status;
    result.reason = std::move(reason);
    result.error = error;
    return result;
}

// A failure of the call that just set errno.
FileText systemFailure(FileText::Status status)
{
    const int error = errno;
    return failure(status, std::strerror(error), error);
}

// A read that cannot get the memory for the text.
FileText noMemory()
{
    return failure(FileText::Status::readFailed, std::strerror(ENOMEM), ENOMEM);
}

// True when `bytes` can be held at all: no more than the machine's memory
// and swap. A larger reservation fails, or, where the kernel grants any
// allocation, would be filled until the process is killed.
bool couldHold(std::size_t bytes)
{
    // A mebibyte fits any machine this runs on: the common small read
    // (an attribute, a flag file) asks the kernel nothing.
    if (bytes <= (std::size_t{1} << 20))
    {
        return true;
    }
    struct sysinfo info
    {};
    if (::sysinfo(&info) != 0)
    {
        return true;
    }
    // In the kernel's units, which sum without overflow.
    const std::uint64_t units =
        static_cast<std::uint64_t>(info.totalram) + info.totalswap;
    return bytes / std::max<unsigned>(info.mem_unit, 1) <= units;
}

FileText readAll(int fd, std::size_t maxBytes, off_t sizeHint, bool fromStart)
{
    const std::size_t expected =
        std::min<std::size_t>(std::max<off_t>(sizeHint, 0), maxBytes) + 1;
    if (!couldHold(expected))
    {
        return noMemory();
    }
    FileText result;
    result.text.reserve(expected);
    char chunk[65536];
    for (;;)
    {
        // One byte beyond the bound tells a file that is too large.
        const std::size_t left = maxBytes - result.text.size();
        const std::size_t want =
            left < sizeof(chunk) ? left + 1 : sizeof(chunk);
        const ssize_t n = fromStart
                              ? ::pread(fd, chunk, want,
                                        static_cast<off_t>(result.text.size()))
                              : ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            return systemFailure(FileText::Status::readFailed);
        }
        if (n == 0)
        {
            return result;
        }
        result.text.append(chunk, static_cast<std::size_t>(n));
        if (result.text.size() > maxBytes)
        {
            return failure(FileText::Status::tooLarge,
                           "larger than " + std::to_string(maxBytes) +
                               " bytes");
        }
        // A read shorter than asked that ends at the size the file gave
        // is its end: the read that would answer 0 is saved. Any other
        // short read may stop before the end and is read on from: proc
        // files give no size, a sysfs attribute gives a page whatever it
        // holds, and a device's binary attribute answers a page at a time.
        if (static_cast<std::size_t>(n) < want && sizeHint > 0 &&
            result.text.size() == static_cast<std::size_t>(sizeHint))
        {
            return result;
        }
    }
}

} // namespace

namespace detail
{

FileText openRegularFile(const std::string& path, UniqueFd& fd, struct stat& st)
{
    // O_NONBLOCK: opening a FIFO returns at once; it is refused below.
    fd = UniqueFd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
    {
        return systemFailure(FileText::Status::cannotOpen);
    }
    if (::fstat(fd.get(), &st) < 0)
    {
        return systemFailure(FileText::Status::readFailed);
    }
    if (!S_ISREG(st.st_mode))
    {
        return failure(FileText::Status::notRegularFile,
                       std::string(kindOf(st.st_mode)) +
                           ", not a regular file");
    }
    return {};
}

FileText readToEnd(int fd, std::size_t maxBytes, off_t sizeHint, bool fromStart)
{
    // Memory that cannot be had is an ordinary failure of the read, never
    // an exception: the readers behind C functions and daemons answer it
    // as any other.
    try
    {
        return readAll(fd, maxBytes, sizeHint, fromStart);
    }
    catch (const std::bad_alloc&)
    {
        return noMemory();
    }
}

} // namespace detail

FileText readRegularFile(const std::string& path, std::size_t maxBytes)
{
    UniqueFd fd;
    struct stat st
    {};
    FileText opened = detail::openRegularFile(path, fd, st);
    if (!opened.ok())
    {
        return opened;
    }
    return detail::readToEnd(fd.get(), maxBytes, st.st_size, false);
}

FileText readRegularFile(const std::string& path)
{
    return readRegularFile(path, std::numeric_limits<std::size_t>::max());
}

FileText openRegularFile(const std::string& path, UniqueFd& fd)
{
    struct stat st
    {};
    FileText opened = detail::openRegularFile(path, fd, st);
    if (!opened.ok())
    {
        fd.reset();
    }
    return opened;
}

} // namespace tarnel
