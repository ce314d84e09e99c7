// The per-firmware configuration /etc/default/firmware/config.json.
#include "fwstate/fw_manager.hpp"
#include "not_a_file_cases.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tarnel/logging.hpp>
#include <testbench/capture.hpp>
#include <testbench/journal_capture.hpp>
#include <testbench/testbench.hpp>

namespace
{

using namespace phosphor::software::updater;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

class ConfigurationTest : public testbench::BusTest
{
protected:
    std::string configPath() const
    {
        // The fixture's root maps this absolute path into the test's own tree, so each test writes
        // its own configuration without touching the real /etc.
        return root.at("/etc/default/firmware/config.json");
    }
    void writeConfig(const std::string& text)
    {
        // The file is written anew before each FwManager is built. The tests below rely on the
        // configuration being read by the FwManager built after the write, or by a later isConfig
        // call on one that never loaded a file.
        testbench::writeFile(configPath(), text);
    }
};

TEST_F(ConfigurationTest, ConfiguredSectionReadsEveryItem)
{
    // Every item in one section. Lists are comma-separated strings that the getters split into
    // vectors, so "/a,/b,/c" becomes three entries.
    writeConfig(R"({"BMC": {
        "updateable": "yes",
        "work_mode": "dual",
        "image_backup_path": "/backup",
        "get_version_proc": "gv",
        "image_check_proc": "ic",
        "update_proc": "up",
        "active_proc": "ac",
        "power_up_proc": "pu",
        "power_down_proc": "pd",
        "image_backup_mount": "/a,/b,/c",
        "image_list": "image-bmc,image-u-boot",
        "options": "Keep,Clear",
        "apply_time_options": "Immediate,OnReset"}})");
    // The constructor's name selects the section, here "BMC".
    FwManager fw("BMC");
    EXPECT_TRUE(fw.isConfig());
    EXPECT_TRUE(fw.getUpdateable());
    EXPECT_EQ(fw.getWorkMode(), "dual");
    EXPECT_EQ(fw.getProcGetVersion(), "gv");
    EXPECT_EQ(fw.getProcImageCheck(), "ic");
    EXPECT_EQ(fw.getProcUpdate(), "up");
    EXPECT_EQ(fw.getProcActive(), "ac");
    EXPECT_EQ(fw.getProcPowerUp(), "pu");
    EXPECT_EQ(fw.getProcPowerDown(), "pd");
    EXPECT_THAT(fw.getImageBackupMount(), ElementsAre("/a", "/b", "/c"));
    EXPECT_THAT(fw.getImageList(), ElementsAre("image-bmc", "image-u-boot"));
    EXPECT_THAT(fw.getOptions(), ElementsAre("Keep", "Clear"));
    EXPECT_THAT(fw.getApplyTimeOptions(), ElementsAre("Immediate", "OnReset"));
    // Three mount paths: usable without any test.
    EXPECT_EQ(fw.getBackupImagePath(), "/backup");
}

// A section with updateable "no" still counts as configured. Items left out read as defaults.
TEST_F(ConfigurationTest, NotUpdateableIsStillConfiguredWithDefaults)
{
    // Section and item names match regardless of letter case.
    writeConfig(R"({"psu": {"UPDATEABLE": "no", "work_mode": "single"}})");
    FwManager fw("PSU");
    EXPECT_TRUE(fw.isConfig());
    EXPECT_FALSE(fw.getUpdateable());
    EXPECT_EQ(fw.getWorkMode(), "single");
    // An absent list item splits like an empty string, so it gives one empty element, not an empty
    // vector. This matches processDotString("") in identity_test.
    EXPECT_THAT(fw.getImageList(), ElementsAre(""));
    EXPECT_THAT(fw.getOptions(), ElementsAre(""));
    EXPECT_THAT(fw.getImageBackupMount(), ElementsAre(""));
    // Unlike the other lists, an absent apply_time_options falls back to the single value
    // OnStartUpdateRequest once the section is configured.
    EXPECT_THAT(fw.getApplyTimeOptions(), ElementsAre("OnStartUpdateRequest"));
}

TEST_F(ConfigurationTest, UnconfiguredSectionKeepsEverythingEmpty)
{
    // Four ways the Host section fails to count as configured: it is absent, it has no updateable
    // item, the item is empty, or the item is a number rather than a string.
    const char* configs[] = {
        R"({"BMC": {"updateable": "yes"}})",                 // no section
        R"({"Host": {"work_mode": "x"}})",                   // no flag
        R"({"Host": {"updateable": "", "work_mode": "x"}})", // empty flag
        R"({"Host": {"updateable": 1}})",                    // not a text
    };
    for (const char* config : configs)
    {
        SCOPED_TRACE(config);
        writeConfig(config);
        FwManager fw("Host");
        // The flag in the table's first case is "yes", but it sits under "BMC". Only the section
        // named at construction counts.
        EXPECT_FALSE(fw.isConfig());
        EXPECT_FALSE(fw.getUpdateable());
        EXPECT_EQ(fw.getWorkMode(), "");
        // An unconfigured firmware gets an empty apply-time list, not the configured default
        // checked in the previous test.
        EXPECT_THAT(fw.getApplyTimeOptions(), IsEmpty());
        // The mount status reads true here even though no mount paths are set.
        EXPECT_TRUE(fw.getImageBackupMountStatus());
    }
}

