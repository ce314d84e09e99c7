// The user manager's users: the list with IPMI ids and roles, and the
// rename, enable and role setters.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/object_path.hpp"
#include "tarnel/root_path.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace
{

using snmpcore::copyText;

constexpr const char* userService = "xyz.openbmc_project.User.Manager";
constexpr const char* userRoot = "/xyz/openbmc_project/user";
// Joined with a user name this gives that user's object path, for example
// "/xyz/openbmc_project/user/" + "admin"; setUserAttribute and checkCurrentName build and compare
// paths this way.
constexpr const char* userPrefix = "/xyz/openbmc_project/user/";
constexpr const char* attributesInterface =
    "xyz.openbmc_project.User.Attributes";
// Not opened directly: readUsers passes it through tarnel::rootPath and hands the result to
// getBmcUserIdFromUserName.
constexpr const char* ipmiUserTable = "/var/lib/ipmi/ipmi_user.json";

// Fills one entry from one managed object. The name is the path's last element, and the id comes
// from looking that name up in the user table. Role and enabled come from the Attributes
// interface. When that interface or one of its two properties is absent, that field of the entry
// is not written and keeps whatever the caller left there.
void fillEntry(BmcUserEntry& entry, const std::string& path,
               const tarnel::dbus::InterfaceMap& interfaces,
               const std::string& userTable)
{
    getUserNameFromPath(path.c_str(), entry.name);
    // A std::string copy of the field gives the C lookup a NUL-terminated name through c_str().
    std::string name(snmpcore::fieldText(entry.name));
    entry.userId = getBmcUserIdFromUserName(userTable.c_str(), name.c_str());

    auto attributes = interfaces.find(attributesInterface);
    if (attributes == interfaces.end())
    {
        return;
    }
    const auto& properties = attributes->second;
    // A UserPrivilege that holds something other than a string gives the role "N/A". A missing
    // UserPrivilege leaves the role field unwritten.
    if (auto privilege = properties.find("UserPrivilege");
        privilege != properties.end())
    {
        if (privilege->second.containsValueOfType<std::string>())
        {
            // Zeroed and sized like the entry's text fields, so whatever getRoleFromUserPrivilege
            // leaves in it can be copied into entry.role.
            char role[BMC_USER_TEXT_SIZE] = {};
            getRoleFromUserPrivilege(
                privilege->second.get<std::string>().c_str(), role);
            copyText(entry.role, role);
        }
        else
        {
            copyText(entry.role, "N/A");
        }
    }
    if (auto enabled = properties.find("UserEnabled");
        enabled != properties.end())
    {
        // Only a bool holding true gives 1. A UserEnabled of any other type gives 0, the same as
        // false.
        entry.enabled = enabled->second.containsValueOfType<bool>() &&
                                enabled->second.get<bool>()
                            ? 1
                            : 0;
    }
}

// One GetManagedObjects call under the user root gives every user at once. If it throws, the info
// falls back to the single placeholder entry of setDefaultUserInfo. Otherwise entries are filled
// in the order the returned objects are iterated.
void readUsers(BmcUserInfo* info)
{
    tarnel::dbus::ManagedObjects objects;
    try
    {
        objects = tarnel::dbus::getManagedObjects(tarnel::dbus::processBus(),
                                                  userService, userRoot);
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr, "getBmcUserInfo: GetManagedObjects fail.\n");
        setDefaultUserInfo(info);
        return;
    }
    // The table path is resolved once and shared by every fillEntry call.
    std::string userTable = tarnel::rootPath(ipmiUserTable);
    uint32_t count = 0;
    for (const auto& [path, interfaces] : objects)
    {
        // The limit is tested before filling, so the warning is printed only when another object
        // exists beyond BMC_USER_MAX_NUM. Exactly BMC_USER_MAX_NUM objects fill every slot and
        // print nothing.
        if (count == BMC_USER_MAX_NUM)
        {
            tarnel_print_text(
                stderr,
                "getBmcUserInfo: more than %d users, the rest are "
                "left out.\n",
                BMC_USER_MAX_NUM);
            break;
        }
        fillEntry(info->entries[count], path, interfaces, userTable);
        ++count;
    }
    // With no objects the count is 0 and no entry is touched.
    info->count = count;
}

