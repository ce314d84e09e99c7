// The controllers' debug log, switched by the file "/tmp/fanOemEnable".
#include "plugin_loader.hpp"
#include "testbench/capture.hpp"
#include "zone_standin.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace oemfantest
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test gets its own temporary root, a syslog capture of this process and a newly loaded
// plugin. Members are built in this order and torn down in reverse.
class DebugLogTest : public ::testing::Test
{
protected:
    // One process() of an OEM controller (inputs 40 and 55.5, multiple
    // 1.2) and of a weighted fan controller (maximum 200 from "cpu_oem").
    void runZoneOnce()
    {
        // With the switch on, this gives five log lines. The OEM controller requests 55.5 × 1.2 =
        // 66.6, and the fan controller takes the 200 maximum times cpu_oem's weight 0.5 = 100 and
        // writes it to fan0 and fan1.
        pid_control::ec::OemInfo oem;
        oem.multiple = 1.2;
        pid_control::ec::OemFanInfo fan;
        fan.isWeights = true;
        zone.inputs = {{"in0", 40.0}, {"in1", 55.5}};
        zone.maxSetPoint = 200;
        zone.maxSetPointOwner = "cpu_oem";
        plugin.createOem(&zone, "cpu_oem", {"in0", "in1"}, oem)->process();
        plugin
            .createOemFan(&zone, "fans_oem", {"fan0", "fan1"}, fan,
                          {{"cpu_oem", 0.5}})
            ->process();
    }

    std::string line(const std::string& text) const
    {
        // An expected syslog line: the fixed prefix the capture reports, this process's id in
        // brackets, then the text.
        return "150 [" + std::to_string(getpid()) + "] " + text;
    }

    testbench::TempRoot root;
    testbench::SyslogCapture syslog{testbench::Scope::thisProcess};
    OemfanPlugin plugin{OemfanPlugin::builtPath()};
    ZoneStandin zone;
};

TEST_F(DebugLogTest, LogsEveryStepWhileTheSwitchFileExists)
{
    // The file only has to exist, so it is created empty.
    testbench::writeFile(root.at("/tmp/fanOemEnable"), "");
    runZoneOnce();
    EXPECT_THAT(
        syslog.lines(),
        ElementsAre(line("cpu_oem : oem multiple=1.20, output=66.60"),
                    line("fans_oem : oem fan NO_PID fanWeight=0.50 "
                         "MaxOutpidtmp=200.00,outpid=100.00"),
                    line("fans_oem : oem fan NO_PID output=100.00 by cpu_oem"),
                    line("fan0  write pwm : 100"),
                    line("fan1  write pwm : 100")));

    // Default fan settings, no weights and a NaN maximum take the NaN path: process() and
    // outputProc() each log once that the value is nan.
    syslog.clear();
    zone.maxSetPoint = std::numeric_limits<double>::quiet_NaN();
    pid_control::ec::OemFanInfo fan;
    auto controller = plugin.createOemFan(&zone, "fans_oem", {"fan0"}, fan, {});
    controller->process();
    controller->outputProc(std::numeric_limits<double>::quiet_NaN());
    EXPECT_THAT(syslog.lines(),
                ElementsAre(line("fans_oem  Max SetPoint  is nan "),
                            line("fans_oem  write pwm is nan ")));
}

TEST_F(DebugLogTest, SwitchIsLookedForAtEveryCall)
{
    // Without the switch nothing is logged, yet the controllers still run.
    runZoneOnce();
    EXPECT_THAT(syslog.lines(), IsEmpty());

    // Any type of file switches it on.
    std::filesystem::create_directories(root.at("/tmp/fanOemEnable"));
    runZoneOnce();
    EXPECT_EQ(syslog.lines().size(), 5u);

    std::filesystem::remove(root.at("/tmp/fanOemEnable"));
    syslog.clear();
    runZoneOnce();
    EXPECT_THAT(syslog.lines(), IsEmpty());
    // Each of the three runs wrote fan0 once, whether or not it logged.
    EXPECT_EQ(zone.writes("fan0").size(), 3u);
}

} // namespace
} // namespace oemfantest
