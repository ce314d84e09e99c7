// thermwatchd as a process on a private bus beside the host state and
// temperature sensor stand-ins. A check is seen in the stand-in's record
// of the host state reads: once the third read is there, the first two
// checks are complete.
#pragma once

#include "platform/standin.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/daemon.hpp"
#include "testbench/started.hpp"
#include "testbench/testbench.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace thermwatchd_test
{

using nlohmann::json;

constexpr const char* service = "xyz.openbmc_project.tarnel.thermwatchd";
constexpr const char* path = "/xyz/openbmc_project/thermwatchd";
constexpr const char* iface = "xyz.openbmc_project.thermwatchd.status";
constexpr const char* hostService = "xyz.openbmc_project.State.Host";
constexpr const char* running =
    "xyz.openbmc_project.State.Host.HostState.Running";

// One CPU sensor object of the temperature sensor service: `value` and
// `threshold` as JSON values (a double, or {"sig": ..., "value": ...} for
// another type); a null leaves the interface out, so its read fails.
inline json cpuSensor(const json& value, const json& threshold)
{
    json object = json::object();
    auto asDouble = [](const json& v) {
        return v.is_number() ? json{{"sig", "d"}, {"value", v}} : v;
    };
    if (!value.is_null())
    {
        object["xyz.openbmc_project.Sensor.Value"]["properties"]["Value"] =
            asDouble(value);
    }
    if (!threshold.is_null())
    {
        object["xyz.openbmc_project.Sensor.Threshold.Nonrecoverable"]
              ["properties"]["NonrecoverableHigh"] = asDouble(threshold);
    }
    return object;
}

// The temperature sensor service with the given CPU objects (by name;
// an absent name has no object).
inline json sensorService(const json& cpus)
{
    json objects = json::object();
    for (const auto& [name, object] : cpus.items())
    {
        objects["/xyz/openbmc_project/sensors/temperature/" + name] = object;
    }
    return {{"service", "xyz.openbmc_project.HwmonTempSensor"},
            {"objects", objects}};
}

inline json hostState(const std::string& state, bool transitionWritable = true)
{
    json transition = "xyz.openbmc_project.State.Host.Transition.On";
    if (!transitionWritable)
    {
        transition = {{"sig", "s"}, {"value", transition}, {"readOnly", true}};
    }
    return {{"service", hostService},
            {"objects",
             {{"/xyz/openbmc_project/state/host0",
               {{"xyz.openbmc_project.State.Host",
                 {{"properties",
                   {{"CurrentHostState", state},
                    {"RequestedHostTransition", transition}}}}}}}}}};
}

class Thermwatchd : public testbench::BusTest
{
protected:
    // Starts the stand-in with `descriptions`, then the daemon; fails with
    // the start's reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        startWith(const std::vector<json>& descriptions)
    {
        standin = std::make_unique<platform::Standin>(
            platform::Descriptions{.inlined = descriptions});
        return testbench::connectOnceStarted(daemon.start(), [this] {
            client = std::make_unique<testbench::BusClient>();
        });
    }

    // The host state reads and the power-off requests recorded so far.
    std::vector<platform::Call> hostCalls(const char* member,
                                          const char* property) const
    {
        std::vector<platform::Call> out;
        for (auto& call :
             standin->calls("org.freedesktop.DBus.Properties", member))
        {
            if (call.service == hostService && call.args.size() >= 2 &&
                call.args[1] == property)
            {
                out.push_back(call);
            }
        }
        return out;
    }
    size_t powerOffRequests() const
    {
        size_t count = 0;
        for (auto& call : hostCalls("Set", "RequestedHostTransition"))
        {
            if (call.args.at(2).at("value") ==
                "xyz.openbmc_project.State.Host.Transition.Off")
            {
                ++count;
            }
        }
        return count;
    }

    // A one-second period from now on (StartTimer replaces the first wait:
    // one timer error), then waits until `checks` checks are complete.
    [[nodiscard]] ::testing::AssertionResult runChecks(size_t checks)
    {
        client->set(service, path, iface, "TimerInterval", "u", uint32_t{1});
        call("StartTimer");
        if (testbench::waitUntil([&] {
                return hostCalls("Get", "CurrentHostState").size() >=
                       checks + 1;
            }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "fewer than " << checks << " checks; output:\n"
               << daemon.output();
    }

    void call(const char* method)
    {
        client->call(client->methodCall(service, path, iface, method));
    }

    std::unique_ptr<platform::Standin> standin;
    testbench::Daemon daemon{
        testbench::built("daemons/thermwatchd/thermwatchd"), service};
    std::unique_ptr<testbench::BusClient> client;
};

} // namespace thermwatchd_test