// Only ASCII letters pass; no locale is involved, unlike isalpha.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The new name is checked in this order, and each failure returns -1 with its own line. It must be
// 5 to 16 characters and one object path element, start with a letter, and not already be a user's
// object. Only then is RenameUser called; a failed call gives -2. For example "ab" fails the
// length test and "1admin" fails the letter test. currentName is passed on unchecked.
int renameUser(const char* currentName, const char* newName)
{
    if (checkSetString(newName, 5, 16) < 0)
    {
        tarnel_print_text(stderr, "setUserNewName: Input name(%s) invalid.\n",
                          newName);
        return -1;
    }
    if (!isLetter(newName[0]))
    {
        tarnel_print_text(stderr,
                          "setUserNewName: Input name(%s) first character not "
                          "letter.\n",
                          newName);
        return -1;
    }
    // checkCurrentName also gives -1 when the user list cannot be read. The rename is then refused
    // with this same line.
    if (checkCurrentName(newName) < 0)
    {
        tarnel_print_text(stderr, "setUserNewName: Input name(%s) is same.\n",
                          newName);
        return -1;
    }
    try
    {
        tarnel::dbus::call(tarnel::dbus::processBus(), userService, userRoot,
                           "xyz.openbmc_project.User.Manager", "RenameUser",
                           std::string(currentName), std::string(newName));
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr, "setUserNewName: Set RenameUser fail.\n");
        return -2;
    }
    return 0;
}

// Sets one attribute of the entry's user object; false after printing
// `failLine` (and a newline) when the Set fails. A name that cannot be one
// element of an object path names no user object: its Set fails without a call
// (sent, it could reach another object of the user manager).
bool setUserAttribute(const BmcUserEntry& entry, const char* property,
                      const sdbus::Variant& value, const char* failLine)
{
    // The view can cover the whole fixed-size name field, with no NUL needed.
    std::string_view name = snmpcore::fieldText(entry.name);
    try
    {
        // A name rejected here skips the call and falls through to the failure line, the same as a
        // thrown Set.
        if (tarnel::isObjectPathElement(name))
        {
            tarnel::dbus::setProperty(tarnel::dbus::processBus(), userService,
                                      std::string(userPrefix) +
                                          std::string(name),
                                      attributesInterface, property, value);
            return true;
        }
    }
    catch (const std::exception&)
    {}
    // Reached both for a rejected name and for a Set that threw.
    tarnel_print_text(stderr, "%s\n", failLine);
    return false;
}

// Only 0 and 1 are accepted, and they become false and true. A larger value gives -1 before any
// call; a failed Set gives -2.
int changeStatus(const BmcUserEntry& entry)
{
    if (entry.enabled > 1)
    {
        tarnel_print_text(stderr,
                          "setUserNewStatus: Input status(%d) is invalid.\n",
                          static_cast<int>(entry.enabled));
        return -1;
    }
    return setUserAttribute(entry, "UserEnabled",
                            sdbus::Variant(entry.enabled == 1),
                            "setUserNewStatus: Set UserEnabled fail.")
               ? 0
               : -2;
}

int changeRole(const BmcUserEntry& entry)
{
    std::string_view role = snmpcore::fieldText(entry.role);
    // An empty privilege means the role id is not known, which gives -1 without a call.
    std::string privilege = getPrivilegeFromRoleId(role);
    if (privilege.empty())
    {
        tarnel_print_text(stderr,
                          "setUserNewRole: Input role(%.*s) is invalid.\n",
                          static_cast<int>(role.size()), role.data());
        return -1;
    }
    if (privilege == "priv-noaccess")
    {
        // For "priv-noaccess" the UserPrivilege written is an empty string, not the name.
        privilege.clear();
    }
    return setUserAttribute(entry, "UserPrivilege", sdbus::Variant(privilege),
                            "setUserNewRole: Set UserPrivilege fail.")
               ? 0
               : -2;
}

// Runs a setter under the accessor guard: -2 for anything unexpected.
template <typename Setter>
int guardedSetter(const char* name, Setter&& setter)
{
    // The setter's own result is passed through. Anything the guard catches sets -2 in its failure
    // callback.
    int result = -2;
    snmpcore::guardAccessor(
        name, [&] { result = setter(); }, [&] { result = -2; });
    return result;
}

} // namespace

