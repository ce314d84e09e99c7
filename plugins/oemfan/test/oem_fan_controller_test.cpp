// The OEM fan controller, loaded from liboemfan and run in a zone.
#include "plugin_loader.hpp"
#include "testbench/capture.hpp"
#include "zone_standin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace oemfantest
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const double nan = std::numeric_limits<double>::quiet_NaN();

// Settings for one fan controller; the type defaults to 0, the type that writes in these tests.
pid_control::ec::OemFanInfo fanInfo(bool isWeights, int min, int max,
                                    int type = 0)
{
    pid_control::ec::OemFanInfo info;
    info.oemFantype = type;
    info.isWeights = isWeights;
    info.outLim_min = min;
    info.outLim_max = max;
    return info;
}

class OemFanControllerTest : public ::testing::Test
{
protected:
    // Builds a controller named fans_oem through the loaded library; by default it drives one
    // output, fan0, with no weights.
    std::unique_ptr<pid_control::Controller>
        make(const pid_control::ec::OemFanInfo& info,
             std::map<std::string, double> weights = {},
             const std::vector<std::string>& outputs = {"fan0"})
    {
        return plugin.createOemFan(&zone, "fans_oem", outputs, info,
                                   std::move(weights));
    }

    OemfanPlugin plugin{OemfanPlugin::builtPath()};
    ZoneStandin zone;
};

// One row: settings and weights, the zone's maximum and its owner, and the value fan0 should get.
struct ProcessCase
{
    const char* what;
    pid_control::ec::OemFanInfo info;
    std::map<std::string, double> weights;
    double maxSetPoint;
    const char* owner;
    double written;
};

TEST_F(OemFanControllerTest, WritesTheWeightedLimitedMaximum)
{
    const std::map<std::string, double> aWeighs = {{"a", 0.8}};
    // The owner's weight scales the maximum, 200 × 0.8 = 160, and an owner without a weight leaves
    // 200. Without weights the lower limit is written, 30, whatever the maximum. With weights a 0
    // limit is no limit, and 90 clamps to 80, 20 to 50. The PWM range still holds: 200 × 1.5 = 300
    // gives 255, and 5 × -1 = -5 gives 0.
    const ProcessCase cases[] = {
        {"weight of the owner", fanInfo(true, 0, 0), aWeighs, 200, "a", 160},
        {"owner without weight", fanInfo(true, 0, 0), aWeighs, 200, "b", 200},
        {"no weights: lower limit", fanInfo(false, 30, 100), {}, 200, "a", 30},
        {"no weights, no limits", fanInfo(false, 0, 0), {}, 200, "a", 0},
        {"above the upper limit", fanInfo(true, 50, 80), {}, 90, "a", 80},
        {"below the lower limit", fanInfo(true, 50, 80), {}, 20, "a", 50},
        {"inside the limits", fanInfo(true, 50, 80), {}, 65, "a", 65},
        {"only an upper limit", fanInfo(true, 0, 80), {}, 90, "a", 80},
        {"above 255", fanInfo(true, 0, 0), {{"a", 1.5}}, 200, "a", 255},
        {"below 0", fanInfo(true, 0, 0), {{"a", -1.0}}, 5, "a", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh zone per row, so fan0 holds just this row's write.
        zone = ZoneStandin();
        zone.maxSetPoint = c.maxSetPoint;
        zone.maxSetPointOwner = c.owner;
        make(c.info, c.weights)->process();
        const auto& writes = zone.writes("fan0");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_DOUBLE_EQ(writes[0].value, c.written);
    }
}

TEST_F(OemFanControllerTest, WritesEveryOutputInOrderWithTheZonesForceFlag)
{
    zone.maxSetPoint = 120;
    zone.maxSetPointOwner = "a";
    zone.forceWrite = true;
    // The outputs are listed out of name order, yet each still gets the 120 maximum once, with the
    // zone's force flag passed along.
    make(fanInfo(true, 0, 0), {}, {"fan1", "fan0", "fan2"})->process();
    for (const char* fan : {"fan0", "fan1", "fan2"})
    {
        SCOPED_TRACE(fan);
        const auto& writes = zone.writes(fan);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value, 120);
        EXPECT_TRUE(writes[0].force);
    }
}

