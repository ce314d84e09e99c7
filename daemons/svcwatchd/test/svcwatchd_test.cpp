// svcwatchd against the systemd stand-in: a check period of 100 ms, the
// unit signals sent by the stand-in (the owner of org.freedesktop.systemd1)
// and the checks seen in its record of the SubState reads. Every assertion
// counts recorded calls in the order they were made, never time.
#include "platform/standin.hpp"
#include "tarnel/logging.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* systemd = "org.freedesktop.systemd1";
constexpr const char* unitIface = "org.freedesktop.systemd1.Unit";
constexpr const char* propsIface = "org.freedesktop.DBus.Properties";
constexpr const char* managerIface = "org.freedesktop.systemd1.Manager";
// The same unit paths as the daemon's table, in the same order, so bmcweb is entry 0 and fanMode
// entry 1.
const std::string unitRoot = "/org/freedesktop/systemd1/unit/";
const std::string bmcweb = unitRoot + "bmcweb_2eservice";
const std::string fanMode = unitRoot + "fanModeCtrl_2eservice";
const std::string network =
    unitRoot + "xyz_2eopenbmc_5fproject_2eNetwork_2eservice";
const std::string ipmiHost = unitRoot + "phosphor_2dipmi_2dhost_2eservice";
const std::string userManager =
    unitRoot + "xyz_2eopenbmc_5fproject_2eUser_2eManager_2eservice";

// PropertiesChanged arguments carrying one SubState.
json subStateChange(const std::string& state,
                    const std::string& interface = unitIface)
{
    // Arguments for signature sa{sv}as: the interface, one SubState entry whose variant is a
    // string, and an empty invalidated list.
    return json::array({interface,
                        {{"SubState", {{"sig", "s"}, {"value", state}}}},
                        json::array()});
}