extern "C"
{
// A single placeholder entry: id 1, name and role "N/A", disabled. readUsers and getBmcUserInfo
// use it when the list cannot be read.
SNMPCORE_API void setDefaultUserInfo(BmcUserInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    info->count = 1;
    BmcUserEntry& first = info->entries[0];
    first.userId = 1;
    copyText(first.name, "N/A");
    copyText(first.role, "N/A");
    first.enabled = 0;
}

SNMPCORE_API void getBmcUserInfo(BmcUserInfo* info)
{
    if (info == nullptr)
    {
        return;
    }
    // readUsers handles failures of the bus call itself. This guard also turns any other
    // unexpected failure into the default info.
    snmpcore::guardAccessor(
        "getBmcUserInfo", [&] { readUsers(info); },
        [&] { setDefaultUserInfo(info); });
}

// Copies the text after the last '/', using at most BMC_USER_TEXT_SIZE bytes of name. For example
// "/xyz/openbmc_project/user/admin" gives "admin". A null or empty path, or one without '/', gives
// "N/A". A path ending in '/' gives an empty name.
SNMPCORE_API void getUserNameFromPath(const char* path, char* name)
{
    if (name == nullptr)
    {
        return;
    }
    std::string_view text = path == nullptr ? "" : path;
    auto slash = text.rfind('/');
    if (text.empty() || slash == std::string_view::npos)
    {
        copyText(name, BMC_USER_TEXT_SIZE, "N/A");
        return;
    }
    copyText(name, BMC_USER_TEXT_SIZE, text.substr(slash + 1));
}

// Returns -1 for null, for a length outside minLen..maxLen (both ends included), and for non-empty
// text that is not one object path element; otherwise 0. With minLen 0 an empty string passes.
SNMPCORE_API int checkSetString(const char* text, unsigned int minLen,
                                unsigned int maxLen)
{
    if (text == nullptr)
    {
        return -1;
    }
    std::size_t length = std::strlen(text);
    if (length < minLen || length > maxLen)
    {
        return -1;
    }
    // The name becomes the user's object path element.
    if (length > 0 && !tarnel::isObjectPathElement(text))
    {
        return -1;
    }
    return 0;
}

// Returns 0 only when the user list was read and no path in it equals userPrefix + userName.
// Returns -1 when such a user exists, when the lookup fails, when the guard catches an unexpected
// failure, or for a null name.
SNMPCORE_API int checkCurrentName(const char* userName)
{
    if (userName == nullptr)
    {
        return -1;
    }
    int result = -1;
    snmpcore::guardAccessor(
        "checkCurrentName",
        [&] {
            std::vector<std::string> paths;
            try
            {
                paths = tarnel::dbus::getSubTreePaths(
                    tarnel::dbus::processBus(), userRoot, 0,
                    {attributesInterface});
            }
            catch (const std::exception&)
            {
                tarnel_print_text(stderr,
                                  "checkCurrentName: GetSubTreePaths fail.\n");
                return;
            }
            std::string wanted = std::string(userPrefix) + userName;
            // Set to 0 only after the paths arrive, so a failed lookup leaves -1.
            result = 0;
            // The loop does not stop at a match; any number of equal paths still give -1.
            for (const auto& path : paths)
            {
                if (path == wanted)
                {
                    result = -1;
                }
            }
        },
        [&] { result = -1; });
    return result;
}

SNMPCORE_API int setUserNewName(const char* currentName, const char* newName)
{
    // Null names are refused with -1 before the guard and before any call. The two setters below
    // do the same for a null entry.
    if (currentName == nullptr || newName == nullptr)
    {
        return -1;
    }
    return guardedSetter("setUserNewName",
                         [&] { return renameUser(currentName, newName); });
}

SNMPCORE_API int setUserNewStatus(const BmcUserEntry* entry)
{
    if (entry == nullptr)
    {
        return -1;
    }
    return guardedSetter("setUserNewStatus",
                         [&] { return changeStatus(*entry); });
}

SNMPCORE_API int setUserNewRole(const BmcUserEntry* entry)
{
    if (entry == nullptr)
    {
        return -1;
    }
    return guardedSetter("setUserNewRole", [&] { return changeRole(*entry); });
}

} // extern "C"
