// The custom roles the user manager offers and their privilege flags in
// the system group file.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "group_file.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using snmpcore::copyText;

// The path of the group file; it is read and written as tarnel::rootPath(groupFile).
constexpr const char* groupFile = "/etc/group";

// A flag's privilege word tied to its field by a pointer to member, so that one table drives
// clearing, reading, writing and defaulting of all five flags.
struct Flag
{
    const char* word;
    uint32_t CustomroleProperty::*field;
};

// The privilege words in their fixed order.
constexpr std::array<Flag, 5> flags = {{
    {"normal", &CustomroleProperty::normal},
    {"power", &CustomroleProperty::power},
    {"security", &CustomroleProperty::security},
    {"remotecontrol", &CustomroleProperty::remotecontrol},
    {"diag", &CustomroleProperty::diag},
}};

// Only these names may be written by writeCustomRoleFlags; any other name is refused with -1.
constexpr std::array<std::string_view, 4> customRoles = {
    "CustomRole1", "CustomRole2", "CustomRole3", "CustomRole4"};

// Fills `info` from the user manager's AllPrivileges over D-Bus. If that call throws, `info` gets
// the single "N/A" default entry instead.
void readCustomRoles(BmcUserGroupInfo* info)
{
    std::vector<std::string> privileges;
    try
    {
        privileges =
            tarnel::dbus::getProperty(
                tarnel::dbus::processBus(), "xyz.openbmc_project.User.Manager",
                "/xyz/openbmc_project/user", "xyz.openbmc_project.User.Manager",
                "AllPrivileges")
                .get<std::vector<std::string>>();
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr,
                          "getBmcUserGroupInfo: Get AllPrivileges fail.\n");
        setDefaultUserGroupInfo(info);
        return;
    }
    uint32_t count = 0;
    for (const auto& privilege : privileges)
    {
        // This is a case-sensitive substring test anywhere in the privilege, so "priv-customrole3"
        // is kept and "priv-admin" is skipped.
        if (privilege.find("customrole") == std::string::npos)
        {
            continue;
        }
        // Checking before indexing keeps entries[count] within BMC_CUSTOM_ROLE_MAX_NUM. Further
        // custom roles are dropped after a message.
        if (count == BMC_CUSTOM_ROLE_MAX_NUM)
        {
            tarnel_print_text(stderr,
                              "getBmcUserGroupInfo: more than %d custom roles, "
                              "the rest are left out.\n",
                              BMC_CUSTOM_ROLE_MAX_NUM);
            break;
        }
        CustomroleProperty& entry = info->entries[count];
        char role[BMC_USER_TEXT_SIZE] = {};
        // Maps the privilege through the role table, e.g. "priv-customrole2" gives "CustomRole2".
        // A privilege that contains "customrole" but is not in the table gives "NoAccess".
        getRoleFromUserPrivilege(privilege.c_str(), role);
        copyText(entry.name, role);
        // The flags come from the group-file line of the name just copied, so the name must be set
        // first.
        getCustomroleProperty(&entry);
        ++count;
    }
    info->count = count;
}

// All flags are zeroed first, so a failed read and a role with no line both leave every flag 0.
void readFlags(CustomroleProperty* role)
{
    for (const auto& flag : flags)
    {
        role->*flag.field = 0;
    }
    std::string line;
    if (!snmpcore::readCustomRoleLine(
            tarnel::rootPath(groupFile),
            std::string(snmpcore::fieldText(role->name)), line))
    {
        tarnel_print_text(stderr, "getCustomroleProperty: open file failed.\n");
        return;
    }
    for (const auto& flag : flags)
    {
        // Each word is a substring test over the whole line, "<role>:OemPrivileges=" key included.
        role->*flag.field = line.find(flag.word) != std::string::npos ? 1 : 0;
    }
}

// A name or list that would break the line format of the group file.
bool breaksGroupLine(std::string_view text)
{
    // ":" separates the key from the privileges, and a newline or carriage return would split the
    // line.
    return text.find_first_of(":\n\r") != std::string_view::npos;
}