// A zone without a sensor for an output: the others are written, the
// gap is logged once (not at every call of the zone loop) and again only
// after the sensor came back and went again.
TEST_F(OemFanControllerTest, AnOutputWithoutSensorIsSkippedAndLoggedOnce)
{
    // No switch file, so the only syslog line is the skip message.
    testbench::TempRoot root; // no debug switch file
    testbench::SyslogCapture syslog{testbench::Scope::thisProcess};
    const std::string skipped = "150 [" + std::to_string(getpid()) +
                                "] fans_oem  output gone has no sensor, "
                                "skipped";
    zone.maxSetPoint = 120;
    zone.maxSetPointOwner = "a";
    zone.missing = {"gone"};
    auto controller = make(fanInfo(true, 0, 0), {}, {"fan0", "gone", "fan1"});
    // After two runs, fan0 and fan1 have both writes and the missing output has none; the gap was
    // logged on the first run only.
    controller->process();
    controller->process();
    EXPECT_EQ(zone.writes("fan0").size(), 2u);
    EXPECT_EQ(zone.writes("fan1").size(), 2u);
    EXPECT_THAT(zone.writes("gone"), IsEmpty());
    EXPECT_THAT(syslog.lines(), ElementsAre(skipped));

    // Once the sensor is back, the output is written again. When it goes again, the gap is logged
    // a second time, and fan1 has 4 writes after four runs.
    zone.missing.clear();
    controller->process();
    EXPECT_EQ(zone.writes("gone").size(), 1u);
    zone.missing = {"gone"};
    controller->process();
    EXPECT_EQ(zone.writes("fan1").size(), 4u);
    EXPECT_THAT(syslog.lines(), ElementsAre(skipped, skipped));
}

TEST_F(OemFanControllerTest, NaNWritesNothing)
{
    auto controller = make(fanInfo(true, 30, 100));
    // Neither a NaN maximum nor a NaN outputProc() reaches the fan.
    controller->process(); // the zone's maximum is NaN
    controller->outputProc(nan);
    EXPECT_THAT(zone.writes("fan0"), IsEmpty());
}

TEST_F(OemFanControllerTest, OutputProcClampsToPwmRange)
{
    auto controller = make(fanInfo(false, 0, 0));
    // Traced: 300 clamps to 255, -5 to 0, and 128 passes unchanged.
    for (double value : {300.0, -5.0, 128.0})
    {
        controller->outputProc(value);
    }
    const auto& writes = zone.writes("fan0");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].value, 255);
    EXPECT_EQ(writes[1].value, 0);
    EXPECT_EQ(writes[2].value, 128);
}

TEST_F(OemFanControllerTest, OtherTypesWriteNothing)
{
    zone.maxSetPoint = 100;
    // Type 1 writes nothing even with a maximum set.
    make(fanInfo(true, 30, 100, 1))->process();
    EXPECT_THAT(zone.writes("fan0"), IsEmpty());
}

TEST_F(OemFanControllerTest, SetOemFanInfoReplacesTheSettings)
{
    zone.maxSetPoint = 100;
    zone.maxSetPointOwner = "a";
    auto controller = make(fanInfo(true, 0, 0, 1));
    controller->process();
    EXPECT_THAT(zone.writes("fan0"), IsEmpty());

    // Switching to type 0 with an upper limit of 60 makes the next run write 100 clamped to 60;
    // the fan controller's inputProc() reports 0.
    plugin.setOemFanInfo(*controller, fanInfo(true, 0, 60));
    controller->process();
    ASSERT_EQ(zone.writes("fan0").size(), 1u);
    EXPECT_EQ(zone.writes("fan0")[0].value, 60);
    EXPECT_EQ(controller->inputProc(), 0.0);
    EXPECT_EQ(controller->controllerId(), "fans_oem");
}

TEST_F(OemFanControllerTest, FactoryRefusesAnEmptyOutputList)
{
    try
    {
        // The factory throws for an empty output list, with the message checked below.
        make(fanInfo(true, 0, 0), {}, {});
        FAIL() << "no exception";
    }
    catch (const ControllerBuildException& e)
    {
        EXPECT_STREQ(e.what(), "oem fan controller missing inputs");
    }
}

} // namespace
} // namespace oemfantest
