// The custom-role lines of the system group file: "<role>:OemPrivileges="
// followed by the role's privilege words joined by ",".
#pragma once

#include <chrono>
#include <string>

namespace snmpcore
{

// The line of `role` (the first line that begins with its key), or empty when
// there is none. False when the file cannot be opened or read (a directory,
// FIFO or device at the path: a line on standard error says why).
bool readCustomRoleLine(const std::string& groupPath, const std::string& role,
                        std::string& line);

enum class GroupRewrite
{
    done,
    cannotOpen,  // the lock file or the group file could not be opened, the
                 // group file not read (a line on standard error says why,
                 // unless a file cannot be opened), or the temporary file
                 // could not be created
    cannotWrite, // the lock (also one held too long), a write, sync or
                 // rename failed (a line on standard error says why)
};

// How long a rewrite waits for the account files' lock, as lckpwdf.
inline constexpr std::chrono::milliseconds accountFilesLockWait{15000};

// Replaces every line that begins with the role's key by "<key><privileges>"
// (drops them when `privileges` is empty; appends one when none held it),
// under the account files' lock, waited for at most `lockWait` (then
// cannotWrite and the old file as it was; a lock file that cannot be opened,
// as in a read-only /etc, is cannotOpen), through the temporary file
// "<group file>_tmp" (one left there is replaced) given the group file's
// mode and owner, synced and renamed over it. The old file stays whole
// unless the new one was written completely.
GroupRewrite rewriteCustomRoleLine(
    const std::string& groupPath, const std::string& role,
    const std::string& privileges,
    std::chrono::milliseconds lockWait = accountFilesLockWait);

} // namespace snmpcore
