// Users and roles: the user list and setters against the user manager and
// object mapper stand-ins, the IPMI user table, the role map and the
// custom-role lines of the group file.
#include "bus_suite.hpp"
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/temp_file.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

using nlohmann::json;
using snmptest::text;
using ::testing::HasSubstr;

// Bus name of the user manager. RenameUser calls are recorded under it, and
// CustomRoleListStopsAtItsCapacity also uses it as the interface that holds AllPrivileges on the
// users root.
constexpr const char* userService = "xyz.openbmc_project.User.Manager";
// Interface that holds UserPrivilege and UserEnabled. getBmcUserInfo reads these two properties
// from it, and every Set from the status and role setters names it as its first argument.
constexpr const char* attributes = "xyz.openbmc_project.User.Attributes";
// Absolute path of the IPMI user table. It is always resolved through root_.at, so each test
// writes under its own temporary root. A user's id is its position in this table plus one, and 0
// means not found.
constexpr const char* userTable = "/var/lib/ipmi/ipmi_user.json";

// An IPMI user table of 16 entries with these names at these positions.
json ipmiTable(const std::map<int, std::string>& names, size_t size = 16)
{
    // Each of the size entries carries a user_name and privilege 4. A position missing from names
    // gets an empty name. For example, {{4, "admin"}} puts admin at index 4, which the lookup
    // reports as id 5. Passing size 15 gives the table that is refused with "json user num is not
    // 16".
    json table = json::array();
    for (size_t i = 0; i < size; ++i)
    {
        auto found = names.find(static_cast<int>(i));
        table.push_back(
            {{"user_name", found == names.end() ? "" : found->second},
             {"privilege", 4}});
    }
    return table;
}

// Fixture for the user tests. It serves the user manager and object mapper on the bus and keeps
// the IPMI table and group file under root_. Each helper stores the library's error output in
// stderr_ so the test can compare it after the call.
class UserTest : public snmptest::BusSuite
{
protected:
    // Makes the two directories the helpers write into, so writeTable and writeGroup never fail
    // for want of a parent.
    void SetUp() override
    {
        testbench::makeDirs(root_.at("/var/lib/ipmi"));
        testbench::makeDirs(root_.at("/etc"));
    }

    // The shipped user manager (users root, operator1, auditor) and object
    // mapper, with these descriptions merged over them.
    void serve(std::vector<json> services = {}, bool userManager = true)
    {
        // The object mapper is always served. The user manager is left out when userManager is
        // false, so tests can see the failures of GetManagedObjects, GetSubTreePaths and
        // AllPrivileges.
        std::vector<std::string> files = {
            platform::serviceFile("object-mapper")};
        if (userManager)
        {
            files.push_back(platform::serviceFile("user-manager"));
        }
        // The old description set is destroyed before the new one is built, so the two never exist
        // at the same time.
        standin_.reset();
        standin_ = std::make_unique<platform::Standin>(platform::Descriptions{
            .files = files, .inlined = std::move(services)});
    }

    // Writes the IPMI user table with a last-write time of its own, so a
    // rewrite is seen whatever the clock's resolution.
    void writeTable(const std::string& content)
    {
        // Shared by every test in the process. Each write moves the file's time one more hour into
        // the future, so each rewrite carries a strictly later time than the one before it.
        static int generation = 0;
        std::string path = root_.at(userTable);
        testbench::writeFile(path, content);
        std::filesystem::last_write_time(
            path, std::filesystem::file_time_type::clock::now() +
                      std::chrono::hours(++generation));
    }

    // Returns the id the library finds for name, or 0. The library's log line, such as
    // "userId(5)", is kept in stderr_.
    int userId(const char* name)
    {
        testbench::StderrCapture capture;
        int id = getBmcUserIdFromUserName(root_.at(userTable).c_str(), name);
        stderr_ = capture.text();
        return id;
    }

    // The entry list is zeroed before the call, so any field the library leaves alone reads as 0
    // or an empty text.
    std::unique_ptr<BmcUserInfo> readUsers()
    {
        auto info = std::make_unique<BmcUserInfo>();
        std::memset(info.get(), 0, sizeof(*info));
        testbench::StderrCapture capture;
        getBmcUserInfo(info.get());
        stderr_ = capture.text();
        return info;
    }

    // Every Properties.Set recorded since the current descriptions were served, in call order.
    std::vector<platform::Call> sets() const
    {
        return standin_->calls("org.freedesktop.DBus.Properties", "Set");
    }

