// fwstatetool as a process: the version store under a temporary root, the
// updaters and the settings service as platform stand-ins on a private bus.
#include "store_support.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <platform/standin.hpp>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/child.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

using nlohmann::json;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// These are the two services the tool picks between. The firmware names BMC and Host go to
// bmcUpdater and every other name to fwUpdater, as onBmcUpdater decides.
constexpr const char* bmcUpdater = "xyz.openbmc_project.Software.BMC.Updater";
constexpr const char* fwUpdater = "xyz.openbmc_project.Firmware.Updater";
// Every publish is a Set call on this standard properties interface, and the tests filter recorded
// calls by it.
constexpr const char* properties = "org.freedesktop.DBus.Properties";
// These are the first and last lines of printUsage's text, matched verbatim to tell that usage was
// printed. They must follow any change to usage.cpp.
constexpr const char* usageStart = "Para1: 可使用set / get / del\n";
constexpr const char* usageEnd =
    "        Para5: 版本信息序号. 0 ~ n-1, 65535表示删除所有\n";

class FwStateTool : public testbench::BusTest
{
protected:
    platform::Standin standin{
        {.files = {platform::serviceFile("settings"),
                   platform::serviceFile("bmc-updater"),
                   platform::serviceFile("firmware-updater")}}};

    testbench::ToolRun tool(std::vector<std::string> args)
    {
        // The built binary becomes argv[0], so the given words arrive as argv[1] onward, which run
        // treats as Para1 onward.
        args.insert(args.begin(),
                    testbench::built("tools/fwupdate/fwstatetool/fwstatetool"));
        return testbench::runTool(std::move(args));
    }
    fwstate_test::Section storeSection(const std::string& firmware) const
    {
        return fwstate_test::readSection(
            root.at("/usr/share/firmware/version.json"), firmware);
    }
    // Returns only the Set calls that reached one service. Tests compare this with the total count
    // to show that no other service was called as well.
    std::vector<platform::Call> sets(const std::string& service)
    {
        return standin.callsTo(service, properties, "Set");
    }
};

TEST_F(FwStateTool, UsageAndStatusForUnknownOrMissingWords)
{
    // An unknown command word prints usage and ends with 0. A missing word or an unknown
    // subcommand ends with -1, which shows as 255 because an exit status keeps only the low 8
    // bits. Words are matched case-sensitively as std::map keys, so SET counts as unknown.
    struct Case
    {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 255},
        {{"set"}, 255},
        {{"put", "version"}, 0},
        {{"SET", "version"}, 0},
        {{"set", "versions"}, 255},
        {{"del", "option"}, 255},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = tool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.out, StartsWith(usageStart));
        EXPECT_THAT(run.out, EndsWith(usageEnd));
    }
    // No case touched the store or any service, because usage is printed before any FwManager is
    // built.
    EXPECT_FALSE(fs::exists(root.at("/usr/share/firmware/version.json")));
    EXPECT_TRUE(standin.calls(properties, "Set").empty());
}