TEST_F(ConfigurationTest, ValueOf256BytesCountsAsMissing)
{
    // 255 characters are accepted and 256 are dropped. The cut-off lies between these two lengths.
    const std::string fits(255, 'a');
    const std::string tooLong(256, 'b');
    writeConfig(R"({"BMC": {"updateable": "yes", "work_mode": ")" + fits +
                R"(", "update_proc": ")" + tooLong + R"("}})");
    // The syslog capture is opened before construction so it sees the message logged while the
    // configuration is read.
    testbench::SyslogCapture log(testbench::Scope::thisProcess);
    FwManager fw("BMC");
    EXPECT_EQ(fw.getWorkMode(), fits);
    // The over-long item reads as empty, as if it were absent. The neighbouring work_mode item is
    // still read.
    EXPECT_EQ(fw.getProcUpdate(), "");
    // Logged as the configuration files' reader logs it, section included.
    EXPECT_EQ(log.count("131 ["), 1) << log.text();
    EXPECT_THAT(log.text(), HasSubstr("] Item update_proc in section BMC value "
                                      "length(257) is too big!\n"));
}

TEST_F(ConfigurationTest, MountTestWithTwoPaths)
{
    testbench::TempDir present;
    const std::string missing = present.path() + "/missing";
    // Each write below keeps the same section and changes only image_backup_mount.
    const std::string base = R"({"BMC": {"updateable": "yes",
        "image_backup_path": "/backup", "image_backup_mount": ")";
    // The same existing directory is listed twice, so both paths exist. The status is true and the
    // backup path is returned.
    writeConfig(base + present.path() + "," + present.path() + R"("}})");
    {
        FwManager fw("BMC");
        EXPECT_TRUE(fw.getImageBackupMountStatus());
        EXPECT_EQ(fw.getBackupImagePath(), "/backup");
    }
    // With one of the two paths missing, the status turns false. getBackupImagePath then gives an
    // empty string instead of the configured "/backup".
    writeConfig(base + present.path() + "," + missing + R"("}})");
    {
        FwManager fw("BMC");
        EXPECT_FALSE(fw.getImageBackupMountStatus());
        EXPECT_EQ(fw.getBackupImagePath(), "");
    }
    // A single missing path still leaves the status true. The expectation is only set for the
    // two-path case.
    writeConfig(base + missing + R"("}})");
    {
        FwManager fw("BMC");
        EXPECT_TRUE(fw.getImageBackupMountStatus());
    }
}

TEST_F(ConfigurationTest, MissingFileIsRetriedAndNeverCreated)
{
    // No configuration file exists yet.
    FwManager fw("BMC");
    EXPECT_FALSE(fw.isConfig());
    EXPECT_THAT(fw.getApplyTimeOptions(), IsEmpty());
    // Failing to find the file does not create it.
    EXPECT_FALSE(fs::exists(configPath()));

    writeConfig(R"({"BMC": {"updateable": "yes"}})");
    // A failed load is retried on the next isConfig call, so the file written after construction
    // is picked up by the same object.
    EXPECT_TRUE(fw.isConfig());

    // Once loaded, later changes are not seen by the same object.
    fs::remove(configPath());
    EXPECT_TRUE(fw.isConfig());
    EXPECT_FALSE(fs::exists(configPath()));
}

TEST_F(ConfigurationTest, LoadingNeverRewritesTheFile)
{
    // The spacing and trailing blanks make any rewrite by a JSON serializer show up as a byte
    // difference.
    const std::string text = "{ \"BMC\" : { \"updateable\" : \"yes\" } }  ";
    writeConfig(text);
    ::chmod(configPath().c_str(), 0444);
    const auto before = fs::last_write_time(configPath());
    FwManager fw("BMC");
    EXPECT_TRUE(fw.isConfig());
    EXPECT_EQ(testbench::readFile(configPath()), text);
    EXPECT_EQ(fs::last_write_time(configPath()), before);
}