    // Custom roles: "/etc/group" under the test's root.
    std::string groupPath() const
    {
        return root_.at("/etc/group");
    }
    // chmod sets the mode exactly, whatever the process umask did to the file when it was created.
    // CustomRoleKeepsTheModeOfTheGroupFile relies on this known starting mode.
    void writeGroup(const std::string& content, mode_t mode = 0644)
    {
        testbench::writeFile(groupPath(), content);
        ::chmod(groupPath().c_str(), mode);
    }
    std::string group() const
    {
        return testbench::readFile(groupPath());
    }
    // The names in /etc beside the group file (temporaries left behind).
    std::vector<std::string> etcEntries() const
    {
        // Keeps only names that begin with "group" (such as group and group_tmp) and the lock
        // file. The list is sorted because directory_iterator gives no fixed order.
        std::vector<std::string> names;
        for (const auto& e :
             std::filesystem::directory_iterator(root_.at("/etc")))
        {
            std::string name = e.path().filename();
            if (name.find("group") == 0 || name == ".pwd.lock")
            {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The flags are taken in the order normal, power, security, remotecontrol, diag. flags.at
    // throws if fewer than five are passed.
    int setFlags(const char* name, std::vector<uint32_t> flags)
    {
        // Zero-initialised, so the name is terminated and any field not set below is 0.
        CustomroleProperty role{};
        std::strcpy(role.name, name);
        role.normal = flags.at(0);
        role.power = flags.at(1);
        role.security = flags.at(2);
        role.remotecontrol = flags.at(3);
        role.diag = flags.at(4);
        testbench::StderrCapture capture;
        int result = setUserGroupCustomroleProperty(&role);
        stderr_ = capture.text();
        return result;
    }

    // Temporary root under which /etc and /var/lib/ipmi are made. Every path the tests hand the
    // library goes through root_.at.
    testbench::TempRoot root_;
};

// One user object holding only the attributes interface, with the given property map.
json userObject(const json& properties)
{
    return {{attributes, {{"properties", properties}}}};
}

// The objectManager root makes GetManagedObjects on the users root return these objects.
json users(const json& objects)
{
    return {{"service", userService},
            {"objectManager", "/xyz/openbmc_project/user"},
            {"objects", objects}};
}

// The table puts root at index 0 (id 1) and auditor at index 4 (id 5). operator1 is absent from
// the table, so its id is 0. Roles and the enabled state come from the shipped user manager.
TEST_F(UserTest, ListsUsersWithIdsRolesAndState)
{
    writeTable(ipmiTable({{0, "root"}, {4, "auditor"}}).dump());
    serve();
    auto info = readUsers();
    ASSERT_EQ(info->count, 3u) << stderr_;
    // Entries are looked up by name because the order in which the user manager lists them is not
    // fixed.
    std::map<std::string, BmcUserEntry> byName;
    for (uint32_t i = 0; i < info->count; ++i)
    {
        byName[text(info->entries[i].name)] = info->entries[i];
    }
    // Three distinct names prove that no entry was written twice.
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["root"].userId, 1);
    EXPECT_EQ(text(byName["root"].role), "Administrator");
    EXPECT_EQ(byName["root"].enabled, 1u);
    EXPECT_EQ(byName["auditor"].userId, 5);
    EXPECT_EQ(text(byName["auditor"].role), "CustomRole2");
    EXPECT_EQ(byName["auditor"].enabled, 0u);
    EXPECT_EQ(byName["operator1"].userId, 0);
    EXPECT_EQ(text(byName["operator1"].role), "Operator");
}

// An empty privilege becomes "NoAccess". A privilege that is not a string becomes "N/A", and a
// non-bool UserEnabled becomes 0. An object without the attributes interface keeps whatever its
// entry held before the call.
TEST_F(UserTest, PropertiesOfOtherTypesAndMissingOnes)
{
    writeTable(ipmiTable({}).dump());
    serve({users({{"/xyz/openbmc_project/user/noprivs",
                   userObject({{"UserPrivilege", ""}, {"UserEnabled", true}})},
                  {"/xyz/openbmc_project/user/oddtypes",
                   userObject({{"UserPrivilege", {{"sig", "u"}, {"value", 4}}},
                               {"UserEnabled", "yes"}})},
                  {"/xyz/openbmc_project/user/bare",
                   {{"xyz.openbmc_project.Object.Enable",
                     {{"properties", {{"Enabled", true}}}}}}}})});
    auto info = std::make_unique<BmcUserInfo>();
    std::memset(info.get(), 0, sizeof(*info));
    // Every entry is preset, so the "bare" object shows that entries without the attributes
    // interface are left untouched.
    for (auto& entry : info->entries)
    {
        std::strcpy(entry.role, "preset");
        entry.enabled = 9;
    }
    getBmcUserInfo(info.get());
    std::map<std::string, BmcUserEntry> byName;
    for (uint32_t i = 0; i < info->count; ++i)
    {
        byName[text(info->entries[i].name)] = info->entries[i];
    }
    EXPECT_EQ(text(byName["noprivs"].role), "NoAccess");
    EXPECT_EQ(byName["noprivs"].enabled, 1u);
    EXPECT_EQ(text(byName["oddtypes"].role), "N/A");
    EXPECT_EQ(byName["oddtypes"].enabled, 0u);
    EXPECT_EQ(text(byName["bare"].role), "preset");
    EXPECT_EQ(byName["bare"].enabled, 9u);
}

// Four more users than the list holds are served. The user manager is left out so that only these
// users exist.
TEST_F(UserTest, UserListStopsAtItsCapacity)
{
    json objects = json::object();
    for (int i = 0; i < BMC_USER_MAX_NUM + 4; ++i)
    {
        objects["/xyz/openbmc_project/user/user" + std::to_string(i)] =
            userObject({{"UserPrivilege", "priv-user"}, {"UserEnabled", true}});
    }
    serve({users(objects)}, false);
    auto info = readUsers();
    // The count stops at the capacity, and the surplus is reported once rather than overflowing
    // the entry array.
    EXPECT_EQ(info->count, static_cast<uint32_t>(BMC_USER_MAX_NUM));
    EXPECT_THAT(stderr_, HasSubstr("getBmcUserInfo: more than 16 users"));
}

// With no user manager the list falls back to a single default entry.
TEST_F(UserTest, FailedUserManagerGivesTheDefaults)
{
    serve({}, false);
    auto info = readUsers();
    EXPECT_EQ(stderr_, "getBmcUserInfo: GetManagedObjects fail.\n");
    ASSERT_EQ(info->count, 1u);
    EXPECT_EQ(info->entries[0].userId, 1);
    // The whole name field is compared: "N/A" followed by NUL bytes to its end.
    EXPECT_EQ(std::string(info->entries[0].name, BMC_USER_TEXT_SIZE),
              std::string("N/A") + std::string(BMC_USER_TEXT_SIZE - 3, '\0'));
    EXPECT_EQ(text(info->entries[0].role), "N/A");
    EXPECT_EQ(info->entries[0].enabled, 0u);
}

// The table is process-wide: one test walks its reloads in order.
TEST_F(UserTest, IpmiUserTableReloadsOnlyWhenItChanges)
{
    // No file and no earlier reload.
    EXPECT_EQ(userId("root"), 0);
    // With no table file the lookup gives id 0 and still logs the id it returns.
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: userId(0).\n");

    writeTable(ipmiTable({{4, "admin"}, {2, "twice"}, {7, "twice"}}).dump());
    EXPECT_EQ(userId("admin"), 5);
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: userId(5).\n");
    // "twice" stands at indices 2 and 7, and the later one wins: index 7 gives id 8.
    EXPECT_EQ(userId("twice"), 8);
    EXPECT_EQ(userId("nobody"), 0);

    // 15 entries: refused once, then the earlier ids stay in use.
    writeTable(ipmiTable({{0, "other"}}, 15).dump());
    // The 15-entry table is refused on its first read. Its file time then matches the last seen
    // time, so the next call reuses the table that was in use before and logs nothing.
    EXPECT_EQ(userId("admin"), 0);
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: json user num is not 16.\n");
    EXPECT_EQ(userId("admin"), 5);
    // "other" is only in the refused table, so it is never found.
    EXPECT_EQ(userId("other"), 0);

    // A rewrite is read again.
    writeTable(ipmiTable({{1, "admin"}}).dump());
    // admin now stands at index 1, so its id is 2.
    EXPECT_EQ(userId("admin"), 2);

    // Not JSON at all.
    writeTable("{not json");
    // Text that does not parse as JSON is reported with the same entry-count message as a short
    // table.
    EXPECT_EQ(userId("admin"), 0);
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: json user num is not 16.\n");

    // Malformed entries are refused, never thrown out of the library.
    for (const json& bad :
         {json(7), json{{"user_name", 3}}, json{{"id", 1}}, json("admin")})
    {
        // Position 5 holds a number, a non-text user_name, an object without user_name, or a bare
        // string. Each case rejects the whole table, so even "first" at index 0 gives 0.
        json table = ipmiTable({{0, "first"}});
        table[5] = bad;
        writeTable(table.dump());
        EXPECT_EQ(userId("first"), 0) << bad.dump();
        EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: json item 5 has no "
                           "user_name text.\n")
            << bad.dump();
    }

    // A null entry has its own message, and it also rejects the table as a whole.
    json withNull = ipmiTable({{0, "first"}, {9, "late"}});
    withNull[3] = nullptr;
    writeTable(withNull.dump());
    EXPECT_EQ(userId("first"), 0);
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: json item is null.\n");

    // A missing file: the last table in use.
    writeTable(ipmiTable({{2, "kept"}}).dump());
    EXPECT_EQ(userId("kept"), 3);
    std::filesystem::remove(root_.at(userTable));
    EXPECT_EQ(userId("kept"), 3);

    // What is no regular file (a directory, a FIFO with no writer, an
    // endless device) is refused at once, and a table written after it is
    // read.
    for (const auto& row : testbench::refusedFiles(std::size_t{1} << 20))
    {
        // A row whose thing is false is a regular file and is not one of the refused cases.
        if (!row.thing)
        {
            continue; // a regular file: read whole, whatever its size
        }
        SCOPED_TRACE(row.name);
        // Each non-regular file at the table path gives 0 and "Error parsing file". After it is
        // removed, a fresh table with kept at index 4 gives id 5, which shows that the lookup
        // recovers.
        testbench::placeRefusedFile(root_.at(userTable), row,
                                    ipmiTable({{2, "kept"}}).dump());
        EXPECT_EQ(userId("kept"), 0);
        EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: Error parsing file.\n");
        std::filesystem::remove_all(root_.at(userTable));
        writeTable(ipmiTable({{4, "kept"}}).dump());
        EXPECT_EQ(userId("kept"), 5);
    }

    // A table of any size is read whole: each entry with 192 KiB of other
    // members, 3 MiB in all.
    json large = ipmiTable({{6, "large"}});
    // 16 entries of 192 KiB each make 3 MiB in total. "large" stands at index 6, so its id is 7.
    for (auto& entry : large)
    {
        entry["note"] = std::string(std::size_t{192} << 10, 'x');
    }
    writeTable(large.dump());
    EXPECT_EQ(userId("large"), 7);
    EXPECT_EQ(stderr_, "getBmcUserIdFromUserName: userId(7).\n");
}

// The name is the text after the last slash of the path. A path that is empty or has no slash
// gives "N/A", and a trailing slash gives an empty name.
TEST(UserNames, NameFromPathIsBoundedByTheField)
{
    struct Case
    {
        const char* path;
        std::string name;
    };
    std::string longPath = "/xyz/openbmc_project/user/" +
                           std::string(BMC_USER_TEXT_SIZE + 10, 'u');
    for (const auto& c : std::vector<Case>{
             {"/xyz/openbmc_project/user/root", "root"},
             {"", "N/A"},
             {"noslash", "N/A"},
             {"/xyz/openbmc_project/user/", ""},
             {longPath.c_str(), std::string(BMC_USER_TEXT_SIZE, 'u')}})
    {
        // Four guard bytes past the field must stay 'x', which proves the copy never writes beyond
        // BMC_USER_TEXT_SIZE bytes.
        char buffer[BMC_USER_TEXT_SIZE + 4];
        std::memset(buffer, 'x', sizeof(buffer));
        getUserNameFromPath(c.path, buffer);
        // strnlen stops at the field end, because a truncated name fills all BMC_USER_TEXT_SIZE
        // bytes with no terminator.
        EXPECT_EQ(std::string(buffer, strnlen(buffer, BMC_USER_TEXT_SIZE)),
                  c.name)
            << c.path;
        EXPECT_EQ(std::string(buffer + BMC_USER_TEXT_SIZE, 4), "xxxx");
    }
    // A null path with a null buffer must return without touching memory.
    getUserNameFromPath(nullptr, nullptr); // no crash
}

TEST(UserNames, CheckSetString)
{
    struct Case
    {
        const char* text;
        unsigned min;
        unsigned max;
        int result;
    };
    // Both length limits are inclusive: 5 and 16 characters pass, 4 and 17 fail. Letters, digits
    // and underscore are accepted and '-' is not. An empty text passes only when min is 0.
    for (const auto& c : std::vector<Case>{{"abcde", 5, 16, 0},
                                           {"abcd", 5, 16, -1},
                                           {"abcdefghijklmnop", 5, 16, 0},
                                           {"abcdefghijklmnopq", 5, 16, -1},
                                           {"ab-cde", 5, 16, -1},
                                           {"a_B9z", 5, 16, 0},
                                           {"", 0, 4, 0},
                                           {"", 1, 4, -1}})
    {
        EXPECT_EQ(checkSetString(c.text, c.min, c.max), c.result) << c.text;
    }
}

TEST_F(UserTest, RenameChecksTheNewNameBeforeAnyCall)
{
    serve();
    struct Case
    {
        const char* name;
        std::string message;
    };
    // Length and character errors, a first character that is not a letter, and a name already held
    // by another user are each refused with their own line.
    for (const auto& c : std::vector<Case>{
             {"abcd", "setUserNewName: Input name(abcd) invalid.\n"},
             {"abcdefghijklmnopq",
              "setUserNewName: Input name(abcdefghijklmnopq) invalid.\n"},
             {"ab-cde", "setUserNewName: Input name(ab-cde) invalid.\n"},
             {"1abcde", "setUserNewName: Input name(1abcde) first character "
                        "not letter.\n"},
             {"_abcde", "setUserNewName: Input name(_abcde) first character "
                        "not letter.\n"},
             {"auditor", "setUserNewName: Input name(auditor) is same.\n"}})
    {
        testbench::StderrCapture capture;
        EXPECT_EQ(setUserNewName("operator1", c.name), -1) << c.name;
        EXPECT_EQ(capture.text(), c.message);
    }
    // None of the refused names reached the user manager.
    EXPECT_TRUE(standin_->calls(userService, "RenameUser").empty());

    for (const char* good : {"abcde", "abcdefghijklmnop"})
    {
        EXPECT_EQ(setUserNewName("operator1", good), 0) << good;
    }
    // Both valid names were sent, each as the pair (old name, new name).
    auto renames = standin_->calls(userService, "RenameUser");
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0].args, json({"operator1", "abcde"}));

    // From here on, RenameUser answers with an error. The setter reports it as -2, which keeps it
    // apart from the -1 of a refused input.
    standin_->setReply(userService, "/xyz/openbmc_project/user", userService,
                       "RenameUser",
                       {{"error", "xyz.openbmc_project.User.Common.Error."
                                  "UserNameDoesNotExist"}});
    testbench::StderrCapture capture;
    EXPECT_EQ(setUserNewName("ghost", "newname"), -2);
    EXPECT_EQ(capture.text(), "setUserNewName: Set RenameUser fail.\n");
}

