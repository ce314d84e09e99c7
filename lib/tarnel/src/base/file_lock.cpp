// Lock files: opened so that only their owner and group can take or hold
// the lock.
#include "base/file_lock.hpp"

#include "base/folder_walk.hpp"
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

// Why the opened lock file `fd`, in the lock folder of status `folder`, is
// refused, or nullptr when it may be used.
const char* refusal(int fd, const struct stat& folder)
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
    return foreignInSharedFolder(folder, st);
}

// Opens the lock file `name` in the folder `folder` with `flags`: the
// folder through the checked walk (made when missing, never through a link
// at its own name), then the file relative to it, never through a link at
// its name, as refusal() takes it. Nullptr, or why not.
const char* openInFolder(const std::string& folder, const std::string& name,
                         int flags, UniqueFd& fd)
{
    Folder dir;
    const WalkRules rules{
        .create = true, .mode = 0755, .refuseLinkAtEnd = true};
    if (const char* reason = walkToFolder(folder, rules, dir))
    {
        return reason;
    }
    // 0660: a user outside the group cannot even open it for the read lock
    // that would stall every taker.
    fd = UniqueFd(openat(dir.fd.get(), name.c_str(),
                         flags | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (!fd)
    {
        return errno == ELOOP ? "A symbolic link" : std::strerror(errno);
    }
    return refusal(fd.get(), dir.st);
}

} // namespace

int openLockFile(const char* path, int flags)
{
    const auto [folder, name] = splitPath(path);
    UniqueFd fd;
    const char* reason = openInFolder(folder, name, flags, fd);
    if (reason == nullptr)
    {
        return fd.release();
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
