// Publication to the settings service, both updaters and the host-state
// service, checked in the stand-ins' record log on a private bus.
#include "fwstate/fw_manager.hpp"
#include "odd_reply_server.hpp"
#include "store_support.hpp"
#include "testbench/journal_capture.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <platform/standin.hpp>
#include <tarnel/logging.hpp>
#include <testbench/testbench.hpp>

namespace
{

using namespace phosphor::software::updater;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Bus names of the four services started on the private bus, followed by the interfaces used in
// the checks.
constexpr const char* settings = "xyz.openbmc_project.Settings";
constexpr const char* bmcUpdater = "xyz.openbmc_project.Software.BMC.Updater";
constexpr const char* fwUpdater = "xyz.openbmc_project.Firmware.Updater";
constexpr const char* hostState = "xyz.openbmc_project.State.Host";
constexpr const char* properties = "org.freedesktop.DBus.Properties";
constexpr const char* versionIface = "xyz.openbmc_project.Software.Version";
constexpr const char* progressIface =
    "xyz.openbmc_project.Software.ActivationProgress";
constexpr const char* optionIface = "xyz.openbmc_project.Software.UpdateOption";

// The services are described by their service files. Each test reads its initial objects and
// properties from these.
platform::Descriptions allServices()
{
    return {.files = {platform::serviceFile("settings"),
                      platform::serviceFile("bmc-updater"),
                      platform::serviceFile("firmware-updater"),
                      platform::serviceFile("host-state")}};
}

using testbench::JournalCapture;

class PublicationTest : public testbench::BusTest
{
protected:
    // Members are initialised in declaration order, so the services are up before journal capture
    // begins and before any FwManager is built.
    platform::Standin standin{allServices()};
    JournalCapture journal{testbench::Scope::thisProcess};

    std::string releasePath() const
    {
        // Only Host bios_active setters touch the release file, as ReleaseFileFollowsTheActiveBios
        // shows.
        return root.at("/etc/bios-release");
    }
    // The Sets recorded by one service.
    std::vector<platform::Call> sets(const std::string& service)
    {
        // Only the Properties.Set calls received by the given service, in the order received.
        return standin.callsTo(service, properties, "Set");
    }
};

TEST_F(PublicationTest, EachSetterWritesItsProperty)
{
    FwManager fw("BMC");
    struct Case
    {
        std::string what;
        // Each call returns the setter's result. 0 is success and -1 is failure, as
        // FailedSetsAreLoggedAsMinusOne shows.
        std::function<int()> call;
        const char* service;
        std::string path;
        const char* interface;
        const char* property;
        json value;
    };
    const std::string sw = "/xyz/openbmc_project/software/";
    // BMC setters go to the BMC updater and firmware setters go to the firmware updater. Both use
    // /xyz/openbmc_project/software/<id> as the object path. The power calls go to the host-state
    // service's power button.
    const Case table[] = {
        {"bmc progress",
         [&] { return fw.setBmcUpdateProgress("bmc_active", 100, "ignored"); },
         bmcUpdater,
         sw + "bmc_active",
         progressIface,
         "Progress",
         {{"sig", "y"}, {"value", 100}}},
        {"bmc version",
         [&] { return fw.setBmcVersion("bmc_active", "2.11"); },
         bmcUpdater,
         sw + "bmc_active",
         versionIface,
         "Version",
         {{"sig", "s"}, {"value", "2.11"}}},
        {"bmc date",
         [&] { return fw.setBmcReleaseDate("bmc_active", "2026-12-14"); },
         bmcUpdater,
         sw + "bmc_active",
         versionIface,
         "ReleaseDate",
         {{"sig", "s"}, {"value", "2026-12-14"}}},
        {"bmc name",
         [&] { return fw.setBmcName("bmc_active", "main"); },
         bmcUpdater,
         sw + "bmc_active",
         versionIface,
         "Subname",
         {{"sig", "s"}, {"value", "main"}}},
        {"fw progress",
         [&] { return fw.setFirmwareUpdateProgress("PSU1", 42, ""); },
         fwUpdater,
         sw + "PSU1",
         progressIface,
         "Progress",
         {{"sig", "y"}, {"value", 42}}},
        {"fw version",
         [&] { return fw.setFirmwareVersion("PSU1", "0x15"); },
         fwUpdater,
         sw + "PSU1",
         versionIface,
         "Version",
         {{"sig", "s"}, {"value", "0x15"}}},
        {"fw date",
         [&] { return fw.setFirmwareReleaseDate("PSU1", "today"); },
         fwUpdater,
         sw + "PSU1",
         versionIface,
         "ReleaseDate",
         {{"sig", "s"}, {"value", "today"}}},
        {"fw name",
         [&] { return fw.setFirmwareName("PSU1", "psu-fw"); },
         fwUpdater,
         sw + "PSU1",
         versionIface,
         "Subname",
         {{"sig", "s"}, {"value", "psu-fw"}}},
        {"power off",
         [&] { return fw.disablePowerOp(); },
         hostState,
         "/xyz/openbmc_project/chassis/buttons/power",
         "xyz.openbmc_project.Chassis.Buttons",
         "ButtonMasked",
         {{"sig", "b"}, {"value", true}}},
        {"power on",
         [&] { return fw.enablePowerOp(); },
         hostState,
         "/xyz/openbmc_project/chassis/buttons/power",
         "xyz.openbmc_project.Chassis.Buttons",
         "ButtonMasked",
         {{"sig", "b"}, {"value", false}}},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.what);
        // Calls are cleared per case so each setter is judged by its own Sets alone.
        standin.clearCalls();
        EXPECT_EQ(c.call(), 0);
        const auto recorded = sets(c.service);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].path, c.path);
        // The signature ssv means interface, property name, then a variant whose own signature is
        // recorded as "sig".
        EXPECT_EQ(recorded[0].signature, "ssv");
        EXPECT_EQ(recorded[0].args,
                  json::array({c.interface, c.property, c.value}));
        // Exactly one Set is recorded across all services, so no setter writes anywhere else as a
        // side effect.
        EXPECT_EQ(standin.calls(properties, "Set").size(), 1u);
    }
    EXPECT_THAT(journal.errors(), IsEmpty());
    // A BMC FwManager leaves the release file uncreated even after the version, date and name
    // setters run.
    EXPECT_FALSE(fs::exists(releasePath()));
}