TEST_F(UserTest, RenameRefusedWhenTheLookupFails)
{
    // Without the user manager the mapper holds no user paths. The duplicate-name check therefore
    // cannot run and refuses with -1.
    serve({}, false); // no user objects: the mapper finds nothing
    testbench::StderrCapture capture;
    EXPECT_EQ(checkCurrentName("newname"), -1);
    EXPECT_EQ(capture.text(), "checkCurrentName: GetSubTreePaths fail.\n");
}

TEST_F(UserTest, StatusSetterSendsTheBool)
{
    serve();
    BmcUserEntry entry{};
    std::strcpy(entry.name, "operator1");
    // Only 0 and 1 are valid. 4294967295 is logged as -1 because the status is printed as a signed
    // number.
    for (const auto& [enabled, line] :
         std::vector<std::pair<uint32_t, std::string>>{
             {2, "setUserNewStatus: Input status(2) is invalid.\n"},
             {4294967295U, "setUserNewStatus: Input status(-1) is invalid.\n"}})
    {
        entry.enabled = enabled;
        testbench::StderrCapture capture;
        EXPECT_EQ(setUserNewStatus(&entry), -1);
        EXPECT_EQ(capture.text(), line);
    }
    // Refused statuses never reach the bus.
    EXPECT_TRUE(sets().empty());

    entry.enabled = 0;
    EXPECT_EQ(setUserNewStatus(&entry), 0);
    entry.enabled = 1;
    EXPECT_EQ(setUserNewStatus(&entry), 0);
    auto calls = sets();
    ASSERT_EQ(calls.size(), 2u);
    // The object path is the users root followed by the entry's name. The value is sent as a D-Bus
    // boolean.
    EXPECT_EQ(calls[0].path, "/xyz/openbmc_project/user/operator1");
    EXPECT_EQ(
        calls[0].args,
        json({attributes, "UserEnabled", {{"sig", "b"}, {"value", false}}}));
    EXPECT_EQ(calls[1].args.at(2).at("value"), true);

    // A user the manager does not know makes the Set fail, which gives -2.
    std::strcpy(entry.name, "ghost");
    EXPECT_EQ(setUserNewStatus(&entry), -2);
}

