#include "group_file.hpp"

#include "tarnel/file_replacement.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <thread>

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

// The account files' lock file, opened for writing (created when absent);
// invalid, errno set, when it cannot be opened (a read-only /etc).
tarnel::UniqueFd openAccountFilesLock()
{
    return tarnel::UniqueFd(::open(tarnel::rootPath(accountFilesLock).c_str(),
                                   O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
}

// Takes the write lock on the open lock file `fd`, waiting at most `wait`;
// held while `fd` is open. False, errno set, when it cannot be taken:
// ETIMEDOUT when another holds it all that time.
bool lockWithin(int fd, std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    struct flock lock
    {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto deadline = Clock::now() + wait;
    std::chrono::milliseconds pause{1};
    while (::fcntl(fd, F_SETLK, &lock) != 0)
    {
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
        {
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline)
        {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    return true;
}

// The whole group file, whatever its size (lib/common's readRegularFile: a
// FIFO is never waited on, a device never read); nullopt when it
// cannot be read, after a line with the reason (for `caller`) when
// something else than a file that cannot be opened stands at the path.
std::optional<std::string> readGroupFile(const std::string& groupPath,
                                         const char* caller)
{
    tarnel::FileText file = tarnel::readRegularFile(groupPath);
    if (file.ok())
    {
        return std::move(file.text);
    }
    if (file.status != tarnel::FileText::Status::cannotOpen)
    {
        tarnel_print_text(stderr, "%s: read %s failed: %s.\n", caller,
                          groupPath.c_str(), file.reason.c_str());
    }
    return std::nullopt;
}

// The new content: every line ends in a newline.
std::string replacedContent(const std::string& text, const std::string& key,
                            const std::string& privileges)
{
    std::istringstream in(text);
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
    const std::optional<std::string> text =
        readGroupFile(groupPath, "getCustomroleProperty");
    if (!text)
    {
        return false;
    }
    std::istringstream in(*text);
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
                                   const std::string& privileges,
                                   std::chrono::milliseconds lockWait)
{
    const tarnel::UniqueFd lock = openAccountFilesLock();
    if (!lock)
    {
        return GroupRewrite::cannotOpen;
    }
    if (!lockWithin(lock.get(), lockWait))
    {
        std::fprintf(stderr, "setCustomroleProperty: lock %s failed: %s.\n",
                     accountFilesLock, std::strerror(errno));
        return GroupRewrite::cannotWrite;
    }
    const std::optional<std::string> text =
        readGroupFile(groupPath, "setCustomroleProperty");
    if (!text)
    {
        return GroupRewrite::cannotOpen;
    }
    const std::string content = replacedContent(*text, keyOf(role), privileges);
    // The group file keeps its owner and mode. The temporary has the
    // system's name beside it; under the lock, one left by a rewrite that
    // died is replaced.
    const auto outcome = tarnel::replaceFileContent(
        groupPath, content, {.temporaryPath = groupPath + "_tmp"});
    if (outcome.failed == tarnel::ReplaceStep::create)
    {
        return GroupRewrite::cannotOpen;
    }
    if (!outcome)
    {
        std::fprintf(stderr, "setCustomroleProperty: write %s failed: %s.\n",
                     groupPath.c_str(), std::strerror(outcome.error));
        return GroupRewrite::cannotWrite;
    }
    return GroupRewrite::done;
}

} // namespace snmpcore
