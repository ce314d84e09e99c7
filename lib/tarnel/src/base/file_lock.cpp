// Lock files: opened so that only their owner and group can take or hold
// the lock.
#include "base/file_lock.hpp"

#include "tarnel/base_func.h"
#include "tarnel/log.h"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnel::detail
{

namespace
{

// The folder `path` is in and the name it has there ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Why the opened lock file `fd` is refused, or nullptr when it may be
// used.
const char* refusal(int fd)
{
    struct stat st
    {};
    if (fstat(fd, &st) != 0)
    {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode))
    {
        return "Not a regular file";
    }
    // A second name would make the lock stand for another file.
    if (st.st_nlink != 1)
    {
        return "Has more than one name";
    }
    return nullptr;
}

} // namespace

int openLockFile(const char* path, int flags)
{
    create_dir(path, 0755);
    const auto [folder, name] = splitPath(path);
    const char* reason = nullptr;
    // The folder may be reached through links (/var/lock); the file in it
    // is opened relative to the folder opened here, never through a link.
    UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
    {
        reason = std::strerror(errno);
    }
    else
    {
        // 0660: a user outside the group cannot even open it for the read
        // lock that would stall every taker.
        UniqueFd fd(openat(dir.get(), name.c_str(),
                           flags | O_NOFOLLOW | O_CLOEXEC, 0660));
        if (!fd)
        {
            reason = errno == ELOOP ? "A symbolic link" : std::strerror(errno);
        }
        else if ((reason = refusal(fd.get())) == nullptr)
        {
            return fd.release();
        }
    }
    TARNEL_LOG("Unable to open lock file %s with flag 0x%x. %s\n", path, flags,
               reason);
    return -1;
}

int lockWholeFile(int fd, short type)
{
    struct flock fl
    {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fcntl(fd, F_SETLKW, &fl);
}

} // namespace tarnel::detail