TEST_F(UserTest, RoleSetterTranslatesRoles)
{
    serve();
    struct Case
    {
        const char* role;
        int result;
        std::string privilege;
    };
    // Every no-access spelling, the empty role and the number 3 send an empty privilege. The
    // numbers 0 and 7 map like Administrator and CustomRole4. An unknown role gives -1 without a
    // Set.
    for (const auto& c : std::vector<Case>{{"3", 0, ""},
                                           {"NoAccess", 0, ""},
                                           {"No Access", 0, ""},
                                           {"No%20Access", 0, ""},
                                           {"", 0, ""},
                                           {"0", 0, "priv-admin"},
                                           {"Administrator", 0, "priv-admin"},
                                           {"7", 0, "priv-customrole4"},
                                           {"admin", -1, ""}})
    {
        // Calls are cleared for each case, so sets() holds only the Set made by this case.
        standin_->clearCalls();
        BmcUserEntry entry{};
        std::strcpy(entry.name, "operator1");
        std::strcpy(entry.role, c.role);
        testbench::StderrCapture capture;
        EXPECT_EQ(setUserNewRole(&entry), c.result) << c.role;
        std::string err = capture.text();
        auto calls = sets();
        if (c.result != 0)
        {
            EXPECT_EQ(err, "setUserNewRole: Input role(admin) is invalid.\n");
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.role;
        EXPECT_EQ(calls[0].args, json({attributes,
                                       "UserPrivilege",
                                       {{"sig", "s"}, {"value", c.privilege}}}))
            << c.role;
    }
}

// A name that is not one element of an object path never reaches one (it
// could name another object of the user manager): its Set fails.
TEST_F(UserTest, StatusAndRoleSettersFailForNamesThatAreNoPathElement)
{
    serve();
    struct Case
    {
        const char* name;
        std::string shown;
    };
    // Each name holds a slash, a blank, a newline, a parent step, or nothing at all. The shown
    // field gives the newline in escaped form for the failure messages.
    for (const auto& c : std::vector<Case>{{"operator1/x", "operator1/x"},
                                           {"", ""},
                                           {"op er", "op er"},
                                           {"../user", "../user"},
                                           {"a\nb", "a\\nb"}})
    {
        BmcUserEntry entry{};
        std::strcpy(entry.name, c.name);
        entry.enabled = 1;
        std::strcpy(entry.role, "Administrator");
        testbench::StderrCapture capture;
        // Both setters return -2, one log line each, in call order.
        EXPECT_EQ(setUserNewStatus(&entry), -2) << c.shown;
        EXPECT_EQ(setUserNewRole(&entry), -2) << c.shown;
        EXPECT_EQ(capture.text(), "setUserNewStatus: Set UserEnabled fail.\n"
                                  "setUserNewRole: Set UserPrivilege fail.\n")
            << c.shown;
    }
    // None of these names produced a recorded Set.
    EXPECT_TRUE(sets().empty());
}

TEST(RoleMap, BothDirections)
{
    // Roles match exactly and by case: "administrator" and "CustomRole5" give an empty privilege.
    // Numbers map by position: 0 is admin, 2 is user, 7 is customrole4, and 8 is unknown.
    const std::map<std::string, std::string> privileges = {
        {"Administrator", "priv-admin"},
        {"0", "priv-admin"},
        {"Operator", "priv-operator"},
        {"2", "priv-user"},
        {"No Access", "priv-noaccess"},
        {"", "priv-noaccess"},
        {"CustomRole1", "priv-customrole1"},
        {"7", "priv-customrole4"},
        {"8", ""},
        {"administrator", ""},
        {"CustomRole5", ""}};
    for (const auto& [role, privilege] : privileges)
    {
        EXPECT_EQ(getPrivilegeFromRoleId(role), privilege) << role;
    }
    // An unknown privilege or an empty one reads back as "NoAccess".
    const std::map<std::string, std::string> roles = {
        {"priv-admin", "Administrator"}, {"priv-operator", "Operator"},
        {"priv-user", "User"},           {"priv-customrole3", "CustomRole3"},
        {"priv-noaccess", "NoAccess"},   {"", "NoAccess"},
        {"priv-customrole5", "NoAccess"}};
    for (const auto& [privilege, role] : roles)
    {
        // Fourteen bytes hold the longest role, "Administrator": 13 characters plus the
        // terminator.
        char buffer[14];
        getRoleFromUserPrivilege(privilege.c_str(), buffer);
        EXPECT_EQ(std::string(buffer), role) << privilege;
    }
}

// CustomRole2 has two lines with other groups between them, so a rewrite must treat every line of
// a role, not only the first.
const std::string baseGroup = "root:x:0:\n"
                              "CustomRole2:OemPrivileges=normal\n"
                              "ipmi:x:1000:root\n"
                              "CustomRole2:OemPrivileges=diag\n"
                              "web:x:1001:root\n";

// The roles come from the shipped privilege list, in order. Their flags come from the group file.
// CustomRole2 has no line in this file, so its flags read 0.
TEST_F(UserTest, CustomRoleReadsFlagsOfTheOfferedCustomRoles)
{
    writeGroup("root:x:0:\nCustomRole1:OemPrivileges=normal,diag\n"
               "CustomRole3:OemPrivileges=power,security,remotecontrol\n");
    serve();
    BmcUserGroupInfo info{};
    testbench::StderrCapture capture;
    getBmcUserGroupInfo(&info);
    std::string err = capture.text();
    ASSERT_EQ(info.count, 4u) << err;
    const char* names[] = {"CustomRole1", "CustomRole2", "CustomRole3",
                           "CustomRole4"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(text(info.entries[i].name), names[i]);
    }
    const auto& one = info.entries[0];
    EXPECT_EQ(std::vector<uint32_t>({one.normal, one.power, one.security,
                                     one.remotecontrol, one.diag}),
              std::vector<uint32_t>({1, 0, 0, 0, 1}));
    const auto& three = info.entries[2];
    EXPECT_EQ(std::vector<uint32_t>({three.normal, three.power, three.security,
                                     three.remotecontrol, three.diag}),
              std::vector<uint32_t>({0, 1, 1, 1, 0}));
    EXPECT_EQ(info.entries[1].normal + info.entries[1].diag, 0u);
}

TEST_F(UserTest, CustomRoleListStopsAtItsCapacity)
{
    writeGroup("root:x:0:\n");
    // The privilege list offers six custom roles, more than the custom-role list can hold.
    serve({{{"service", userService},
            {"objects",
             {{"/xyz/openbmc_project/user",
               {{userService,
                 {{"properties",
                   {{"AllPrivileges",
                     {{"sig", "as"},
                      {"value",
                       {"priv-admin", "priv-customrole1", "priv-customrole2",
                        "priv-customrole3", "priv-customrole4",
                        "priv-customrole5", "priv-customrole6"}}}}}}}}}}}}}});
    BmcUserGroupInfo info{};
    testbench::StderrCapture capture;
    getBmcUserGroupInfo(&info);
    std::string err = capture.text();
    // The count stops at the capacity, and the surplus is reported.
    EXPECT_EQ(info.count, static_cast<uint32_t>(BMC_CUSTOM_ROLE_MAX_NUM));
    EXPECT_THAT(err, HasSubstr("more than 4 custom roles"));
}

TEST_F(UserTest, CustomRoleFailedPrivilegeListGivesTheDefaults)
{
    // Without the user manager the list falls back to one "N/A" entry. The preset count of 3 and
    // the preset diag flag are both overwritten.
    serve({}, false);
    BmcUserGroupInfo info{};
    info.count = 3;
    info.entries[0].diag = 1;
    testbench::StderrCapture capture;
    getBmcUserGroupInfo(&info);
    EXPECT_EQ(capture.text(), "getBmcUserGroupInfo: Get AllPrivileges fail.\n");
    EXPECT_EQ(info.count, 1u);
    EXPECT_EQ(text(info.entries[0].name), "N/A");
    EXPECT_EQ(info.entries[0].diag, 0u);
}

TEST_F(UserTest, CustomRoleRewritesTheRolesLines)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> flags;
        std::string before;
        std::string after;
    };
    // Setting flags rewrites each of the role's lines where it stands. All-zero flags remove those
    // lines. A role with no line and no flags leaves the file as it was. A new line is appended,
    // and a missing final newline is added before it. Any nonzero flag, such as diag 7, counts as
    // set.
    for (const auto& c : std::vector<Case>{
             {"CustomRole2",
              {0, 1, 1, 0, 0},
              baseGroup,
              "root:x:0:\nCustomRole2:OemPrivileges=power,security\n"
              "ipmi:x:1000:root\nCustomRole2:OemPrivileges=power,security\n"
              "web:x:1001:root\n"},
             {"CustomRole2",
              {0, 0, 0, 0, 0},
              baseGroup,
              "root:x:0:\nipmi:x:1000:root\nweb:x:1001:root\n"},
             {"CustomRole3", {0, 0, 0, 0, 0}, baseGroup, baseGroup},
             {"CustomRole4",
              {0, 0, 0, 0, 7},
              baseGroup,
              baseGroup + "CustomRole4:OemPrivileges=diag\n"},
             {"CustomRole1",
              {1, 1, 1, 1, 1},
              "root:x:0:\nweb:x:1001:root",
              "root:x:0:\nweb:x:1001:root\n"
              "CustomRole1:OemPrivileges=normal,power,security,remotecontrol,"
              "diag\n"}})
    {
        writeGroup(c.before);
        EXPECT_EQ(setFlags(c.name, c.flags), 0) << stderr_;
        EXPECT_EQ(group(), c.after) << c.name;
    }
    // After every case only the lock file and the group file remain, with no temporary beside
    // them.
    EXPECT_EQ(etcEntries(), std::vector<std::string>({".pwd.lock", "group"}));
}