TEST_F(PublicationTest, GettersReadTheVersion)
{
    FwManager fw("BMC");
    std::string version = "before";
    // "2.10.0" comes from the BMC updater's service file, not from an earlier set.
    EXPECT_EQ(fw.getBmcVersion("bmc_active", version), 0);
    EXPECT_EQ(version, "2.10.0");
    EXPECT_EQ(fw.setFirmwareVersion("PSU0", "1.7"), 0);
    // A set followed by a get returns the value just published.
    EXPECT_EQ(fw.getFirmwareVersion("PSU0", version), 0);
    EXPECT_EQ(version, "1.7");

    // A value of another type reads as empty.
    standin.setProperty(fwUpdater, "/xyz/openbmc_project/software/odd",
                        versionIface, "Version", {{"sig", "u"}, {"value", 7}});
    // A type mismatch still returns 0, with the version emptied.
    EXPECT_EQ(fw.getFirmwareVersion("odd", version), 0);
    EXPECT_EQ(version, "");

    // No such object: -1 and the argument as it was.
    version = "kept";
    // A missing object gives -1, leaves the argument unchanged, and logs exactly one error that
    // names the id.
    EXPECT_EQ(fw.getBmcVersion("nothing", version), -1);
    EXPECT_EQ(version, "kept");
    auto errors = journal.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0]["MESSAGE"],
                HasSubstr("Get nothing version failed: "));
    EXPECT_EQ(errors[0]["NAME"], "nothing");
}