TEST_F(ConfigurationTest, UnparsableFileIsLoggedKeptAndNotConfigured)
{
    testbench::TempDir logs;
    const std::string capture = logs.path() + "/journal";
    ::setenv("TARNEL_JOURNAL_CAPTURE", capture.c_str(), 1);
    // The closing braces are missing, so parsing fails.
    const std::string text = "{\"BMC\": {\"updateable\": \"yes\"";
    writeConfig(text);
    {
        // The FwManager lives in its own block so it is destroyed before the capture variable is
        // cleared.
        FwManager fw("BMC");
        EXPECT_FALSE(fw.isConfig());
        EXPECT_THAT(fw.getApplyTimeOptions(), IsEmpty());
    }
    ::unsetenv("TARNEL_JOURNAL_CAPTURE");
    // The unparsable file is left in place, byte for byte.
    EXPECT_EQ(testbench::readFile(configPath()), text);
    const auto entries = tarnel::logging::readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("MESSAGE"),
              "Failed parsing firmware configuration " + configPath());
    // Priority 3 is the syslog error level, as in JournalCapture::errors.
    EXPECT_EQ(entries[0].at("PRIORITY"), "3");
}

TEST_F(ConfigurationTest, AFileOfAnySizeIsReadWhole)
{
    // The section comes after more than the 4 MiB an earlier reader
    // stopped at.
    const std::string padding((std::size_t{5} << 20), 'x');
    // The wanted BMC section comes after the large PSU section. It is found only if the whole file
    // is parsed.
    writeConfig(R"({"PSU": {"notes": ")" + padding +
                R"("}, "BMC": {"updateable": "yes", "work_mode": "dual"}})");
    FwManager fw("BMC");
    EXPECT_TRUE(fw.isConfig());
    EXPECT_EQ(fw.getWorkMode(), "dual");
}

TEST_F(ConfigurationTest, WhatIsNoRegularFileIsRefusedAndRetried)
{
    for (const auto& c : fwstate_test::notAFileCases)
    {
        // The device case reads as empty rather than being refused, so it is covered by the next
        // test.
        if (c.kind == testbench::NotAFile::zeroDevice)
        {
            continue; // a device: switched off (below)
        }
        SCOPED_TRACE(c.reason);
        // This clears whatever the previous iteration left, such as a directory or a FIFO.
        fs::remove_all(configPath());
        // The parent directories are created because remove_all removes only the final path
        // component and makeNotAFile needs the parent to exist.
        fs::create_directories(fs::path(configPath()).parent_path());
        testbench::makeNotAFile(configPath(), c.kind);
        // A new capture is opened in each iteration, after the setup, so errors() checks the
        // entries for the FwManager built next.
        testbench::JournalCapture journal{testbench::Scope::thisProcess};
        FwManager fw("BMC");
        EXPECT_FALSE(fw.isConfig());
        EXPECT_EQ(fw.getBackupImagePath(), "");
        const auto errors = journal.errors();
        ASSERT_FALSE(errors.empty());
        // The error entry carries the path as a separate PATH field, apart from the message text.
        EXPECT_EQ(errors[0].at("PATH"), configPath());
        EXPECT_THAT(errors[0].at("MESSAGE"),
                    HasSubstr("Unable to read firmware configuration " +
                              configPath() + ": " + c.reason));

        // Not loaded: a regular file put there later is read.
        fs::remove_all(configPath());
        writeConfig(R"({"BMC": {"updateable": "yes"}})");
        // A refused file counts as not loaded, so the retry finds the regular file written in its
        // place.
        EXPECT_TRUE(fw.isConfig());
    }
}

// A config.json linked to a character device is switched off: it reads as
// empty, so the firmware is not configured; it is loaded once, and nothing
// is logged.
TEST_F(ConfigurationTest, AFileLinkedToADeviceLeavesTheFirmwareUnconfigured)
{
    // /dev/null and /dev/zero are both character devices reached through a symlink, and both are
    // expected to read as empty.
    for (const char* device : {"/dev/null", "/dev/zero"})
    {
        SCOPED_TRACE(device);
        fs::remove_all(configPath());
        fs::create_directories(fs::path(configPath()).parent_path());
        fs::create_symlink(device, configPath());
        testbench::JournalCapture journal{testbench::Scope::thisProcess};
        testbench::SyslogCapture log(testbench::Scope::thisProcess);
        FwManager fw("BMC");
        EXPECT_FALSE(fw.isConfig());
        EXPECT_FALSE(fw.getUpdateable());
        EXPECT_THAT(fw.getApplyTimeOptions(), IsEmpty());
        // Neither the journal nor syslog gets an entry, unlike the refused cases in the previous
        // test.
        EXPECT_THAT(journal.errors(), IsEmpty());
        EXPECT_EQ(log.text(), "");

        // Loaded: a file put there later is not seen by this object.
        fs::remove(configPath());
        writeConfig(R"({"BMC": {"updateable": "yes"}})");
        // Unlike a refused file, an empty read counts as loaded, so this object keeps its
        // unconfigured state.
        EXPECT_FALSE(fw.isConfig());
        // A new FwManager reads the replacement file and is configured.
        EXPECT_TRUE(FwManager("BMC").isConfig());
    }
}

} // namespace