// A role's line is the one that begins with its whole name and key: the
// line of CustomRole1 is not the line of "1" or of "Role1".
TEST_F(UserTest, CustomRoleLinesMatchTheWholeName)
{
    // xCustomRole1's line contains CustomRole1's name plus key, but it does not begin with it.
    const std::string roles = "root:x:0:\n"
                              "xCustomRole1:OemPrivileges=diag\n"
                              "CustomRole1:OemPrivileges=normal\n";
    struct Case
    {
        const char* name;
        const char* list;
        std::string after;
    };
    // "1" and "Role1" with an empty list match no line, so nothing is removed. "Role1" with flags
    // appends its own line. An empty list for CustomRole1 removes only CustomRole1's own line.
    for (const auto& c : std::vector<Case>{
             {"1", "", roles},
             {"Role1", "", roles},
             {"Role1", "power", roles + "Role1:OemPrivileges=power\n"},
             {"CustomRole1", "security",
              "root:x:0:\nxCustomRole1:OemPrivileges=diag\n"
              "CustomRole1:OemPrivileges=security\n"},
             {"CustomRole1", "",
              "root:x:0:\nxCustomRole1:OemPrivileges=diag\n"}})
    {
        writeGroup(roles);
        EXPECT_EQ(setCustomroleProperty(c.name, c.list), 0) << c.name;
        EXPECT_EQ(group(), c.after) << c.name << " " << c.list;
    }

    // Reading takes the role's own line, not one that holds its key.
    writeGroup(roles);
    CustomroleProperty role{};
    std::strcpy(role.name, "CustomRole1");
    // CustomRole1 reads normal from its own line and not the diag of xCustomRole1's line.
    getCustomroleProperty(&role);
    EXPECT_EQ(std::vector<uint32_t>({role.normal, role.diag}),
              std::vector<uint32_t>({1, 0}));
    std::strcpy(role.name, "Role1");
    getCustomroleProperty(&role);
    EXPECT_EQ(role.normal, 0u);
}