TEST_F(PublicationTest, FailedSetsAreLoggedAsMinusOne)
{
    FwManager fw("PSU");
    // Neither object exists on its updater, so both sets fail and each logs one error, in call
    // order.
    EXPECT_EQ(fw.setFirmwareVersion("PSU9", "1"), -1);
    EXPECT_EQ(fw.setBmcUpdateProgress("missing", 1, ""), -1);
    auto errors = journal.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0]["MESSAGE"], HasSubstr("Set PSU9 version failed: "));
    EXPECT_THAT(errors[0]["ERROR"], HasSubstr("UnknownObject"));
    EXPECT_THAT(errors[1]["MESSAGE"],
                HasSubstr("Set missing progress failed: "));
}

TEST_F(PublicationTest, UpdateOptionsOfHostLiveUnderBios)
{
    FwManager host("Host");
    // Host publishes under update_option/BIOS, not update_option/Host.
    EXPECT_EQ(host.initUpdateOption({"Keep", "Clear"}), 0);
    FwManager bmc("BMC");
    EXPECT_EQ(bmc.initUpdateOption({}), 0);

    const auto recorded = sets(settings);
    // Each initUpdateOption sends two Sets: AvailableOptions and then RequestedOption reset to "".
    // Two FwManagers therefore give four Sets. The fourth Set, BMC's RequestedOption, is not
    // inspected.
    ASSERT_EQ(recorded.size(), 4u);
    const std::string base = "/xyz/openbmc_project/software/update_option/";
    EXPECT_EQ(recorded[0].path, base + "BIOS");
    EXPECT_EQ(recorded[0].args,
              json::array({optionIface,
                           "AvailableOptions",
                           {{"sig", "as"}, {"value", {"Keep", "Clear"}}}}));
    EXPECT_EQ(recorded[1].path, base + "BIOS");
    EXPECT_EQ(recorded[1].args, json::array({optionIface,
                                             "RequestedOption",
                                             {{"sig", "s"}, {"value", ""}}}));
    EXPECT_EQ(recorded[2].path, base + "BMC");
    EXPECT_EQ(recorded[2].args,
              json::array({optionIface,
                           "AvailableOptions",
                           {{"sig", "as"}, {"value", json::array()}}}));

    // Changing BIOS's requested option affects only the Host reader. BMC's option stays at the ""
    // that its init wrote.
    standin.setProperty(settings, base + "BIOS", optionIface, "RequestedOption",
                        "Clear");
    EXPECT_EQ(host.readOption(), "Clear");
    EXPECT_EQ(bmc.readOption(), "");
    EXPECT_THAT(journal.errors(), IsEmpty());
}

TEST_F(PublicationTest, UpdateOptionFailures)
{
    // GPU has no version purpose, yet it is still used as the path segment update_option/GPU.
    FwManager gpu("GPU");
    EXPECT_EQ(gpu.initUpdateOption({"Keep"}), -1);
    EXPECT_EQ(gpu.readOption(), "");
    auto errors = journal.errors();
    // Three errors in order: one logged at construction, one from init, and one from read.
    ASSERT_EQ(errors.size(), 3u);
    // "GPU" is no version purpose: logged once, at construction.
    EXPECT_EQ(errors[0]["MESSAGE"],
              "Failed get version purpose from name GPU!");
    EXPECT_THAT(errors[1]["MESSAGE"],
                HasSubstr("Init GPU available options failed: "));
    EXPECT_EQ(errors[1]["PURPOSE"], "GPU");
    EXPECT_THAT(errors[2]["MESSAGE"],
                HasSubstr("Read GPU requested option failed: "));
    // Only the first of the two Sets was tried.
    EXPECT_EQ(sets(settings).size(), 1u);

    // A requested option of another type reads as empty, without an error.
    standin.setProperty(
        settings, "/xyz/openbmc_project/software/update_option/GPU",
        optionIface, "RequestedOption", {{"sig", "u"}, {"value", 3}});
    EXPECT_EQ(gpu.readOption(), "");
    EXPECT_EQ(journal.errors().size(), 3u);
}

