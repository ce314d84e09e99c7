// The checks: host state first, all four reads, power-off only for a CPU
// whose temperature is above its threshold, both read; the lines of the
// reads that failed.
#include "testbench/capture.hpp"
#include "testbench/raw_server.hpp"
#include "thermwatchd_fixture.hpp"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

namespace thermwatchd_test
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// A service whose one property answers every read with an error of its
// own text.
class FailingProperty
{
public:
    // message_, vtable_ and server_ are built in declaration order, so the table and the text
    // exist before server_'s callback registers them on its bus with this as user data.
    FailingProperty(const std::string& service, const char* path,
                    const char* iface, const char* property,
                    const char* signature, std::string message) :
        message_(std::move(message)),
        vtable_{
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY(property, signature, &FailingProperty::get, 0, 0),
            SD_BUS_VTABLE_END},
        server_(service, [this, path, iface](sd_bus* bus) {
            return sd_bus_add_object_vtable(bus, nullptr, path, iface, vtable_,
                                            this);
        })
    {}

private:
    // Fails every Get of the property: sd_bus_error_set returns a negative errno, and the caller
    // gets an Unavailable error carrying message_.
    static int get(sd_bus*, const char*, const char*, const char*,
                   sd_bus_message*, void* self, sd_bus_error* error)
    {
        return sd_bus_error_set(
            error, "xyz.openbmc_project.Common.Error.Unavailable",
            static_cast<FailingProperty*>(self)->message_.c_str());
    }

    std::string message_;
    // Three entries: start, the one property, end. The table must stay at this address while it is
    // registered.
    sd_bus_vtable vtable_[3];
    testbench::RawServer server_;
};

