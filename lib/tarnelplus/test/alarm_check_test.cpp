// alarmAndBackToCheck towards the logging service stand-in.
#include "platform/logging_standin.hpp"
#include "tarnelplus/event_report.hpp"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>

namespace
{

using platform::LoggingStandin;
using testbench::StderrCapture;
using ::testing::HasSubstr;

// The message expected on the first entry, whose items carry no threshold level.
const std::string discrete = "xyz.openbmc_project.DiscreteSensor.Error.status";

// BusTest supplies `bus`, on which each test builds its LoggingStandin.
class AlarmCheck : public testbench::BusTest
{};

// Three calls yield three entries in call order. errlvl 2 goes out as level 2. A call with no
// items still sends, with level 0 and every field empty in the segment text. assert 3 commits a
// resolved entry, so a nonzero assert other than 1 counts as resolved.
TEST_F(AlarmCheck, ComposedTextsAndLevelGoOutUnchanged)
{
    LoggingStandin logging(bus);
    EXPECT_EQ(alarmAndBackToCheck(
                  "errlvl=%d", 2, "sensorname=%s", "PSU1", "value=%s", "12.1",
                  "loginfo=%s", "over voltage", "ipmiinfo=%s", "8&1", nullptr),
              1);
    EXPECT_EQ(alarmAndBackToCheck(nullptr), 1);
    EXPECT_EQ(
        alarmAndBackToCheck("sensorname=%s", "PSU1", "assert=%d", 3, nullptr),
        1);
    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].method, "CommitWithLvl");
    EXPECT_EQ(entries[0].message, discrete);
    EXPECT_EQ(entries[0].level, 2u);
    EXPECT_EQ(entries[0].shm, "CALLOUT_DEVICE_PATH=PSU1|SENSOR_DATA=12.1|"
                              "SENSOR_INFO=over voltage|CALLOUT_IPMI_"
                              "DISCRETE_SENSOR=8&1");
    EXPECT_EQ(entries[1].level, 0u);
    EXPECT_EQ(entries[1].shm, "CALLOUT_DEVICE_PATH=|SENSOR_DATA=|SENSOR_INFO="
                              "|CALLOUT_IPMI_DISCRETE_SENSOR=");
    EXPECT_EQ(entries[2].method, "CommitResolvedWithLvl");
}

TEST_F(AlarmCheck, RefusedEveryTry)
{
    LoggingStandin logging(bus, {0});
    StderrCapture err;
    EXPECT_EQ(alarmAndBackToCheck("sensorname=%s", "PSU1", "ipmiinfo=%s", "8&1",
                                  nullptr),
              0);
    EXPECT_EQ(logging.entries().size(), 10u);
    EXPECT_EQ(err.count("Alarm Reporting Failure:Name=PSU1,ipmiInfo=8&1,"
                        "assert=0\n"),
              1)
        << err.text();
}

TEST_F(AlarmCheck, TextsArePrintedEscapedOnOneLine)
{
    LoggingStandin logging(bus);
    StderrCapture err;
    EXPECT_EQ(alarmAndBackToCheck("sensorname=%s", "PSU1\n", "ipmiinfo=%s",
                                  "8&1\x1b[2J", nullptr),
              1);
    // The newline and the escape byte appear as backslash sequences, so one report stays on one
    // stderr line.
    EXPECT_THAT(err.text(), HasSubstr("Alarm Reporting Success:Name=PSU1\\n,"
                                      "ipmiInfo=8&1\\x1b[2J,assert=0\n"));
}

TEST_F(AlarmCheck, CountsPerSensorAndIpmiText)
{
    LoggingStandin logging(bus);
    // Each ipmi text is counted on its own: the first sighting of each returns 0 and sends
    // nothing, and the second returns 1, giving two entries.
    auto report = [](const char* ipmi) {
        return alarmAndBackToCheck("sensorname=%s", "PSU1", "ipmiinfo=%s", ipmi,
                                   "confirmcount=%d", 1, nullptr);
    };
    StderrCapture err;
    EXPECT_EQ(report("8&1"), 0);
    EXPECT_EQ(report("8&2"), 0);
    EXPECT_EQ(report("8&1"), 1);
    EXPECT_EQ(report("8&2"), 1);
    EXPECT_EQ(logging.entries().size(), 2u);
    // A count of 1 is confirmed by the second sighting alone.
    EXPECT_EQ(err.count("alarmAndBackToCheck: sensorName=PSU1,"
                        "ipmiSensorInfo="),
              0)
        << err.text();
}

} // namespace