class Svcwatchd : public testbench::BusTest
{
protected:
    // The stand-in with `descriptions`, then the daemon, until it has
    // subscribed to the unit manager; fails with the reason (the case
    // stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        start(const platform::Descriptions& descriptions = {
                  .files = {platform::serviceFile("systemd-units"),
                            platform::serviceFile("logging")}})
    {
        // Created before the daemon, so systemd's name is already owned when the daemon calls
        // Subscribe.
        standin = std::make_unique<platform::Standin>(descriptions);
        if (auto started = daemon.start(); !started)
        {
            return started;
        }
        // Subscribe is the last step of the daemon's bus set-up, so once it is seen the matches
        // exist and signals sent from here on reach the handler; any count but 1 fails.
        const auto subscribes =
            standin->waitForCalls(managerIface, "Subscribe").size();
        if (subscribes != 1)
        {
            return ::testing::AssertionFailure()
                   << subscribes << " Subscribe calls, not 1:\n"
                   << daemon.output();
        }
        return ::testing::AssertionSuccess();
    }

    static bool isCheck(const platform::Call& call, const std::string& path)
    {
        // The daemon's SubState read is a Properties.Get whose second argument names the property.
        return call.interface == propsIface && call.member == "Get" &&
               call.path == path && call.args.size() == 2 &&
               call.args[1] == "SubState";
    }
    static bool isRestart(const platform::Call& call)
    {
        return call.interface == managerIface && call.member == "RestartUnit";
    }
    // Counts every SubState read of path recorded so far, across the whole run.
    size_t checks(const std::string& path) const
    {
        size_t n = 0;
        for (auto& call : standin->calls())
        {
            n += isCheck(call, path) ? 1 : 0;
        }
        return n;
    }
    [[nodiscard]] ::testing::AssertionResult
        waitForChecks(const std::string& path, size_t n)
    {
        // Succeeds as soon as at least n are recorded, so later checks may already be present when
        // callers count.
        if (testbench::waitUntil([&] { return checks(path) >= n; }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "fewer than " << n << " checks of " << path << ":\n"
               << daemon.output() << testbench::readFile(syslog);
    }
    // The checks of `path` recorded before the first restart (0 restarts:
    // every check).
    size_t checksBeforeRestart(const std::string& path) const
    {
        size_t n = 0;
        for (auto& call : standin->calls())
        {
            if (isRestart(call))
            {
                break;
            }
            n += isCheck(call, path) ? 1 : 0;
        }
        return n;
    }
    // One JSON object per line of the busctl log, of which only "args" is kept; a line that is not
    // JSON throws.
    std::vector<json> busctlCalls() const
    {
        std::vector<json> out;
        std::istringstream lines(testbench::readFile(busctlLog));
        for (std::string line; std::getline(lines, line);)
        {
            out.push_back(json::parse(line).at("args"));
        }
        return out;
    }

    testbench::TempDir captures;
    std::string journal = captures.path() + "/journal";
    std::string syslog = captures.path() + "/syslog";
    std::string busctlLog = captures.path() + "/busctl.jsonl";
    std::unique_ptr<platform::Standin> standin;
    // A 100 ms period makes five checks take about half a second, and putting sim/platform/bin
    // first in PATH makes its busctl the one the daemon spawns.
    testbench::Daemon daemon{
        testbench::built("daemons/svcwatchd/svcwatchd"),
        "xyz.openbmc.monitor",
        {{"TARNEL_JOURNAL_CAPTURE", journal},
         {"TARNEL_LOG_CAPTURE", syslog},
         {"TARNEL_BUSCTL_LOG", busctlLog},
         {"TARNEL_SVCWATCHD_CHECK_MS", "100"},
         {"PATH", testbench::sourceDir() +
                      "/sim/platform/bin:" + std::getenv("PATH")}}};
};

TEST_F(Svcwatchd, AUnitDownForFiveChecksIsRestartedOnceWithItsEvent)
{
    ASSERT_TRUE(start());
    // Setting SubState to failed yields a PropertiesChanged from systemd's name, which starts the
    // watch.
    standin->setProperty(systemd, bmcweb, unitIface, "SubState", "failed");
    ASSERT_EQ(standin->waitForCalls(managerIface, "RestartUnit").size(), 1u)
        << daemon.output();
    ASSERT_TRUE(waitForChecks(bmcweb, 9));

    // One restart after the fifth check, none before the tenth.
    size_t seen = 0;
    size_t restarts = 0;
    for (auto& call : standin->calls())
    {
        seen += isCheck(call, bmcweb) ? 1 : 0;
        if (seen == 9)
        {
            break;
        }
        restarts += isRestart(call) ? 1 : 0;
    }
    EXPECT_EQ(restarts, 1u);
    // Five checks precede the restart: the fifth failed check triggers it.
    EXPECT_EQ(checksBeforeRestart(bmcweb), 5u);
    auto restart = standin->calls(managerIface, "RestartUnit").at(0);
    EXPECT_EQ(restart.path, "/org/freedesktop/systemd1");
    EXPECT_EQ(restart.args, json::array({"bmcweb.service", "replace"}));

    // Units never signalled are not checked.
    for (const auto& idle : {fanMode, network, ipmiHost, userManager})
    {
        EXPECT_EQ(checks(idle), 0u) << idle;
    }

    ASSERT_TRUE(testbench::waitUntil([&] {
        return !tarnel::logging::readCapturedEntries(journal).empty();
    })) << daemon.output();
    auto event = tarnel::logging::readCapturedEntries(journal).at(0);
    EXPECT_EQ(event["MESSAGE"], "xyz.openbmc_project.Hw.Error.Presence");
    // 1991 is the transaction base plus bmcweb's position 0.
    EXPECT_EQ(event["TRANSACTION_ID"], "1991");
    EXPECT_EQ(event["HW_DEV_NAME"], "SERVICE");
    EXPECT_EQ(event["CALLOUT_DEVICE_PATH"], "Service_Bmcweb_Status");
    EXPECT_THAT(event["CODE_FUNC"], HasSubstr("report_log"));
    // The function's name alone, not the compiler's signature.
    EXPECT_EQ(event["CODE_FUNC"], "report_log");

    // This CommitWithLvl arrives via the busctl run by report_log, with its arguments typed by
    // "tsu".
    auto commits = standin->waitForCalls("xyz.openbmc_project.Logging.Internal."
                                         "Manager",
                                         "CommitWithLvl");
    ASSERT_FALSE(commits.empty());
    EXPECT_EQ(commits[0].args,
              json::array({1991, "xyz.openbmc_project.Hw.Error.Presence", 2}));
    ASSERT_FALSE(busctlCalls().empty());
    EXPECT_EQ(busctlCalls()[0],
              json::array({"call", "xyz.openbmc_project.Logging",
                           "/xyz/openbmc_project/logging/internal/manager",
                           "xyz.openbmc_project.Logging.Internal.Manager",
                           "CommitWithLvl", "tsu", "1991",
                           "xyz.openbmc_project.Hw.Error.Presence", "2"}));

    // Subscribe went out once, at start.
    EXPECT_EQ(standin->calls(managerIface, "Subscribe").size(), 1u);
    EXPECT_TRUE(daemon.running());
}

TEST_F(Svcwatchd, ARunningSignalEndsTheWatchAndClearsTheCount)
{
    ASSERT_TRUE(start());
    // A failed SubState starts fanMode's watch; three checks are then counted before the running
    // signal clears the count.
    standin->setProperty(systemd, fanMode, unitIface, "SubState", "failed");
    ASSERT_TRUE(waitForChecks(fanMode, 3));
    // The unit's SubState stays "failed": only the signals change the watch.
    standin->emitSignal(systemd, fanMode, propsIface, "PropertiesChanged",
                        "sa{sv}as", subStateChange("running"));
    standin->emitSignal(systemd, fanMode, propsIface, "PropertiesChanged",
                        "sa{sv}as", subStateChange("failed"));
    ASSERT_EQ(standin->waitForCalls(managerIface, "RestartUnit").size(), 1u)
        << daemon.output();
    // At least three checks before the running signal, then five more: a
    // count kept across it would have restarted at the fifth check.
    EXPECT_GE(checksBeforeRestart(fanMode), 8u);
    EXPECT_EQ(standin->calls(managerIface, "RestartUnit").at(0).args,
              json::array({"fanModeCtrl.service", "replace"}));
    ASSERT_TRUE(testbench::waitUntil([&] {
        return !tarnel::logging::readCapturedEntries(journal).empty();
    })) << daemon.output();
    auto event = tarnel::logging::readCapturedEntries(journal).at(0);
    // 1992 is the transaction base plus fanMode's position 1.
    EXPECT_EQ(event["TRANSACTION_ID"], "1992");
    EXPECT_EQ(event["CALLOUT_DEVICE_PATH"], "Service_Fan_Status");
}

TEST_F(Svcwatchd, OnlySystemdsUnitStateSignalsStartAWatch)
{
    ASSERT_TRUE(start());
    // Another connection claiming to speak for systemd.
    testbench::BusClient spoofer;
    {
        sd_bus_message* raw = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(spoofer.get(), &raw, bmcweb.c_str(),
                                            propsIface, "PropertiesChanged"),
                  0);
        tarnel::sd::MessagePtr m(raw);
        // Appends the interface, a one-entry a{sv} holding SubState as a string variant "failed",
        // and an as with 0 entries.
        sd_bus_message_append(m.get(), "sa{sv}as", unitIface, 1, "SubState",
                              "s", "failed", 0);
        ASSERT_GE(sd_bus_send(spoofer.get(), m.get(), nullptr), 0);
        // Flushed so the signal is on the bus before the genuine failure below.
        sd_bus_flush(spoofer.get());
    }
    // systemd's service-specific interface, and a SubState that neither
    // starts nor ends a watch.
    standin->emitSignal(
        systemd, ipmiHost, propsIface, "PropertiesChanged", "sa{sv}as",
        subStateChange("failed", "org.freedesktop.systemd1.Service"));
    standin->emitSignal(systemd, userManager, propsIface, "PropertiesChanged",
                        "sa{sv}as", subStateChange("auto-restart"));
    // Then a genuine failure, handled after all of the above.
    standin->setProperty(systemd, network, unitIface, "SubState", "failed");
    // Two checks of network show the signals before it were processed without starting another
    // watch.
    ASSERT_TRUE(waitForChecks(network, 2));
    for (const auto& idle : {bmcweb, ipmiHost, userManager, fanMode})
    {
        EXPECT_EQ(checks(idle), 0u) << idle;
    }
    EXPECT_TRUE(daemon.running());
}