// Even with both CPUs at 120 against 90, an Off host stops each check at the state read.
TEST_F(Thermwatchd, AHostThatIsNotRunningIsNeitherReadNorPoweredOff)
{
    ASSERT_TRUE(
        startWith({hostState("xyz.openbmc_project.State.Host.HostState.Off"),
                   sensorService({{"CPU_TEMP_01", cpuSensor(120.0, 90.0)},
                                  {"CPU_TEMP_02", cpuSensor(120.0, 90.0)}})}));
    ASSERT_TRUE(runChecks(2));
    // No call of any kind may reach the sensor service.
    for (auto& call : standin->calls())
    {
        EXPECT_NE(call.service, "xyz.openbmc_project.HwmonTempSensor")
            << call.path;
    }
    EXPECT_EQ(powerOffRequests(), 0u);
    int status = daemon.stop();
    // runChecks' StartTimer replaced the wait armed by main: that one cancel is the whole count,
    // and stopExitStatus makes it status 1.
    EXPECT_EQ(daemon.output(), "Timer error: Operation canceled\n"
                               "Fatal errors count: 1\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// what labels the case in SCOPED_TRACE; cpus feeds sensorService; powerOff says whether requests
// are expected.
struct Case
{
    const char* what;
    json cpus;
    bool powerOff;
    // Lines the output must hold.
    std::vector<std::string> lines;
};

TEST_F(Thermwatchd, PowersOffOnlyForATemperatureAboveItsThreshold)
{
    const std::string failed = "Failed to get CPU temp:";
    const std::string wrongType =
        "Failed to get xyz.openbmc_project.VirtualSensor for CPU temp";
    // 90.0 against 90.0 is no power-off because the comparison is strict. A single-CPU host lacks
    // the CPU_TEMP_02 object, so both of its reads fail with "Failed to get CPU temp:"; when CPU1
    // is hot, CPU2 prints as -1 and -1.
    const Case cases[] = {
        {"both below",
         {{"CPU_TEMP_01", cpuSensor(60.0, 90.0)},
          {"CPU_TEMP_02", cpuSensor(61.0, 90.0)}},
         false,
         {}},
        {"equal to the threshold",
         {{"CPU_TEMP_01", cpuSensor(90.0, 90.0)},
          {"CPU_TEMP_02", cpuSensor(61.0, 90.0)}},
         false,
         {}},
        {"CPU1 above",
         {{"CPU_TEMP_01", cpuSensor(90.5, 90.0)},
          {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}},
         true,
         {"CPU1_Temp: 90.5, CPU1_Nonrecoverable: 90\n"
          "CPU2_Temp: 60, CPU2_Nonrecoverable: 90\n"}},
        {"CPU2 above",
         {{"CPU_TEMP_01", cpuSensor(50.25, 95.0)},
          {"CPU_TEMP_02", cpuSensor(101.125, 100.0)}},
         true,
         {"CPU1_Temp: 50.25, CPU1_Nonrecoverable: 95\n"
          "CPU2_Temp: 101.125, CPU2_Nonrecoverable: 100\n"}},
        {"single CPU host: CPU_TEMP_02 absent, CPU1 fine",
         {{"CPU_TEMP_01", cpuSensor(60.0, 90.0)}},
         false,
         {failed}},
        {"single CPU host: CPU_TEMP_02 absent, CPU1 hot",
         {{"CPU_TEMP_01", cpuSensor(91.0, 90.0)}},
         true,
         {"CPU1_Temp: 91, CPU1_Nonrecoverable: 90\n"
          "CPU2_Temp: -1, CPU2_Nonrecoverable: -1\n"}},
        // A failed threshold read beside a valid temperature is no
        // over-temperature.
        {"CPU1 threshold unreadable",
         {{"CPU_TEMP_01", cpuSensor(45.0, nullptr)},
          {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}},
         false,
         {failed}},
        {"CPU1 temperature unreadable",
         {{"CPU_TEMP_01", cpuSensor(nullptr, 90.0)},
          {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}},
         false,
         {failed}},
        {"CPU1 threshold of another type",
         {{"CPU_TEMP_01", cpuSensor(45.0, {{"sig", "s"}, {"value", "high"}})},
          {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}},
         false,
         {wrongType}},
        {"CPU1 threshold unreadable, CPU2 hot",
         {{"CPU_TEMP_01", cpuSensor(45.0, nullptr)},
          {"CPU_TEMP_02", cpuSensor(99.0, 90.0)}},
         true,
         {failed, "CPU1_Temp: 45, CPU1_Nonrecoverable: -1\n"
                  "CPU2_Temp: 99, CPU2_Nonrecoverable: 90\n"}},
    };
    // Each case starts its own sensor service and daemon and resets standin at the end, so no case
    // sees another's reads.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(startWith({hostState(running), sensorService(c.cpus)}));
        // Two checks, so a hot host must have been asked at least twice.
        ASSERT_TRUE(runChecks(2));
        const size_t requests = powerOffRequests();
        daemon.stop();
        const std::string output = daemon.output();
        if (c.powerOff)
        {
            // A host that stays hot gets a request every period.
            EXPECT_GE(requests, 2u) << output;
        }
        else
        {
            EXPECT_EQ(requests, 0u) << output;
            // Reading lines are printed only before a power-off request, so none may appear here.
            EXPECT_THAT(output, Not(HasSubstr("_Temp: ")));
        }
        for (const auto& line : c.lines)
        {
            EXPECT_THAT(output, HasSubstr(line));
        }
        standin.reset();
    }
}

// A CPU whose threshold cannot be read is skipped, which leaves it
// unguarded however hot it runs: that is said once when it starts, and
// once more when its threshold comes back.
TEST_F(Thermwatchd, AnUnguardedCpuIsReportedOncePerChange)
{
    // CPU2 reads 200 with no threshold: it stays unguarded and causes no request over three
    // checks.
    const std::string unguarded =
        "CPU2 unguarded: the threshold of CPU_TEMP_02 cannot be read\n";
    const std::string guardedAgain = "CPU2 guarded again\n";
    ASSERT_TRUE(startWith(
        {hostState(running),
         sensorService({{"CPU_TEMP_01", cpuSensor(60.0, 90.0)},
                        {"CPU_TEMP_02", cpuSensor(200.0, nullptr)}})}));
    ASSERT_TRUE(runChecks(3));
    EXPECT_EQ(powerOffRequests(), 0u);
    EXPECT_EQ(testbench::occurrences(daemon.output(), unguarded), 1)
        << daemon.output();
    EXPECT_THAT(daemon.output(), Not(HasSubstr("CPU1 unguarded")));

    // With the threshold back at 95, 200 > 95 makes CPU2 both guarded and over, so requests start
    // on the next check.
    standin->setProperty("xyz.openbmc_project.HwmonTempSensor",
                         "/xyz/openbmc_project/sensors/temperature/CPU_TEMP_02",
                         "xyz.openbmc_project.Sensor.Threshold.Nonrecoverable",
                         "NonrecoverableHigh", {{"sig", "d"}, {"value", 95.0}});
    // Two requests mean at least two checks after the change, so a repeated "guarded again" line
    // would already show.
    ASSERT_TRUE(testbench::waitUntil([&] { return powerOffRequests() >= 2; }))
        << daemon.output();
    const std::string output = daemon.output();
    EXPECT_EQ(testbench::occurrences(output, guardedAgain), 1) << output;
    EXPECT_EQ(testbench::occurrences(output, unguarded), 1) << output;
    // The unguarded line must come before the guarded-again line.
    EXPECT_LT(output.find(unguarded), output.find(guardedAgain)) << output;
}

// A peer's error text is printed escaped: a newline or a terminal escape
// in it neither forges the next line nor drives the terminal.
TEST_F(Thermwatchd, APeersErrorTextIsPrintedEscaped)
{
    // The text carries an escape sequence and a newline; the expected output has both written as
    // backslash escapes.
    const std::string message = "sensor\x1b[2J\nforged";
    const std::string escaped = "sensor\\x1b[2J\\nforged\n";
    const struct
    {
        const char* what;
        const char* service;
        const char* path;
        const char* iface;
        const char* property;
        const char* signature;
        json others;
        std::string line;
    } cases[] = {
        {"the host state", hostService, "/xyz/openbmc_project/state/host0",
         "xyz.openbmc_project.State.Host", "CurrentHostState", "s",
         sensorService({{"CPU_TEMP_01", cpuSensor(60.0, 90.0)},
                        {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}}),
         "Failed to get host state"},
        {"a CPU temperature", "xyz.openbmc_project.HwmonTempSensor",
         "/xyz/openbmc_project/sensors/temperature/CPU_TEMP_01",
         "xyz.openbmc_project.Sensor.Value", "Value", "d", hostState(running),
         "Failed to get CPU temp:"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Serves the failing service for this iteration and is destroyed at its end; c.others is
        // given to standin as the other service.
        FailingProperty failing(c.service, c.path, c.iface, c.property,
                                c.signature, message);
        ASSERT_TRUE(startWith({c.others}));
        // runChecks is not used: it counts host state reads recorded by standin, and in the
        // host-state case those reads go to FailingProperty.
        client->set(service, path, iface, "TimerInterval", "u", uint32_t{1});
        call("StartTimer");
        // The escaped text must follow the case's own failure line.
        EXPECT_TRUE(testbench::waitUntil([&] {
            const std::string output = daemon.output();
            const auto at = output.find(c.line);
            return at != std::string::npos &&
                   output.find(escaped, at) != std::string::npos;
        })) << daemon.output();
        daemon.stop();
        // The raw text must never reach the output.
        EXPECT_THAT(daemon.output(), Not(HasSubstr(message)));
        standin.reset();
    }
}

TEST_F(Thermwatchd, AFailedPowerOffRequestIsReportedAndTriedAgain)
{
    // A read-only RequestedHostTransition makes every Set fail while CPU1 stays hot at 99 against
    // 90.
    ASSERT_TRUE(
        startWith({hostState(running, false),
                   sensorService({{"CPU_TEMP_01", cpuSensor(99.0, 90.0)},
                                  {"CPU_TEMP_02", cpuSensor(60.0, 90.0)}})}));
    ASSERT_TRUE(runChecks(2));
    daemon.stop();
    const std::string output = daemon.output();
    const std::string line = "Failed to set host state\n";
    ASSERT_THAT(output, HasSubstr(line));
    // A failed request is printed and tried again on the next check: at least twice in two checks.
    EXPECT_GE(testbench::occurrences(output, line), 2) << output;
}

} // namespace
} // namespace thermwatchd_test
