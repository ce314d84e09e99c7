/*
 * Wraps the synchronous D-Bus calls to the host state and temperature sensor services. The host
 * proxy is made once in the constructor and reused. Each sensor read builds a fresh proxy for that
 * sensor's path and drops it after the call. Every call catches sdbus::Error, prints it, and
 * returns nullopt or false, so the timer handler's check goes on instead of unwinding.
 */
#include "platform_client.hpp"

#include "tarnel/log_text.h"

#include <cstdio>
#include <sdbus-c++/sdbus-c++.h>

namespace tarnel
{

namespace
{

constexpr const char* hostService = "xyz.openbmc_project.State.Host";
constexpr const char* hostPath = "/xyz/openbmc_project/state/host0";
constexpr const char* hostInterface = "xyz.openbmc_project.State.Host";
constexpr const char* sensorService = "xyz.openbmc_project.HwmonTempSensor";

} // namespace

// For example, CPU_TEMP_01 gives "/xyz/openbmc_project/sensors/temperature/CPU_TEMP_01".
std::string sensorPath(const std::string& sensorName)
{
    return "/xyz/openbmc_project/sensors/temperature/" + sensorName;
}

PlatformClient::PlatformClient(sdbus::IConnection& bus) :
    bus_(bus), host_(sdbus::createProxy(bus, hostService, hostPath))
{}

std::optional<bool> PlatformClient::hostRunning()
{
    sdbus::Variant state;
    try
    {
        state =
            host_->getProperty("CurrentHostState").onInterface(hostInterface);
    }
    catch (const sdbus::Error& e)
    {
        tarnel_print_text(stdout, "Failed to get host state%s\n", e.what());
        return std::nullopt;
    }
    // A reply of another type yields false rather than nullopt; checkTemperatures skips the period
    // for either.
    if (!state.containsValueOfType<std::string>())
    {
        tarnel_print_text(stdout, "Failed to get %s\n", hostService);
        return false;
    }
    return state.get<std::string>() ==
           "xyz.openbmc_project.State.Host.HostState.Running";
}

// Shared by both sensor reads; a reply that is not a double, such as the string "high", yields
// nullopt.
std::optional<double> PlatformClient::readDouble(const std::string& sensorName,
                                                 const char* interface,
                                                 const char* property)
{
    sdbus::Variant value;
    try
    {
        // A new proxy per read: two per CPU, four per check.
        auto sensor =
            sdbus::createProxy(bus_, sensorService, sensorPath(sensorName));
        value = sensor->getProperty(property).onInterface(interface);
    }
    catch (const sdbus::Error& e)
    {
        tarnel_print_text(stdout, "Failed to get CPU temp:%s\n", e.what());
        return std::nullopt;
    }
    if (!value.containsValueOfType<double>())
    {
        tarnel_print_text(stdout, "Failed to get "
                                  "xyz.openbmc_project.VirtualSensor for CPU "
                                  "temp\n");
        return std::nullopt;
    }
    return value.get<double>();
}

std::optional<double>
    PlatformClient::readSensorValue(const std::string& sensorName)
{
    return readDouble(sensorName, "xyz.openbmc_project.Sensor.Value", "Value");
}

std::optional<double>
    PlatformClient::readNonrecoverableHigh(const std::string& sensorName)
{
    return readDouble(sensorName,
                      "xyz.openbmc_project.Sensor.Threshold.Nonrecoverable",
                      "NonrecoverableHigh");
}

bool PlatformClient::requestPowerOff()
{
    try
    {
        host_->setProperty("RequestedHostTransition")
            .onInterface(hostInterface)
            .toValue(
                std::string("xyz.openbmc_project.State.Host.Transition.Off"));
        // False only when the set call throws; no reply value is checked.
        return true;
    }
    catch (const sdbus::Error& e)
    {
        tarnel_print_text(stdout, "Failed to set host state\n");
        return false;
    }
}

} // namespace tarnel