TEST_F(Svcwatchd, AnUnreadableSubStateSkipsTheCheck)
{
    // Each unit's SubState read fails its own way, with its own log line.
    struct Unreadable
    {
        // Binds to the namespace-scope path strings, which outlive the array.
        const std::string& path;
        json properties;
        const char* logged;
    } units[] = {
        // The call fails: the error reply's message is in the line.
        {bmcweb,
         {{"Id", "bmcweb.service"}},
         "tko add failed to get address: Unknown property 'SubState' of "
         "interface 'org.freedesktop.systemd1.Unit'..  "},
        // The reply holds no string.
        {fanMode,
         {{"Id", "fanModeCtrl.service"},
          {"SubState", {{"sig", "u"}, {"value", 3}}}},
         "tko add failed to get status from sd_bus_message: SubState is not "
         "a string.  "},
    };
    // Only the manager methods start() and a restart need, so the daemon's Subscribe is answered
    // without the default unit files.
    json objects = {
        {"/org/freedesktop/systemd1",
         {{managerIface,
           {{"methods",
             {{"Subscribe", {{"in", ""}}},
              {"RestartUnit",
               {{"in", "ss"},
                {"out", "o"},
                {"reply", {"/org/freedesktop/systemd1/job/1"}}}}}}}}}}};
    for (const auto& unit : units)
    {
        // Each unit object holds only the properties listed, so the daemon's Get meets exactly the
        // fault chosen.
        objects[unit.path] = {{unitIface, {{"properties", unit.properties}}}};
    }
    // The inlined description replaces the default service files.
    ASSERT_TRUE(
        start({.inlined = {{{"service", systemd}, {"objects", objects}}}}));
    for (const auto& unit : units)
    {
        standin->emitSignal(systemd, unit.path, propsIface, "PropertiesChanged",
                            "sa{sv}as", subStateChange("failed"));
    }
    for (const auto& unit : units)
    {
        SCOPED_TRACE(unit.path);
        // Seven checks exceed the five that would restart a unit, so unread states must not be
        // counted as failures.
        ASSERT_TRUE(waitForChecks(unit.path, 7));
        EXPECT_THAT(testbench::readFile(syslog), HasSubstr(unit.logged));
    }
    // No restart, hence no journal event and no CommitWithLvl, and the daemon is still serving.
    EXPECT_TRUE(standin->calls(managerIface, "RestartUnit").empty());
    EXPECT_THAT(tarnel::logging::readCapturedEntries(journal), IsEmpty());
    EXPECT_TRUE(daemon.running());
}

} // namespace