TEST_F(PublicationTest, ReleaseFileFollowsTheActiveBios)
{
    // OTHER is neither written nor removed by the setters, and it keeps its place.
    testbench::writeFile(releasePath(),
                         "BUILD_DATE=\"old\"\nNAME=\"bios\"\nOTHER=\"x\"\n");
    FwManager fw("Host");
    EXPECT_EQ(fw.setBmcVersion("bios_active", "2.0"), 0);
    EXPECT_EQ(fw.setBmcReleaseDate("bios_active", "2026-12-14"), 0);
    EXPECT_EQ(fw.setBmcName("bios_active", "bios-b"), 0);
    // Existing keys are replaced in place and VERSION_ID, which was absent, is appended at the
    // end.
    EXPECT_EQ(testbench::readFile(releasePath()),
              "BUILD_DATE=\"2026-12-14\"\nNAME=\"bios-b\"\nOTHER=\"x\"\n"
              "VERSION_ID=\"2.0\"\n");

    // Other ids and the firmware updater leave the file alone.
    const auto before = testbench::readFile(releasePath());
    // bmc_active is not the active BIOS, so the file is not touched.
    EXPECT_EQ(fw.setBmcVersion("bmc_active", "9.9"), 0);
    // This gives the firmware updater a bios_active object so the next Set succeeds. The check
    // then shows that success from that updater still leaves the file alone.
    standin.setProperty(fwUpdater, "/xyz/openbmc_project/software/bios_active",
                        versionIface, "Version", {{"sig", "s"}, {"value", ""}});
    EXPECT_EQ(fw.setFirmwareVersion("bios_active", "9.9"), 0);
    EXPECT_EQ(testbench::readFile(releasePath()), before);

    // A release file that cannot take the value, or cannot be replaced:
    // the property is published, the file stays as it was, the failure is
    // logged and the setter succeeds.
    struct Case
    {
        const char* what;
        std::function<int()> set;
        // The release-file key that the case's setter would write.
        const char* key;
    } cases[] = {
        {"a value the file cannot hold",
         [&] { return fw.setBmcName("bios_active", "a\"b"); }, "NAME"},
        {"a folder in the file's place",
         [&] {
             fs::remove(releasePath());
             // With a directory in place of the file, the file cannot be replaced.
             fs::create_directory(releasePath());
             return fw.setBmcVersion("bios_active", "3.0");
         },
         "VERSION_ID"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        standin.clearCalls();
        const auto errorsBefore = journal.errors().size();
        EXPECT_EQ(c.set(), 0);
        // The property is still published to the BMC updater even though the file update fails.
        EXPECT_EQ(sets(bmcUpdater).size(), 1u);
        // In the directory case there is no file to compare.
        if (fs::is_regular_file(releasePath()))
        {
            EXPECT_EQ(testbench::readFile(releasePath()), before);
        }
        const auto errors = journal.errors();
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        // The message is prefixed with the firmware name and names the key and the path.
        EXPECT_EQ(errors.back().at("MESSAGE"), std::string("Host: Update ") +
                                                   c.key + " in " +
                                                   releasePath() + " failed");
    }
    // The failed replacement leaves the directory where it was.
    EXPECT_TRUE(fs::is_directory(releasePath()));
}

TEST(PublicationFailure, FailedSetLeavesTheReleaseFile)
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    // This marks bios_active's ReleaseDate as read-only so the Set is refused.
    json readOnlyDate = {
        {"service", bmcUpdater},
        {"objects",
         {{"/xyz/openbmc_project/software/bios_active",
           {{versionIface,
             {{"properties",
               {{"ReleaseDate",
                 {{"sig", "s"}, {"value", ""}, {"readOnly", true}}}}}}}}}}}};
    platform::Standin standin({.files = {platform::serviceFile("bmc-updater")},
                               .inlined = {readOnlyDate}});
    const std::string release = root.at("/etc/bios-release");
    testbench::writeFile(release, "BUILD_DATE=\"old\"\n");
    FwManager fw("Host");
    // When the publish fails, the release file is not written, so the bus Set comes before the
    // file update.
    EXPECT_EQ(fw.setBmcReleaseDate("bios_active", "new"), -1);
    EXPECT_EQ(testbench::readFile(release), "BUILD_DATE=\"old\"\n");
}

