// The platform services the guard reads and drives, called synchronously:
// host state (xyz.openbmc_project.State.Host) and the temperature sensors
// (xyz.openbmc_project.HwmonTempSensor). Failures are printed to standard
// output.
#pragma once

#include <memory>
#include <optional>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <string>

namespace tarnel
{

// "/xyz/openbmc_project/sensors/temperature/" followed by the name.
std::string sensorPath(const std::string& sensorName);

class PlatformClient
{
public:
    explicit PlatformClient(sdbus::IConnection& bus);

    // True only when CurrentHostState is
    // "xyz.openbmc_project.State.Host.HostState.Running"; nullopt when the
    // call failed ("Failed to get host state" and the error printed).
    std::optional<bool> hostRunning();

    // The sensor's Value or NonrecoverableHigh; nullopt when the read
    // failed ("Failed to get CPU temp:" and the error, or, for a reply of
    // another type, "Failed to get xyz.openbmc_project.VirtualSensor for
    // CPU temp", printed).
    std::optional<double> readSensorValue(const std::string& sensorName);
    std::optional<double> readNonrecoverableHigh(const std::string& sensorName);

    // Requests RequestedHostTransition "Off"; false when the request failed
    // ("Failed to set host state" printed).
    bool requestPowerOff();

private:
    std::optional<double> readDouble(const std::string& sensorName,
                                     const char* interface,
                                     const char* property);

    sdbus::IConnection& bus_;
    std::unique_ptr<sdbus::IProxy> host_;
};

} // namespace tarnel
