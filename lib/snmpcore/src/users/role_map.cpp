// The map between the agent's roles and the user manager's privileges.
#include "snmpcore/snmpcore.h"

#include <array>
#include <cstring>
#include <string_view>

namespace
{

struct Role
{
    std::string_view privilege;
    std::string_view name;
    // The texts that select this role, in the order they are compared.
    std::array<std::string_view, 5> texts;
};

// Row order is the comparison order of getPrivilegeFromRoleId.
constexpr std::array<Role, 8> roles = {{
    {"priv-admin", "Administrator", {"Administrator", "0"}},
    {"priv-operator", "Operator", {"Operator", "1"}},
    {"priv-user", "User", {"User", "2"}},
    {"priv-noaccess",
     "NoAccess",
     {"No Access", "NoAccess", "No%20Access", "3", ""}},
    {"priv-customrole1", "CustomRole1", {"CustomRole1", "4"}},
    {"priv-customrole2", "CustomRole2", {"CustomRole2", "5"}},
    {"priv-customrole3", "CustomRole3", {"CustomRole3", "6"}},
    {"priv-customrole4", "CustomRole4", {"CustomRole4", "7"}},
}};

} // namespace

extern "C"
{
SNMPCORE_API void getRoleFromUserPrivilege(const char* privilege, char* role)
{
    if (role == nullptr)
    {
        return;
    }
    std::string_view name = "NoAccess";
    if (privilege != nullptr)
    {
        for (const auto& row : roles)
        {
            if (row.privilege == privilege)
            {
                name = row.name;
                break;
            }
        }
    }
    // At most "Administrator" and its NUL: 14 bytes.
    std::memcpy(role, name.data(), name.size());
    role[name.size()] = '\0';
}

SNMPCORE_API std::string getPrivilegeFromRoleId(std::string_view role)
{
    for (const auto& row : roles)
    {
        for (std::size_t i = 0; i < row.texts.size(); ++i)
        {
            // Only row 3 lists the empty text; in the other rows an
            // empty slot is unused.
            bool used = !row.texts[i].empty() || row.name == "NoAccess";
            if (used && row.texts[i] == role)
            {
                return std::string(row.privilege);
            }
        }
    }
    return {};
}

} // extern "C"
