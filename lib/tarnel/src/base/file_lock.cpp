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

// Opens the folder `folder` for the *at() calls into `dir` without
// following a link at its own name: a link there, which a user may plant
// in a world-writable /run/lock, would make root create its lock file in
// a folder of the link's choosing. The folders above it may be links
// (/var/lock). Nullptr, or why not.
const char* openFolder(std::string folder, UniqueFd& dir)
{
    while (folder.size() > 1 && folder.back() == '/')
    {
        folder.pop_back();
    }
    if (folder == "/" || folder == ".")
    {
        dir = UniqueFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return dir ? nullptr : std::strerror(errno);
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
    struct stat st
    {};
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

} // namespace

int openLockFile(const char* path, int flags)
{
    create_dir(path, 0755);
    const auto [folder, name] = splitPath(path);
    // Neither the folder nor the file in it is opened through a link at
    // its name; the file is opened relative to the folder opened here.
    UniqueFd dir;
    const char* reason = openFolder(folder, dir);
    if (reason == nullptr)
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
