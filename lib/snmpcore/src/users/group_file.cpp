#include "group_file.hpp"

#include "tarnel/file_replacement.hpp"
#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>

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

// Waits for the write lock of the account files; held while the returned
// descriptor is open (invalid, errno set, when it cannot be taken).
tarnel::UniqueFd lockAccountFiles()
{
    tarnel::UniqueFd fd(::open(tarnel::rootPath(accountFilesLock).c_str(),
                               O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
    {
        return fd;
    }
    struct flock lock
    {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int r = 0;
    do
    {
        r = ::fcntl(fd.get(), F_SETLKW, &lock);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
    {
        fd.reset();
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
    const tarnel::UniqueFd lock = lockAccountFiles();
    if (!lock)
    {
        std::fprintf(stderr, "setCustomroleProperty: lock %s failed: %s.\n",
                     accountFilesLock, std::strerror(errno));
        return GroupRewrite::cannotWrite;
    }
    std::ifstream in(groupPath);
    if (!in.is_open())
    {
        return GroupRewrite::cannotRead;
    }
    std::string content = replacedContent(in, keyOf(role), privileges);
    if (in.bad())
    {
        return GroupRewrite::cannotRead;
    }
    in.close();
    // The group file keeps its owner and mode.
    if (const auto outcome = tarnel::replaceFileContent(groupPath, content);
        !outcome)
    {
        std::fprintf(stderr, "setCustomroleProperty: write %s failed: %s.\n",
                     groupPath.c_str(), std::strerror(outcome.error));
        return GroupRewrite::cannotWrite;
    }
    return GroupRewrite::done;
}

} // namespace snmpcore
