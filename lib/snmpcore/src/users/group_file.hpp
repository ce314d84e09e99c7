// The custom-role lines of the system group file: "<role>:OemPrivileges="
// followed by the role's privilege words joined by ",".
#pragma once

#include <string>

namespace snmpcore
{

// The line of `role` (the first line that begins with its key), or empty when
// there is none. False when the file cannot be opened.
bool readCustomRoleLine(const std::string& groupPath, const std::string& role,
                        std::string& line);

enum class GroupRewrite
{
    done,
    cannotRead,  // the group file could not be opened or read
    cannotWrite, // a lock, temporary file, write, sync or rename failed
};

// Replaces every line that begins with the role's key by "<key><privileges>"
// (drops them when `privileges` is empty; appends one when none held it),
// under the group file lock, through a temporary file with the group
// file's mode and owner that is synced and renamed over it. The old file
// stays whole unless the new one was written completely.
GroupRewrite rewriteCustomRoleLine(const std::string& groupPath,
                                   const std::string& role,
                                   const std::string& privileges);

} // namespace snmpcore