TEST_F(UserTest, CustomRoleRefusedNamesAndTextsLeaveTheFileAlone)
{
    writeGroup(baseGroup);
    // Only the exact names CustomRole1 through CustomRole4 are accepted by
    // setUserGroupCustomroleProperty.
    for (const char* name : {"CustomRole5", "customrole1", ""})
    {
        EXPECT_EQ(setFlags(name, {1, 0, 0, 0, 0}), -1) << name;
        EXPECT_EQ(stderr_,
                  std::string("setUserGroupCustomroleProperty: name(") + name +
                      ") is invalid.\n");
    }
    struct Case
    {
        const char* name;
        const char* list;
    };
    // A newline or colon in the list or the name, or an empty name, could add or split lines of
    // the file, so each one is refused.
    for (const auto& c : std::vector<Case>{{"CustomRole1", "normal\nroot:x:0:"},
                                           {"CustomRole1", "a:b"},
                                           {"Custom\nRole1", "normal"},
                                           {"root:x", "normal"},
                                           {"", "normal"}})
    {
        testbench::StderrCapture capture;
        EXPECT_EQ(setCustomroleProperty(c.name, c.list), -1) << c.list;
        std::string err = capture.text();
        // The refusal is logged as a single line: its only newline is the last character.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
    EXPECT_EQ(group(), baseGroup);
}

TEST_F(UserTest, CustomRoleKeepsTheModeOfTheGroupFile)
{
    writeGroup(baseGroup, 0644);
    // With umask 077 the rewritten file would otherwise be made 0600. A mode of 0644 afterwards
    // shows that the new file takes the old file's mode. The umask is restored before any
    // assertion can return early.
    mode_t old = ::umask(077);
    int result = setFlags("CustomRole1", {1, 0, 0, 0, 0});
    ::umask(old);
    ASSERT_EQ(result, 0);
    struct stat st
    {};
    ASSERT_EQ(::stat(groupPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(UserTest, CustomRoleFailuresKeepTheOldFile)
{
    // No group file: nothing to rewrite, no temporary left behind.
    EXPECT_EQ(setCustomroleProperty("CustomRole1", "normal"), -2);
    // Even when there is no group file, the lock file is made.
    EXPECT_EQ(etcEntries(), std::vector<std::string>({".pwd.lock"}));

    // A write that fails half-way (the file size limit; the captured
    // error output stays below it): the old file stays whole and the
    // temporary goes.
    std::string big = baseGroup;
    // Forty extra lines make the file far longer than the 256-byte size limit set below.
    for (int i = 0; i < 40; ++i)
    {
        big += "group" + std::to_string(i) + ":x:" + std::to_string(2000 + i) +
               ":root\n";
    }
    writeGroup(big);
    struct rlimit old
    {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    testbench::StderrCapture capture;
    int result = setCustomroleProperty("CustomRole1", "normal");
    std::string err = capture.text();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, -2);
    EXPECT_THAT(err, HasSubstr("setCustomroleProperty: write"));
    // The failed rewrite leaves the group file byte for byte as it was, with no temporary beside
    // it.
    EXPECT_EQ(group(), big);
    EXPECT_EQ(etcEntries(), std::vector<std::string>({".pwd.lock", "group"}));

    // Unreadable flags: an absent file gives all flags 0.
    std::filesystem::remove(groupPath());
    CustomroleProperty role{};
    std::strcpy(role.name, "CustomRole2");
    // The preset power flag shows that a failed read clears the flags rather than keeping them.
    role.power = 1;
    testbench::StderrCapture noFile;
    getCustomroleProperty(&role);
    EXPECT_EQ(noFile.text(), "getCustomroleProperty: open file failed.\n");
    EXPECT_EQ(role.power, 0u);
}

// A lock file that cannot be opened (a read-only /etc, one the caller may not
// write) is a file that cannot be opened: the open failure, the old file
// kept and nothing made beside it. The rewrite runs in a child, as another
// user when the test runs as root (root writes anywhere).
TEST_F(UserTest, CustomRoleLockFileThatCannotBeOpenedIsTheOpenFailure)
{
    const std::string etc = root_.at("/etc");
    const std::string lock = root_.at("/etc/.pwd.lock");
    struct Case
    {
        const char* name;
        std::function<void()> place;
        std::vector<std::string> left; // what stays in /etc beside group
    };
    // Each case blocks the lock file in its own way. left lists what must stand in /etc
    // afterwards. A lock file is only expected where the case made one.
    const std::vector<Case> cases{
        {"a directory at the lock file",
         [&] { std::filesystem::create_directory(lock); },
         {".pwd.lock", "group"}},
        {"/etc not writable, no lock file yet",
         [&] { ASSERT_EQ(::chmod(etc.c_str(), 0555), 0); },
         {"group"}},
        {"a lock file the caller may not write",
         [&] {
             testbench::writeFile(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0400), 0);
         },
         {".pwd.lock", "group"}},
    };
    // The root is made traversable so the other user in the child can reach /etc.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a writable /etc, no lock file and the base group file.
        ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
        std::filesystem::remove_all(lock);
        writeGroup(baseGroup);
        c.place();

        const testbench::ChildRun run =
            testbench::runCapturedChild([](int out) {
                // The group id is changed before the user id, because after setuid to a user other
                // than root the process may no longer change its group.
                if (::geteuid() == 0 &&
                    (::setgid(65534) != 0 || ::setuid(65534) != 0))
                {
                    throw std::runtime_error("cannot act as another user");
                }
                testbench::StderrCapture capture;
                const int result = setCustomroleProperty("CustomRole1", "diag");
                // The result and the captured error output go to the parent through the pipe.
                tarnel::writeAll(out,
                                 std::to_string(result) + " " + capture.text());
            });
        EXPECT_TRUE(run.exitedWith(0)) << run.status;

        EXPECT_EQ(run.output, "-2 setCustomroleProperty: open file fail.\n");
        EXPECT_EQ(group(), baseGroup);
        EXPECT_EQ(etcEntries(), c.left);
    }
    // Leaves /etc writable again after the last case.
    ASSERT_EQ(::chmod(etc.c_str(), 0755), 0);
}

// The new content goes to /etc/group_tmp: what a rewrite that died left
// there is replaced (a link never followed), and a temporary that cannot be
// made is the open failure, with the old file kept.
TEST_F(UserTest, CustomRoleTemporaryIsGroupTmp)
{
    const std::string tmp = root_.at("/etc/group_tmp");
    const std::string outside = root_.at("/outside");
    // CustomRole2 set without privileges: its lines go.
    const std::string rewritten = "root:x:0:\n"
                                  "ipmi:x:1000:root\n"
                                  "web:x:1001:root\n";
    struct Case
    {
        const char* left; // what stands at /etc/group_tmp
        int result;
        std::string line;
    };
    // A leftover file at group_tmp is replaced. A link there is replaced rather than followed. A
    // directory there cannot be opened, gives -2, and keeps the old group file.
    for (const Case& c : std::vector<Case>{
             {"file", 0, ""},
             {"link", 0, ""},
             {"directory", -2, "setCustomroleProperty: open file fail.\n"}})
    {
        writeGroup(baseGroup);
        testbench::writeFile(outside, "not to be written");
        std::filesystem::remove_all(tmp);
        if (c.left == std::string("file"))
        {
            testbench::writeFile(tmp, "half a group file");
        }
        else if (c.left == std::string("link"))
        {
            std::filesystem::create_symlink(outside, tmp);
        }
        else
        {
            std::filesystem::create_directory(tmp);
        }
        testbench::StderrCapture capture;
        EXPECT_EQ(setCustomroleProperty("CustomRole2", ""), c.result) << c.left;
        EXPECT_EQ(capture.text(), c.line) << c.left;
        // Only a successful rewrite changes the group file. Otherwise it stays as it was.
        EXPECT_EQ(group(), c.result == 0 ? rewritten : baseGroup) << c.left;
        // The link's target is never written.
        EXPECT_EQ(testbench::readFile(outside), "not to be written");
        // After success the temporary no longer exists, since it has become the group file. After
        // failure the directory is still there.
        EXPECT_EQ(std::filesystem::exists(tmp), c.result != 0) << c.left;
    }
}

// What stands at /etc/group in place of the file is refused with its reason
// and left as it is: never waited on (a FIFO without a writer), read
// without end (the zero device) or read past the bound.
// The group file is read whole, whatever its size: 5 MiB of groups before
// the role's line.
TEST_F(UserTest, CustomRoleGroupFileOfAnySizeIsReadWhole)
{
    std::string groups;
    // Lines are added until the text passes 5 MiB, and the role's line comes after all of them.
    for (int gid = 0; groups.size() <= (std::size_t{5} << 20); ++gid)
    {
        groups +=
            "group" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":\n";
    }
    writeGroup(groups + "CustomRole1:OemPrivileges=normal,diag\n");

    CustomroleProperty role{};
    std::strcpy(role.name, "CustomRole1");
    // One capture covers both the read and the rewrite, and neither may log anything.
    testbench::StderrCapture capture;
    getCustomroleProperty(&role);
    EXPECT_EQ(role.normal, 1u);
    EXPECT_EQ(role.diag, 1u);

    EXPECT_EQ(setCustomroleProperty("CustomRole1", "power"), 0);
    EXPECT_EQ(capture.text(), "");
    // EXPECT_TRUE reports a mismatch without printing both 5 MiB texts.
    EXPECT_TRUE(group() == groups + "CustomRole1:OemPrivileges=power\n");
}

TEST_F(UserTest, CustomRoleGroupFileThatIsNoFileIsRefused)
{
    // A row whose thing is false is a regular file and is skipped here.
    for (const auto& row : testbench::refusedFiles(std::size_t{4} << 20))
    {
        if (!row.thing)
        {
            continue; // a regular file: read whole, whatever its size
        }
        SCOPED_TRACE(row.name);
        testbench::placeRefusedFile(groupPath(), row, baseGroup);
        const auto kind = std::filesystem::symlink_status(groupPath()).type();
        // Both calls log the path and the refusal reason from the row first, then their own open
        // failure line.
        const std::string why =
            ": read " + groupPath() + " failed: " + row.reason + ".\n";

        testbench::StderrCapture setCapture;
        EXPECT_EQ(setCustomroleProperty("CustomRole1", "normal"), -2);
        EXPECT_EQ(setCapture.text(), "setCustomroleProperty" + why +
                                         "setCustomroleProperty: open file "
                                         "fail.\n");

        CustomroleProperty role{};
        std::strcpy(role.name, "CustomRole1");
        // The preset normal flag must be cleared by the refused read.
        role.normal = 1;
        testbench::StderrCapture getCapture;
        getCustomroleProperty(&role);
        EXPECT_EQ(getCapture.text(),
                  "getCustomroleProperty" + why +
                      "getCustomroleProperty: open file failed.\n");
        EXPECT_EQ(role.normal, 0u);

        // symlink_status checks that the thing placed at the group path, even a link, is still
        // there and of the same kind.
        EXPECT_EQ(std::filesystem::symlink_status(groupPath()).type(), kind);
        // No temporary is left beside the group file.
        EXPECT_EQ(etcEntries(),
                  std::vector<std::string>({".pwd.lock", "group"}));
    }
}

} // namespace
