// Writing a device attribute or a flag file in place
// (tarnel/write_in_place.hpp).
#include "tarnel/write_in_place.hpp"

#include "tarnel/temp_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel
{

InPlaceOutcome writeInPlace(const std::string& path, std::string_view text,
                            InPlace kind, InPlaceLock lock)
{
    // Not O_TRUNC: nothing is emptied before it is known to be a file.
    // O_NOCTTY: a terminal at the path does not become ours on the way.
    int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (kind == InPlace::flagFile)
    {
        flags |= O_CREAT | O_NOFOLLOW;
    }
    // A new flag file: 0666 less the umask, as fopen() makes it.
    const UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd)
    {
        return {InPlaceStep::open, errno};
    }
    struct stat st
    {};
    if (::fstat(fd.get(), &st) != 0)
    {
        return {InPlaceStep::open, errno};
    }
    if (!S_ISREG(st.st_mode))
    {
        return {InPlaceStep::open, S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    }
    if (lock == InPlaceLock::wait && ::lockf(fd.get(), F_LOCK, 0) != 0)
    {
        return {InPlaceStep::open, errno};
    }
    if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), text))
    {
        return {InPlaceStep::write, errno};
    }
    return {};
}

} // namespace tarnel
