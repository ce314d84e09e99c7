#include "group_file.hpp"

#include "tarnel/root_path.h"
#include "tarnel/temp_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace snmpcore
{

namespace
{

// The lock the shadow tools take (lckpwdf) before they change the account
// files, "/etc/group" among them.
constexpr const char* accountFilesLock = "/etc/.pwd.lock";

std::string keyOf(const std::string& role)
{
    return role + ":OemPrivileges=";
}

// A role's line begins with its key: the whole name, then ":OemPrivileges="
// (the line of CustomRole1 is not the line of "1").
bool isLineOf(const std::string& line, const std::string& key)
{
    return line.starts_with(key);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd)
    {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const
    {
        return fd_;
    }

private:
    int fd_;
};

// Waits for the write lock of the account files; held while the returned
// descriptor is open (-1 when it cannot be taken).
int lockAccountFiles()
{
    int fd = ::open(tarnel::rootPath(accountFilesLock).c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        return -1;
    }
    struct flock lock
    {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int r = 0;
    do
    {
        r = ::fcntl(fd, F_SETLKW, &lock);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The new content: every line ends in a newline.
std::string replacedContent(std::istream& in, const std::string& key,
                            const std::string& privileges)
{
    std::string out;
    std::string line;
    bool found = false;
    while (std::getline(in, line))
    {
        if (isLineOf(line, key))
        {
            found = true;
            if (!privileges.empty())
            {
                out += key + privileges + "\n";
            }
            continue;
        }
        out += line + "\n";
    }
    if (!found && !privileges.empty())
    {
        out += key + privileges + "\n";
    }
    return out;
}

void syncDirectoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    FileDescriptor fd(::open(dir.empty() ? "/" : dir.c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
    {
        ::fsync(fd.get());
    }
}

// Writes `content` to a temporary file beside `groupPath` with the mode and
// owner of `original`, syncs it and renames it over the group file.
bool replaceFile(const std::string& groupPath, const struct stat& original,
                 const std::string& content)
{
    std::string tmpPath;
    tarnel::UniqueFd tmp = tarnel::createTempBeside(groupPath, tmpPath);
    if (tmp.get() < 0)
    {
        return false;
    }
    bool owned =
        original.st_uid == ::geteuid() && original.st_gid == ::getegid();
    bool ok =
        ::fchmod(tmp.get(), original.st_mode & 07777) == 0 &&
        (owned || ::fchown(tmp.get(), original.st_uid, original.st_gid) == 0) &&
        tarnel::writeAll(tmp.get(), content) && ::fsync(tmp.get()) == 0 &&
        ::rename(tmpPath.c_str(), groupPath.c_str()) == 0;
    if (!ok)
    {
        int saved = errno;
        ::unlink(tmpPath.c_str());
        errno = saved;
        return false;
    }
    syncDirectoryOf(groupPath);
    return true;
}

} // namespace

bool readCustomRoleLine(const std::string& groupPath, const std::string& role,
                        std::string& line)
{
    std::ifstream in(groupPath);
    if (!in.is_open())
    {
        return false;
    }
    std::string key = keyOf(role);
    line.clear();
    std::string current;
    while (std::getline(in, current))
    {
        if (isLineOf(current, key))
        {
            line = current;
            break;
        }
    }
    return true;
}

GroupRewrite rewriteCustomRoleLine(const std::string& groupPath,
                                   const std::string& role,
                                   const std::string& privileges)
{
    FileDescriptor lock(lockAccountFiles());
    if (lock.get() < 0)
    {
        std::fprintf(stderr, "setCustomroleProperty: lock %s failed: %s.\n",
                     accountFilesLock, std::strerror(errno));
        return GroupRewrite::cannotWrite;
    }
    std::ifstream in(groupPath);
    struct stat original
    {};
    if (!in.is_open() || ::stat(groupPath.c_str(), &original) != 0)
    {
        return GroupRewrite::cannotRead;
    }
    std::string content = replacedContent(in, keyOf(role), privileges);
    if (in.bad())
    {
        return GroupRewrite::cannotRead;
    }
    in.close();
    if (!replaceFile(groupPath, original, content))
    {
        std::fprintf(stderr, "setCustomroleProperty: write %s failed: %s.\n",
                     groupPath.c_str(), std::strerror(errno));
        return GroupRewrite::cannotWrite;
    }
    return GroupRewrite::done;
}

} // namespace snmpcore
