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

// Why `entry`, found in the folder `folder`, is refused, or nullptr. In a
// folder anyone may write (/run/lock is 1777 on many systems) anyone may
// make a lock folder or lock file first: one that belongs to another user
// than root or the taker is theirs to hold for good, and every taker would
// wait on it without end.
const char* foreignInSharedFolder(const struct stat& folder,
                                  const struct stat& entry)
{
    if ((folder.st_mode & S_IWOTH) == 0 || entry.st_uid == 0 ||
        entry.st_uid == geteuid())
    {
        return nullptr;
    }
    return "Owned by another user in a world-writable folder";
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

// Why the lock folder open as `dir`, of status `st`, is refused, or
// nullptr: it, or a folder above it, lies in a world-writable folder and
// belongs to another user. The folders are walked up through "..", as they
// are, so a link on the way to the lock folder hides none of them.
const char* foreignFolder(int dir, struct stat st)
{
    UniqueFd up;
    int here = dir;
    for (;;)
    {
        UniqueFd parent(openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above
        {};
        if (!parent || fstat(parent.get(), &above) != 0)
        {
            return std::strerror(errno);
        }
        if (const char* reason = foreignInSharedFolder(above, st))
        {
            return reason;
        }
        // The root is its own parent.
        if (above.st_dev == st.st_dev && above.st_ino == st.st_ino)
        {
            return nullptr;
        }
        st = above;
        up = std::move(parent);
        here = up.get();
    }
}

// Opens the folder `folder` for the *at() calls into `dir`, its status
// into `st`, without following a link at its own name: a link there, which
// a user may plant in a world-writable /run/lock, would make root create
// its lock file in a folder of the link's choosing. The folders above it
// may be links (/var/lock). Nullptr, or why not.
const char* openFolder(std::string folder, UniqueFd& dir, struct stat& st)
{
    while (folder.size() > 1 && folder.back() == '/')
    {
        folder.pop_back();
    }
    if (folder == "/" || folder == ".")
    {
        dir = UniqueFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return dir && fstat(dir.get(), &st) == 0 ? nullptr
                                                 : std::strerror(errno);
    }
    const auto [above, name] = splitPath(folder);
    const UniqueFd parent(
        open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
    {
        return std::strerror(errno);
    }
    // O_PATH | O_NOFOLLOW opens a link itself, which fstat then shows.
    dir = UniqueFd(
        openat(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || fstat(dir.get(), &st) != 0)
    {
        return std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode))
    {
        return "A symbolic link";
    }
    if (!S_ISDIR(st.st_mode))
    {
        return std::strerror(ENOTDIR);
    }
    return nullptr;
}

// Opens the lock file `name` in the folder `folder` with `flags`: the
// folder as openFolder() and foreignFolder() take it, then the file
// relative to it, never through a link at its name, as refusal() takes
// it. Nullptr, or why not.
const char* openInFolder(const std::string& folder, const std::string& name,
                         int flags, UniqueFd& fd)
{
    UniqueFd dir;
    struct stat st
    {};
    const char* reason = openFolder(folder, dir, st);
    if (reason == nullptr)
    {
        // Checked before the file is made in it.
        reason = foreignFolder(dir.get(), st);
    }
    if (reason != nullptr)
    {
        return reason;
    }
    // 0660: a user outside the group cannot even open it for the read lock
    // that would stall every taker.
    fd = UniqueFd(
        openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (!fd)
    {
        return errno == ELOOP ? "A symbolic link" : std::strerror(errno);
    }
    return refusal(fd.get(), st);
}

} // namespace

int openLockFile(const char* path, int flags)
{
    create_dir(path, 0755);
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