TEST_F(FwStateTool, SetVersionStoresCountAndRecord)
{
    // Count 2 with sequence 1: saveVersionCount writes Active_count as "2" and saveVersion writes
    // Active_1, and no Active_0 is made.
    auto run = tool({"set", "version", "PSU", "Active", "2", "1", "1.02"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(storeSection("PSU"),
                UnorderedElementsAre(Pair("Active_count", "2"),
                                     Pair("Active_1", "1.02")));

    // Reading it back prints the record without a line end.
    run = tool({"get", "version", "PSU", "Active", "1"});
    EXPECT_EQ(run.status, 0);
    // get version prints through "%s" with no line end, so out is exactly the record.
    EXPECT_EQ(run.out, "1.02");
    run = tool({"get", "version", "PSU", "Active", "0"});
    EXPECT_EQ(run.status, 0);
    // A sequence with no record prints the empty text and still ends with 0.
    EXPECT_EQ(run.out, "");
}

TEST_F(FwStateTool, AVersionThatIsNotUtf8KeepsTheStoreJson)
{
    // The last two bytes are not valid UTF-8, yet the store must stay parseable JSON.
    auto run =
        tool({"set", "version", "PSU", "Active", "1", "0", "1.0\xff\xfe"});
    EXPECT_EQ(run.status, 0) << run.err;
    json store;
    ASSERT_NO_THROW(store = json::parse(testbench::readFile(
                        root.at("/usr/share/firmware/version.json"))));
    // Each invalid byte was stored as a question mark, and get version prints that text back
    // unchanged.
    EXPECT_EQ(store["PSU"]["Active_0"], "1.0??");
    run = tool({"get", "version", "PSU", "Active", "0"});
    EXPECT_EQ(run.out, "1.0??");
}

TEST_F(FwStateTool, TooFewOrBadArgumentsChangeNothing)
{
    // The first six cases give fewer arguments than their handler's count check needs. The rest
    // fail parseDecimal: a word, an empty text, 4294967297 (above INT_MAX, refused rather than
    // wrapped), a lone sign, and "all".
    const std::vector<std::vector<std::string>> cases = {
        {"set", "version", "PSU", "Active", "2", "1"},
        {"set", "update_state", "PSU"},
        {"set", "save", "PSU"},
        {"set", "dbus_progress", "BMC", "bmc_active"},
        {"set", "dbus_version", "PSU", "PSU0"},
        {"del", "version", "PSU", "Active"},
        // Numbers that are no decimal integers.
        {"set", "version", "PSU", "Active", "two", "1", "1.02"},
        {"set", "version", "PSU", "Active", "2", "", "1.02"},
        {"set", "version", "PSU", "Active", "4294967297", "1", "1.02"},
        {"set", "dbus_progress", "PSU", "PSU0", "-"},
        {"del", "version", "PSU", "Active", "all"},
    };
    for (const auto& args : cases)
    {
        SCOPED_TRACE(testing::PrintToString(args));
        auto run = tool(args);
        EXPECT_EQ(run.status, 255) << run.out;
    }
    // Counts and numbers are checked before FwManager is built, so no store file and no Set call
    // come from a refused command.
    EXPECT_FALSE(fs::exists(root.at("/usr/share/firmware/version.json")));
    EXPECT_TRUE(standin.calls(properties, "Set").empty());
}

TEST_F(FwStateTool, NumbersTakeTheLeadingDecimalPart)
{
    // "  +3x" parses to 3, because white space and the sign are skipped and x ends the number.
    // "-0" parses to 0. So the record lands in Update_0 with a count of 3.
    auto run = tool({"set", "version", "CPLD", "Update", "  +3x", "-0", "v1"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(storeSection("CPLD"),
                UnorderedElementsAre(Pair("Update_count", "3"),
                                     Pair("Update_0", "v1")));
}

TEST_F(FwStateTool, UpdateStateAndDeletion)
{
    ASSERT_EQ(tool({"set", "update_state", "CPLD", "Staged"}).status, 0);
    for (const char* seq : {"0", "1", "2"})
    {
        ASSERT_EQ(tool({"set", "version", "CPLD", "Active", "3", seq,
                        std::string("v") + seq})
                      .status,
                  0);
    }
    ASSERT_EQ(tool({"set", "version", "CPLD", "Update", "1", "0", "u0"}).status,
              0);

    // Deleting sequence 1 removes only Active_1; Active_0 and Active_2 stay.
    EXPECT_EQ(tool({"del", "version", "CPLD", "Active", "1"}).status, 0);
    EXPECT_THAT(storeSection("CPLD"), Not(Contains(Key("Active_1"))));

    // 65535 removes every Active record, Active_count included, and leaves update_state and the
    // Update records as they were.
    EXPECT_EQ(tool({"del", "version", "CPLD", "Active", "65535"}).status, 0);
    EXPECT_THAT(storeSection("CPLD"),
                UnorderedElementsAre(Pair("update_state", "Staged"),
                                     Pair("Update_count", "1"),
                                     Pair("Update_0", "u0")));
}

// A store that cannot be locked or loaded keeps nothing of the command,
// which ends with 255 to say so.
TEST_F(FwStateTool, StoreCommandsThatCouldNotStoreEndWith255)
{
    const std::string store = root.at("/usr/share/firmware/version.json");
    const std::string lock = root.at("/run/lock/firmware/version.lock");
    // A directory where the lock file or the store belongs makes the library fail to lock or to
    // load. Each command must then end with 255 and leave no regular store file.
    const std::pair<const char*, std::string> folders[] = {
        {"a folder at the lock file", lock},
        {"a folder at the store", store},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"set", "version", "PSU", "Active", "1", "0", "1.0"},
        {"set", "update_state", "PSU", "Active"},
        {"del", "version", "PSU", "Active", "0"},
        {"del", "version", "PSU", "Active", "65535"},
    };
    for (const auto& [what, folder] : folders)
    {
        // Both paths are cleared before each pass, so only one of them is blocked at a time.
        fs::remove_all(store);
        fs::remove_all(lock);
        fs::create_directories(folder);
        for (const auto& args : commands)
        {
            SCOPED_TRACE(what + (": " + testing::PrintToString(args)));
            auto run = tool(args);
            EXPECT_EQ(run.status, 255) << run.err;
            // This checks is_regular_file rather than exists, because in the second pass the store
            // path is the blocking directory itself.
            EXPECT_FALSE(fs::is_regular_file(store));
        }
    }
}

// Where /run/lock is world-writable, another user may make the lock folder
// first and hold the lock in it for good: the tool refuses the folder with
// its line and ends, where it waited without end.
TEST_F(FwStateTool, ALockFolderAnotherUserMadeFirstIsRefused)
{
    // Running a child as otherUser needs root; without it the test is skipped.
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // The root is made traversable (0755) and /run/lock world-writable with the sticky bit
    // (01777), so the other user can create the lock folder first.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.at("/run/lock").c_str(), 01777), 0);
    const std::string lock = root.at("/run/lock/firmware/version.lock");

    testbench::SyslogCapture syslog(testbench::Scope::children);
    testbench::ToolRun run;
    {
        // The tool runs while held is in scope, so the other user's lock is in place for the whole
        // run.
        const testbench::LockHeldByUser held(testbench::otherUser, lock);
        ASSERT_TRUE(held.held());
        // syslog.env() is passed to the child so that the library's log line lands in the capture.
        run = testbench::runTool(
            {testbench::built("tools/fwupdate/fwstatetool/fwstatetool"), "set",
             "version", "PSU", "Active", "1", "0", "1.0"},
            syslog.env());
    }
    EXPECT_EQ(run.status, 255) << run.err;
    // The library's log line is matched as it is written, path and flag value included.
    EXPECT_THAT(syslog.text(),
                HasSubstr("Unable to open lock file " + lock +
                          " with flag 0x42. Owned by another user in a "
                          "world-writable folder"));
    EXPECT_FALSE(fs::exists(root.at("/usr/share/firmware/version.json")));
}

TEST_F(FwStateTool, ProgressGoesToTheUpdaterOfTheFirmware)
{
    // Each object path is this prefix followed by the Id argument.
    const std::string sw = "/xyz/openbmc_project/software/";
    struct Case
    {
        std::vector<std::string> args;
        const char* service;
        std::string path;
        // This is the value the updater should receive after the handler narrows the argument to
        // uint8_t.
        int progress;
    } cases[] = {
        {{"set", "progress", "BMC", "bmc_active", "50"},
         bmcUpdater,
         sw + "bmc_active",
         50},
        {{"set", "dbus_progress", "BMC", "bmc_active", "50"},
         bmcUpdater,
         sw + "bmc_active",
         50},
        {{"set", "dbus_progress", "Host", "bios_active", "60", "text"},
         bmcUpdater,
         sw + "bios_active",
         60},
        {{"set", "dbus_progress", "BIOS", "cpld_active", "70"},
         fwUpdater,
         sw + "cpld_active",
         70},
        // Cut to the low 8 bits.
        {{"set", "dbus_progress", "PSU", "PSU0", "300"},
         fwUpdater,
         sw + "PSU0",
         44},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        standin.clearCalls();
        auto run = tool(c.args);
        EXPECT_EQ(run.status, 0) << run.out;
        // One Set in total, and it reached the expected service: BMC and Host go to bmcUpdater,
        // every other name to fwUpdater. The plain progress word maps to the same handler as
        // dbus_progress.
        auto recorded = sets(c.service);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(standin.calls(properties, "Set").size(), 1u);
        EXPECT_EQ(recorded[0].path, c.path);
        // The signature "y" is the D-Bus byte type, which matches the low 8 bits kept by
        // setProgress. For example, 300 & 0xff = 300 - 256 = 44.
        EXPECT_EQ(
            recorded[0].args,
            json::array({"xyz.openbmc_project.Software.ActivationProgress",
                         "Progress",
                         {{"sig", "y"}, {"value", c.progress}}}));
    }
}

TEST_F(FwStateTool, PublishesAndReadsVersionDateAndName)
{
    const char* versionIface = "xyz.openbmc_project.Software.Version";
    struct Case
    {
        std::vector<std::string> args;
        const char* service;
        const char* property;
        std::string value;
    } cases[] = {
        {{"set", "dbus_version", "PSU", "PSU1", "0x15"},
         fwUpdater,
         "Version",
         "0x15"},
        {{"set", "dbus_release_date", "PSU", "PSU1", "2026-12-14"},
         fwUpdater,
         "ReleaseDate",
         "2026-12-14"},
        {{"set", "dbus_name", "PSU", "PSU1", "psu-fw"},
         fwUpdater,
         "Subname",
         "psu-fw"},
        {{"set", "dbus_version", "BMC", "bmc_active", "2.12"},
         bmcUpdater,
         "Version",
         "2.12"},
        {{"set", "dbus_name", "BMC", "bmc_active", "main"},
         bmcUpdater,
         "Subname",
         "main"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        standin.clearCalls();
        auto run = tool(c.args);
        EXPECT_EQ(run.status, 0) << run.out;
        auto recorded = sets(c.service);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].path,
                  "/xyz/openbmc_project/software/" + c.args[3]);
        // The signature "s" marks a string. The property is Version, ReleaseDate or Subname,
        // depending on the subcommand.
        EXPECT_EQ(recorded[0].args,
                  json::array({versionIface,
                               c.property,
                               {{"sig", "s"}, {"value", c.value}}}));
    }

    // get dbus_version reads back from the same updater that the firmware name selected when the
    // value was published.
    auto run = tool({"get", "dbus_version", "PSU", "PSU1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "0x15");
    run = tool({"get", "dbus_version", "BMC", "bmc_active"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "2.12");
}

TEST_F(FwStateTool, FailuresOfThePublishersAndReaders)
{
    // A setter the updater refuses ends with 255; a failed read prints
    // nothing and ends with 0.
    standin.setReply(fwUpdater, "/xyz/openbmc_project/software/PSU9",
                     properties, "Set",
                     {{"error",
                       {{"name", "org.freedesktop.DBus.Error.AccessDenied"},
                        {"message", "no"}}}});
    auto run = tool({"set", "dbus_version", "PSU", "PSU9", "1.0"});
    EXPECT_EQ(run.status, 255);
    // getDbusVersion returns 0 whatever the read gives and prints only when the read succeeds, so
    // a missing object prints nothing.
    run = tool({"get", "dbus_version", "PSU", "nothing"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, Not(HasSubstr("1.0")));
}

TEST_F(FwStateTool, GetOptionPrintsTheRequestedOption)
{
    // readOption reads RequestedOption from the settings object named after the firmware, and the
    // tool prints it with no line end.
    standin.setProperty("xyz.openbmc_project.Settings",
                        "/xyz/openbmc_project/software/update_option/PSU",
                        "xyz.openbmc_project.Software.UpdateOption",
                        "RequestedOption", "Keep");
    auto run = tool({"get", "option", "PSU"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Keep");

    // No option object for the name: nothing printed, status 0.
    run = tool({"get", "option", "NOSUCH"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, Not(HasSubstr("Keep")));
}

TEST_F(FwStateTool, PrintedTextsHaveTheirControlCharactersEscaped)
{
    // A value from the settings service, the version store or an updater,
    // printed with a terminal escape and a line end in it.
    standin.setProperty("xyz.openbmc_project.Settings",
                        "/xyz/openbmc_project/software/update_option/PSU",
                        "xyz.openbmc_project.Software.UpdateOption",
                        "RequestedOption", "Keep\x1b[2J");
    // Each value is set through the tool first, then read back through each of the three print
    // paths.
    ASSERT_EQ(
        tool({"set", "version", "PSU", "Active", "1", "0", "1.0\x1b[2J\n"})
            .status,
        0);
    ASSERT_EQ(tool({"set", "dbus_version", "PSU", "PSU1", "0x15\r"}).status, 0);
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"get", "option", "PSU"}, "Keep\\x1b[2J"},
        {{"get", "version", "PSU", "Active", "0"}, "1.0\\x1b[2J\\n"},
        {{"get", "dbus_version", "PSU", "PSU1"}, "0x15\\r"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = tool(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }

    // An exception's text names a path under the root: a root whose name
    // holds an escape, and a store the library cannot look at (a loop of
    // links).
    testbench::TempDir area;
    // The root's own name holds ESC. The store is made a link to itself, so looking at it throws
    // an exception whose text names the path.
    const std::string odd = area.path() + "/root\x1b[2J";
    const std::string store = odd + "/usr/share/firmware/version.json";
    fs::create_directories(fs::path(store).parent_path());
    fs::create_symlink(store, store);
    // TARNEL_ROOT points the library at this root in place of the test's root.
    auto run = testbench::runTool(
        {testbench::built("tools/fwupdate/fwstatetool/fwstatetool"), "get",
         "version", "PSU", "Active", "0"},
        {{"TARNEL_ROOT", odd}});
    // main catches the exception and returns -1, which shows as 255. Its message goes through
    // tarnel_print_text, so the escape appears in backslash form and no raw ESC reaches standard
    // error.
    EXPECT_EQ(run.status, 255);
    EXPECT_THAT(run.err,
                HasSubstr(area.path() + "/root\\x1b[2J/usr/share/firmware/"
                                        "version.json"));
    EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
}

TEST_F(FwStateTool, SaveMovesTheImageIntoTheVerifyingStage)
{
    testbench::TempDir area;
    const std::string source = area.path() + "/src";
    const std::string backup = area.path() + "/backup";
    // The configuration marks BMC as updateable and names the backup path. backupImage moves
    // src/firmware.tar into backup/BMC/verifying.
    testbench::writeFile(root.at("/etc/default/firmware/config.json"),
                         R"({"BMC": {"updateable": "yes",
                             "image_backup_path": ")" +
                             backup + R"("}})");
    testbench::writeFile(source + "/firmware.tar", "image bytes");

    auto run = tool({"set", "save", "BMC", source});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(testbench::readFile(backup + "/BMC/verifying/firmware.tar"),
              "image bytes");
    // The library's second argument is the version text of the stage.
    EXPECT_EQ(testbench::readFile(backup + "/BMC/verifying/version"), "123");
    // The image was moved, not copied: the source file is gone.
    EXPECT_FALSE(fs::exists(source + "/firmware.tar"));

    // A missing source directory changes nothing and still ends with 0.
    run = tool({"set", "save", "BMC", area.path() + "/nowhere"});
    // isSavableImage lets a failed stat pass, the library then changes nothing, and the status is
    // still 0. The earlier stage stays in place.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(testbench::readFile(backup + "/BMC/verifying/firmware.tar"),
              "image bytes");

    // A backup that could not be written ends with 255; the image stays.
    testbench::writeFile(source + "/firmware.tar", "new image");
    fs::remove_all(backup + "/BMC");
    // A regular file where the BMC stage folder belongs makes the backup fail with 255, and the
    // source image is kept.
    testbench::writeFile(backup + "/BMC", "a file where the stages go");
    run = tool({"set", "save", "BMC", source});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(testbench::readFile(source + "/firmware.tar"), "new image");
}

TEST_F(FwStateTool, SaveEndsWhereAFileIsNoRegularFile)
{
    testbench::TempDir area;
    const std::string source = area.path() + "/src";
    const std::string backup = area.path() + "/backup";
    const std::string image = source + "/firmware.tar";
    const std::string config = root.at("/etc/default/firmware/config.json");
    // This is the exact line isSavableImage prints before returning -1 without calling the
    // library.
    const std::string refused =
        "fwstatetool: " + image + " is not a regular file, nothing saved\n";
    using testbench::NotAFile;
    struct Case
    {
        std::string path;
        NotAFile kind;
        const char* what;
        int status;
        std::string says; // on standard error
    } cases[] = {
        // In the image's place: refused with a message before the library
        // is asked.
        {image, NotAFile::directory, "a directory", 255, refused},
        {image, NotAFile::fifo, "a FIFO", 255, refused},
        {image, NotAFile::zeroDevice, "a link to /dev/zero", 255, refused},
        // In the configuration's place: no backup location, the image
        // stays where it is (logged by the library, the status is 0).
        {config, NotAFile::directory, "a directory", 0, ""},
        {config, NotAFile::fifo, "a FIFO", 0, ""},
        {config, NotAFile::zeroDevice, "a link to /dev/zero", 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path + " as " + c.what);
        fs::remove_all(source);
        fs::remove_all(backup);
        fs::remove_all(config);
        testbench::writeFile(config, R"({"BMC": {"updateable": "yes",
                                 "image_backup_path": ")" +
                                         backup + R"("}})");
        testbench::writeFile(image, "image bytes");
        // A valid configuration and image are written first, then c.path is swapped for something
        // that is not a regular file. So each case spoils only one path.
        fs::remove_all(c.path);
        testbench::makeNotAFile(c.path, c.kind);

        auto run = tool({"set", "save", "BMC", source});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.says);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(backup + "/BMC/verifying"));
        // symlink_status counts the image as present even when it is a link to /dev/zero, a link
        // that exists would follow.
        EXPECT_TRUE(fs::exists(fs::symlink_status(image)));
    }
}

} // namespace