int writeCustomRole(const char* name, const char* privileges)
{
    // An empty name is refused because its key would be just ":OemPrivileges=".
    if (breaksGroupLine(name) || breaksGroupLine(privileges) || *name == '\0')
    {
        tarnel_print_text(stderr,
                          "setCustomroleProperty: role (%s) or privileges (%s) "
                          "refused.\n",
                          name, privileges);
        return -1;
    }
    // Results map to 0 (done) and -2 (cannot open or write); -1 comes only from the checks above.
    // A cannotWrite outcome gets no message here.
    switch (snmpcore::rewriteCustomRoleLine(tarnel::rootPath(groupFile), name,
                                            privileges))
    {
        case snmpcore::GroupRewrite::done:
            return 0;
        case snmpcore::GroupRewrite::cannotOpen:
            tarnel_print_text(stderr,
                              "setCustomroleProperty: open file fail.\n");
            return -2;
        case snmpcore::GroupRewrite::cannotWrite:
            return -2;
    }
    // Reached only by a value outside the three listed outcomes.
    return -2;
}

int writeCustomRoleFlags(const CustomroleProperty& role)
{
    std::string_view name = snmpcore::fieldText(role.name);
    bool known = false;
    for (auto custom : customRoles)
    {
        known = known || name == custom;
    }
    if (!known)
    {
        tarnel_print_text(
            stderr, "setUserGroupCustomroleProperty: name(%.*s) is invalid.\n",
            static_cast<int>(name.size()), name.data());
        return -1;
    }
    // Set flags are joined in table order, e.g. power and diag give "power,diag". With no flag set
    // the list is empty, and the role's line is then dropped from the file.
    std::string list;
    for (const auto& flag : flags)
    {
        if (role.*flag.field != 0)
        {
            list += list.empty() ? "" : ",";
            list += flag.word;
        }
    }
    // Goes through the exported setter, so its null check, line checks and guard apply here too.
    return setCustomroleProperty(std::string(name).c_str(), list.c_str());
}

} // namespace

extern "C"
{
SNMPCORE_API void setDefaultUserGroupInfo(BmcUserGroupInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    // The default is one entry named "N/A" with every flag 0.
    info->count = 1;
    CustomroleProperty& first = info->entries[0];
    copyText(first.name, "N/A");
    for (const auto& flag : flags)
    {
        first.*flag.field = 0;
    }
}

SNMPCORE_API void getBmcUserGroupInfo(BmcUserGroupInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    // The second lambda puts `info` back to the default single entry.
    snmpcore::guardAccessor(
        "getBmcUserGroupInfo", [&] { readCustomRoles(info); },
        [&] { setDefaultUserGroupInfo(info); });
}

SNMPCORE_API void getCustomroleProperty(CustomroleProperty* role)
{
    if (role == nullptr)
    {
        return;
    }
    // The second lambda leaves every flag 0 and keeps the name.
    snmpcore::guardAccessor(
        "getCustomroleProperty", [&] { readFlags(role); },
        [&] {
            for (const auto& flag : flags)
            {
                role->*flag.field = 0;
            }
        });
}

SNMPCORE_API int setCustomroleProperty(const char* name, const char* privileges)
{
    if (name == nullptr || privileges == nullptr)
    {
        return -1;
    }
    // Starts at -2, so the caller gets -2 unless writeCustomRole assigns its own result.
    int result = -2;
    snmpcore::guardAccessor(
        "setCustomroleProperty",
        [&] { result = writeCustomRole(name, privileges); },
        [&] { result = -2; });
    return result;
}

SNMPCORE_API int setUserGroupCustomroleProperty(const CustomroleProperty* role)
{
    if (role == nullptr)
    {
        return -1;
    }
    // Starts at -2, as in setCustomroleProperty; -1 comes from a null role or an unknown name.
    int result = -2;
    snmpcore::guardAccessor(
        "setUserGroupCustomroleProperty",
        [&] { result = writeCustomRoleFlags(*role); }, [&] { result = -2; });
    return result;
}

} // extern "C"