TEST_F(PublicationTest, PowerButtonEndsUnmasked)
{
    FwManager fw("Host");
    EXPECT_EQ(fw.disablePowerOp(), 0);
    EXPECT_EQ(fw.enablePowerOp(), 0);
    const auto recorded = sets(hostState);
    ASSERT_EQ(recorded.size(), 2u);
    // Disable then enable leaves the second recorded Set with ButtonMasked false.
    EXPECT_EQ(recorded[1].args.at(2), json({{"sig", "b"}, {"value", false}}));
}

TEST_F(PublicationTest, StagedHostImageIsDeletedWithItsRecords)
{
    FwManager host("Host");
    // Both the count and an entry are stored so deleteVersion has records to remove.
    host.saveVersionCount("Staged", 1);
    host.saveVersion("Staged", 0, "3.0");
    // With Host, Staged and the 65535 argument, a Delete goes to the BMC updater at bios_staged
    // and the stored records are erased.
    EXPECT_EQ(host.deleteVersion("Staged", 65535), 0);
    auto deletes = standin.calls("xyz.openbmc_project.Object.Delete", "Delete");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].service, bmcUpdater);
    EXPECT_EQ(deletes[0].path, "/xyz/openbmc_project/software/bios_staged");
    EXPECT_EQ(host.getVersion("Staged", 0), "");

    // Not for another firmware, another state or one record.
    FwManager bmc("BMC");
    // The other combinations, a BMC firmware, the Active state, or index 0, return 0 without any
    // Delete call.
    EXPECT_EQ(bmc.deleteVersion("Staged", 65535), 0);
    EXPECT_EQ(host.deleteVersion("Active", 65535), 0);
    EXPECT_EQ(host.deleteVersion("Staged", 0), 0);
    EXPECT_EQ(
        standin.calls("xyz.openbmc_project.Object.Delete", "Delete").size(),
        1u);
}

// No service is running on this bus, so every bus call fails.
TEST(PublicationWithoutServices, FailuresComeBackAsResults)
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    JournalCapture journal{testbench::Scope::thisProcess};
    FwManager host("Host");
    host.saveVersion("Staged", 0, "3.0");
    host.saveVersionCount("Staged", 1);
    // The records go; the failed Delete of the staged image is logged, the
    // result is the store's.
    EXPECT_EQ(host.deleteVersion("Staged", 65535), 0);
    EXPECT_EQ(host.getVersion("Staged", 0), "");
    std::string version = "kept";
    EXPECT_EQ(host.getFirmwareVersion("PSU0", version), -1);
    EXPECT_EQ(version, "kept");
    // readOption returns an empty string on failure and logs, so four calls give four errors. Only
    // the first and the last are inspected.
    EXPECT_EQ(host.readOption(), "");
    EXPECT_EQ(host.disablePowerOp(), -1);
    auto errors = journal.errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_THAT(errors[0]["MESSAGE"],
                HasSubstr("Delete bios_staged version failed: "));
    EXPECT_THAT(errors[3]["MESSAGE"],
                HasSubstr("Disable power operation failed: "));
}

TEST(PublicationOddReply, UndecodableReplyReadsAsEmpty)
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    JournalCapture journal{testbench::Scope::thisProcess};
    // Both servers answer a Properties.Get with a bare string where the callers decode a variant.
    fwstate_test::OddReplyServer settingsServer(
        settings, "/xyz/openbmc_project/software/update_option/BMC");
    fwstate_test::OddReplyServer updater(
        bmcUpdater, "/xyz/openbmc_project/software/bmc_active");
    FwManager fw("BMC");
    std::string option = "x";
    // An undecodable reply must not escape as an exception. readOption turns it into an empty
    // string.
    EXPECT_NO_THROW(option = fw.readOption());
    EXPECT_EQ(option, "");
    std::string version = "kept";
    // For the version getter, the same reply counts as a failed call: it returns -1 and leaves the
    // argument unchanged. This differs from a mistyped value inside a variant, which returns 0
    // with an empty string.
    EXPECT_EQ(fw.getBmcVersion("bmc_active", version), -1);
    EXPECT_EQ(version, "kept");
    // One error is logged for each of the two failed reads.
    EXPECT_EQ(journal.errors().size(), 2u);
}

} // namespace
