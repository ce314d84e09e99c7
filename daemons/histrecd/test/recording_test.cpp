// histrecd against powerunitd (two simulated PSUs behind the hardware
// simulator) and the sensor stand-ins: what it publishes once samples have
// come in, and what a failing read leaves alone. Every wait is for a
// condition on the bus, never for a time.
#include "histrecd_fixture.hpp"
#include "hwsim/control.hpp"
#include "platform/standin.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace histrecd::test
{
namespace
{

using nlohmann::json;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// The PSU manager's bus name and the simulated bus the two PSUs are added on.
constexpr const char* psuName = "xyz.openbmc.PSU.Manager";
constexpr const char* hwmon = "xyz.openbmc_project.HwmonTempSensor";
constexpr const char* valueInterface = "xyz.openbmc_project.Sensor.Value";
constexpr int psuBus = 7;

// A sensor service whose "Value" is a text, not a number.
const json textSensor = {
    {"service", "xyz.openbmc_project.TextSensor"},
    {"objects",
     {{"/xyz/openbmc_project/sensors/temperature/Text_Temp",
       {{valueInterface, {{"properties", {{"Value", "48 C"}}}}}}}}}};

class HistrecdRecording : public HistrecdTest
{
protected:
    // powerunitd with the simulated BMC's two PSUs, the sensor stand-ins,
    // and the recorder with `sensors` configured; fails with the reason
    // (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult start(const json& sensors)
    {
        // Two PSU devices at addresses 0x58 and 0x59; only the second is given a load.
        hw.addDevice(psuBus, {{"addr", "0x58"},
                              {"kind", "pmbus_psu"},
                              {"preset", "greatwall-crps550n2"}});
        hw.addDevice(psuBus, {{"addr", "0x59"},
                              {"kind", "pmbus_psu"},
                              {"preset", "greatwall-crps800n2w"},
                              {"load", 260}});
        // Written after both devices are added and before powerunitd starts with hw.env().
        hw.writeDescription();
        const std::string psuConfig =
            testbench::sourceDir() + "/daemons/powerunitd/config/";
        // powerunitd's config.json and driver.json are copied from the source tree into the
        // temporary root.
        for (const char* file : {"config.json", "driver.json"})
        {
            testbench::writeFile(
                root.at(std::string("/etc/default/obmc/psu/") + file),
                testbench::readFile(psuConfig + file));
        }
        powerunitd.env() = hw.env();
        if (auto started = powerunitd.start(); !started)
        {
            return started;
        }
        // Both PSUs read: the sum no longer changes.
        if (!testbench::waitUntil(
                [&] { return psuPin(0) > 0 && psuPin(1) > 0; }))
        {
            return ::testing::AssertionFailure()
                   << "the PSUs' input power is not read:\n"
                   << powerunitd.output();
        }

        // The sensor services: the "cpu-temperatures" description plus textSensor, whose "Value"
        // read as a number fails.
        standin = std::make_unique<platform::Standin>(platform::Descriptions{
            .files = {platform::serviceFile("cpu-temperatures")},
            .inlined = {textSensor}});
        // The configuration is written once the sensor services exist, just before the recorder
        // starts.
        writeConfig(sensors.dump());
        return startRecorder();
    }

    // The input power of one PSU in milliwatts; 0 until it is read.
    int32_t psuPin(int index)
    {
        // A PSU's object reads 0 while it is missing, so waitUntil can poll it before powerunitd
        // has read that PSU.
        try
        {
            return records.bus().getTrivial<int32_t>(
                psuName, "/xyz/openbmc/psu/" + std::to_string(index),
                "xyz.openbmc.psu.reading", "pin", 'i');
        }
        catch (const testbench::BusError&)
        {
            return 0;
        }
    }
    // The summed input power of all PSUs, in milliwatts; it throws if not readable.
    int32_t psuPin()
    {
        return records.bus().getTrivial<int32_t>(
            psuName, "/xyz/openbmc/psu", "xyz.openbmc.psu.reading", "pin", 'i');
    }
    // Waits until `node` published at least `steps` steps of one day.
    [[nodiscard]] ::testing::AssertionResult
        waitForDaySteps(const std::string& node, size_t steps)
    {
        // Polls the day record until it holds `steps` entries or eventually gives up with the log.
        return eventually([&] {
            return records.record(node, "1day_record").size() >= steps;
        });
    }

    testbench::TempDir dir{"histrecd"};
    hwsim::Control hw{dir.path()};
    testbench::Daemon powerunitd{
        testbench::built("daemons/powerunitd/powerunitd"), psuName};
    std::unique_ptr<platform::Standin> standin;
};

TEST_F(HistrecdRecording, thePowerAndTheTemperaturesAreRecorded)
{
    ASSERT_TRUE(start({{"count", 2},
                       {"name1", "CPU_TEMP_01"},
                       {"path1", hwmon},
                       {"name2", "CPU_TEMP_02"},
                       {"path2", hwmon}}));
    // The recorder publishes watts; the PSU manager gives milliwatts.
    const double watts = psuPin() / 1000.0;

    // Exact equality holds because the recorder samples the same unchanging sum.
    ASSERT_TRUE(
        eventually([&] { return records.number("pin", "current") == watts; }));
    ASSERT_TRUE(waitForDaySteps("pin", 1));
    // Every day step is the mean of equal samples, so each equals watts.
    EXPECT_THAT(records.record("pin", "1day_record"), Each(watts));
    EXPECT_THAT(records.text("pin", "1day_latest"), MatchesRegex(timeFormat));
    EXPECT_NE(records.text("pin", "1day_latest"), "1970-01-01 00:00:00");
    // Ring 1 needs 7200 samples, so after one day step it has none and keeps the epoch time.
    EXPECT_EQ(records.text("pin", "7day_latest"), "1970-01-01 00:00:00");
    EXPECT_THAT(records.record("pin", "1year_record"), IsEmpty());
    EXPECT_DOUBLE_EQ(records.number("pin", "average_power"), watts);
    EXPECT_EQ(records.number("pin", "max_power"), watts);
    // The energy of at least the 900 samples of the first step.
    const double samples =
        records.number("pin", "power_consumpt") * 3600000 / watts;
    // power_consumpt = watts x samples / 3600000, so this counts the samples; 899.5 leaves room
    // for rounding at 900.
    EXPECT_GE(samples, 899.5);

    struct
    {
        const char* interval;
        const char* count;
        uint32_t seconds;
        uint32_t slots;
    } const rings[] = {{"1day_interval", "1day_count", 900, 96},
                       {"7day_interval", "7day_count", 7200, 84},
                       {"1mon_interval", "1mon_count", 28800, 90},
                       {"1year_interval", "1year_count", 328500, 96}};
    // The same ring shapes as the node's unit test, read here over the bus.
    for (const auto& ring : rings)
    {
        EXPECT_EQ(records.count("CPU_TEMP_02", ring.interval), ring.seconds);
        EXPECT_EQ(records.count("CPU_TEMP_02", ring.count), ring.slots);
    }

    ASSERT_TRUE(waitForDaySteps("CPU_TEMP_02", 1));
    EXPECT_THAT(records.record("CPU_TEMP_02", "1day_record"), Each(46.5));
    // A temperature node's power fields stay 0, as only "pin" keeps power statistics.
    EXPECT_EQ(records.number("CPU_TEMP_01", "current"), 48.0);
    for (const char* power : {"max_power", "average_power", "power_consumpt"})
    {
        EXPECT_EQ(records.number("CPU_TEMP_01", power), 0) << power;
    }

    // The next read takes the new Value, and current follows it.
    standin->setProperty(hwmon,
                         "/xyz/openbmc_project/sensors/temperature/CPU_TEMP_01",
                         valueInterface, "Value", 51.5);
    EXPECT_TRUE(eventually(
        [&] { return records.number("CPU_TEMP_01", "current") == 51.5; }));
}

TEST_F(HistrecdRecording, theStartTimeIsTheTimeOfItsFirstRead)
{
    ASSERT_TRUE(
        start({{"count", 1}, {"name1", "CPU_TEMP_01"}, {"path1", hwmon}}));
    // Read right after start; after two day steps the power node still shows this same time, so it
    // is set once and shared by the nodes.
    const std::string first = records.text("CPU_TEMP_01", "start_time");
    EXPECT_THAT(first, MatchesRegex(timeFormat));
    ASSERT_TRUE(waitForDaySteps("pin", 2));
    EXPECT_EQ(records.text("pin", "start_time"), first);
}

TEST_F(HistrecdRecording, anUnknownObjectIsAnErrorAndTheDaemonGoesOn)
{
    ASSERT_TRUE(
        start({{"count", 1}, {"name1", "CPU_TEMP_01"}, {"path1", hwmon}}));
    // A name with no node has no object, so the read throws; the daemon stays up and "pin" still
    // answers.
    EXPECT_THROW(records.number("CPU_TEMP_99", "current"), testbench::BusError);
    EXPECT_TRUE(recorder.running());
    EXPECT_EQ(records.count("pin", "1day_count"), 96u);
}

TEST_F(HistrecdRecording, aFailedReadLeavesItsNodeAsItWas)
{
    // "Missing_Temp" has no object on the hwmon service and "Text_Temp" has a text Value, so every
    // read of either fails.
    ASSERT_TRUE(start({{"count", 3},
                       {"name1", "CPU_TEMP_01"},
                       {"path1", hwmon},
                       {"name2", "Missing_Temp"},
                       {"path2", hwmon},
                       {"name3", "Text_Temp"},
                       {"path3", "xyz.openbmc_project.TextSensor"}}));
    ASSERT_TRUE(waitForDaySteps("CPU_TEMP_01", 1));
    for (const char* node : {"Missing_Temp", "Text_Temp"})
    {
        SCOPED_TRACE(node);
        // A failed read writes nothing: current stays 0, the day record empty, its latest time the
        // epoch.
        EXPECT_EQ(records.number(node, "current"), 0);
        EXPECT_THAT(records.record(node, "1day_record"), IsEmpty());
        EXPECT_EQ(records.text(node, "1day_latest"), "1970-01-01 00:00:00");
    }

    // Without the PSU manager the power node stands still while the
    // temperatures go on.
    ASSERT_TRUE(waitForDaySteps("pin", 1));
    // With powerunitd stopped, each read of the power node fails.
    powerunitd.stop();
    const double current = records.number("pin", "current");
    const double energy = records.number("pin", "power_consumpt");
    const double average = records.number("pin", "average_power");
    const size_t steps = records.record("pin", "1day_record").size();
    const size_t temperatureSteps =
        records.record("CPU_TEMP_01", "1day_record").size();
    // Two more temperature steps show the recorder went on ticking while every power field stayed
    // exactly as captured.
    ASSERT_TRUE(waitForDaySteps("CPU_TEMP_01", temperatureSteps + 2));
    EXPECT_EQ(records.number("pin", "current"), current);
    EXPECT_EQ(records.number("pin", "power_consumpt"), energy);
    EXPECT_EQ(records.number("pin", "average_power"), average);
    EXPECT_EQ(records.record("pin", "1day_record").size(), steps);
    // The text the recorder logs when the PSU reading cannot be read.
    EXPECT_THAT(syslog.text(), HasSubstr("Read psu reading failed."));
    EXPECT_TRUE(recorder.running());
}

} // namespace
} // namespace histrecd::test
