// How fan modes drive the PID fan-control daemon: its zones' Manual
// property, the unit restart through systemctl, /run/fanFlag and the
// marker /run/pidbuildRunEnd.
#include "fanmoded_fixture.hpp"

namespace fantest
{
namespace
{

class PidControl : public FanmodedTest
{
protected:
    void SetUp() override
    {
        FanmodedTest::SetUp();
        writeConfig(fansConfig({"fan1", "fan2"}));
    }

    // Each interface set given becomes an object named zonePrefix plus "zone" and its index, so
    // the first one is zone0 and zonesManual reads the zones in list order.
    json zones(const std::vector<json>& modeInterfaces)
    {
        json pid = {{"service", "xyz.openbmc_project.State.FanCtrl"},
                    {"objectManager", "/xyz/openbmc_project/settings/fanctrl"},
                    {"objects", json::object()}};
        for (size_t i = 0; i < modeInterfaces.size(); ++i)
        {
            pid["objects"][zonePrefix + ("zone" + std::to_string(i))] =
                modeInterfaces[i];
        }
        return pid;
    }
    // One zone's Control.Mode interface with a boolean Manual property; readOnly makes a Set on it
    // fail.
    static json manualZone(bool manual, bool readOnly = false)
    {
        return {{"xyz.openbmc_project.Control.Mode",
                 {{"properties",
                   {{"Manual",
                     {{"sig", "b"},
                      {"value", manual},
                      {"readOnly", readOnly}}}}}}}};
    }
};

TEST_F(PidControl, RunningUnitZonesFollowTheMode)
{
    ASSERT_TRUE(start());
    // Start-up calls are cleared, so zoneSets counts only this mode change: one Set per zone.
    standin->clearCalls();
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{true, true}));
    EXPECT_EQ(zoneSets().size(), 2u);
    EXPECT_EQ(file("/run/fanFlag"), "manual");
    EXPECT_TRUE(logged("set zone0 is Manula mode ok"));

    // Already manual: no Set, the "same" line per zone.
    standin->clearCalls();
    client().setFanMode("manuAlls:60");
    EXPECT_TRUE(zoneSets().empty());
    // Exactly one "same" line for zone1; on failure the whole log is printed.
    EXPECT_EQ(countLogged("set zone1 is Manula mode,now the current state is "
                          "the same"),
              1)
        << testbench::readFile(logFile());

    // Back to automatic: both zones are set false and /run/fanFlag is deleted, and a running unit
    // never calls systemctl.
    client().setFanMode("autoMode:stand");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{false, false}));
    EXPECT_FALSE(exists("/run/fanFlag"));
    EXPECT_TRUE(logged("set zone1 is auto mode ok"));
    EXPECT_THAT(systemctlCalls(), ::testing::IsEmpty());
}

TEST_F(PidControl, UnitNotRunningIsRestarted)
{
    ASSERT_TRUE(start());
    // With the unit dead, the daemon restarts it through systemctl instead of setting zones, and
    // the mode is still applied: fan1 at 50 % is PWM 127.
    setUnitState("dead");
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(systemctlCalls(),
              std::vector<std::string>{"restart phosphor-pid-control"});
    EXPECT_EQ(file("/run/fanFlag"), "manual");
    EXPECT_EQ(pwm("fan1"), "127");
    EXPECT_TRUE(logged("fan mode set now status is  auto "));
    // The restart left the unit running: the zones are set from now on.
    client().setFanMode("manuAlls:60");
    EXPECT_EQ(systemctlCalls().size(), 1u);
    EXPECT_EQ(zonesManual(), (std::vector<bool>{true, true}));

    // "failed" is treated like "dead": a second restart, and automatic mode is then reported.
    setUnitState("failed");
    client().setFanMode("autoMode:stand");
    EXPECT_EQ(systemctlCalls().size(), 2u);
    EXPECT_FALSE(exists("/run/fanFlag"));
    EXPECT_EQ(client().fanMode(), "autoMode:stand");
}

TEST_F(PidControl, ZonesStillBuildingAreLeftAlone)
{
    // While the marker holds "building", no Manual Set is sent.
    testbench::writeFile(root.at("/run/pidbuildRunEnd"), "building");
    ASSERT_TRUE(start());
    standin->clearCalls();
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(zoneSets().empty());
    EXPECT_EQ(file("/run/fanFlag"), "manual");
    EXPECT_TRUE(
        logged("set Manula mode,Waiting for program startup to complete"));
    // The mode counts as applied.
    EXPECT_EQ(client().fanMode(), "manuAlls:50");
    EXPECT_EQ(pwm("fan2"), "127");

    // Without the marker the zones are set after the short wait.
    std::filesystem::remove(root.at("/run/pidbuildRunEnd"));
    client().setFanMode("manuAlls:60");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{true, true}));
}

TEST_F(PidControl, RefusingZoneFailsTheModeAndStopsThere)
{
    startPlatform(
        zones({manualZone(false), manualZone(false, true), manualZone(false)}));
    ASSERT_TRUE(start());
    // PWM 7 shows that the refused mode wrote nothing to the fans.
    setAllPwm("7");
    client().setFanMode("manuAlls:50");
    // zone0 switched, zone1 refused, zone2 not tried.
    EXPECT_EQ(zonesManual(3), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(logged("zone1 set Manula mode fail"));
    EXPECT_EQ(client().fanMode(), "autoMode:stand");
    EXPECT_EQ(pwm("fan1"), "7");
    EXPECT_FALSE(exists("/run/fanFlag"));
}

TEST_F(PidControl, ZoneWithoutModeIsSkipped)
{
    // zone0 has no Control.Mode interface: it is logged and skipped, zone1 is still switched, and
    // the mode is applied.
    startPlatform(zones(
        {json{{"xyz.openbmc_project.Other", {{"properties", {{"X", "x"}}}}}},
         manualZone(false)}));
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(logged("zone0 set Manula mode fail,no Manual Properties"));
    EXPECT_TRUE(zoneManual(1));
    EXPECT_EQ(client().fanMode(), "manuAlls:50");
}

TEST_F(PidControl, NoZonesAndNoDaemon)
{
    // With zero zones, the missing zones are logged and the mode still counts as applied.
    startPlatform(zones({}));
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(logged("set_pid_manual:  not zones!!"));
    EXPECT_EQ(client().fanMode(), "manuAlls:50");

    // The PID daemon gone from the bus: the mode is refused.
    standin.reset();
    startPlatform(json::array()); // systemd only: unit running, no zones
    setAllPwm("7");
    client().setFanMode("manuAlls:70");
    EXPECT_TRUE(logged("set_pid_manual:get pid fail"));
    EXPECT_EQ(client().fanMode(), "manuAlls:50");
    EXPECT_EQ(pwm("fan1"), "7");
}

TEST_F(PidControl, NonBooleanManualRefusesTheModeWithoutDying)
{
    // Manual is given as a string, not a boolean; the daemon must keep running and refuse the
    // mode.
    json odd = {{"xyz.openbmc_project.Control.Mode",
                 {{"properties", {{"Manual", "yes"}}}}}};
    startPlatform(zones({odd}));
    ASSERT_TRUE(start());
    setAllPwm("7");
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(daemon->running());
    EXPECT_EQ(client().fanMode(), "autoMode:stand");
    EXPECT_EQ(pwm("fan1"), "7");
}

} // namespace
} // namespace fantest
