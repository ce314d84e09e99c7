// Sensors on a private bus: the object mapper and sensor services of the
// platform stand-in, described inline per test.
#pragma once

#include "bus_suite.hpp"
#include "platform/standin.hpp"
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>

namespace snmptest
{

using nlohmann::json;

inline constexpr const char* mapperService = "xyz.openbmc_project.ObjectMapper";
inline constexpr const char* tempPrefix =
    "/xyz/openbmc_project/sensors/temperature/";
inline constexpr const char* discreteRoot =
    "/xyz/openbmc_project/discrete_sensors";

inline json objectMapper()
{
    return {{"service", mapperService},
            {"objectMapper", "/xyz/openbmc_project/object_mapper"}};
}

// The interface a threshold sensor's property lives on.
inline std::string interfaceOf(const std::string& property)
{
    if (property.find("Warning") == 0)
    {
        return "xyz.openbmc_project.Sensor.Threshold.Warning";
    }
    if (property.find("Critical") == 0)
    {
        return "xyz.openbmc_project.Sensor.Threshold.Critical";
    }
    if (property.find("Nonrecoverable") == 0)
    {
        return "xyz.openbmc_project.Sensor.Threshold.HardShutdown";
    }
    if (property == "Functional")
    {
        return "xyz.openbmc_project.State.Decorator.OperationalStatus";
    }
    return "xyz.openbmc_project.Sensor.Value";
}

// A threshold sensor object: numbers become doubles, booleans stay; a
// {"sig", "value"} property is taken as it is.
inline json thresholdSensor(const json& properties)
{
    json object = {
        {"xyz.openbmc_project.Sensor.Value", {{"properties", json::object()}}}};
    for (const auto& [name, value] : properties.items())
    {
        json p =
            value.is_number() ? json{{"sig", "d"}, {"value", value}} : value;
        object[interfaceOf(name)]["properties"][name] = p;
    }
    return object;
}

inline json discreteSensor(const json& properties)
{
    return {
        {"xyz.openbmc_project.Sensor.DValue", {{"properties", properties}}}};
}

inline json service(const std::string& name, const json& objects)
{
    return {{"service", name}, {"objects", objects}};
}

class SensorTest : public BusSuite
{
protected:
    // Serves the services (and the object mapper unless told not to).
    void serve(std::vector<json> services, bool withMapper = true)
    {
        if (withMapper)
        {
            services.push_back(objectMapper());
        }
        standin_.reset();
        standin_ = std::make_unique<platform::Standin>(
            platform::Descriptions{.inlined = std::move(services)});
    }

    // Reads one type into a fresh list (count 0), keeping the error output.
    std::unique_ptr<SensorPropertyList> read(uint32_t typeIndex,
                                             uint32_t count = 0)
    {
        auto list = std::make_unique<SensorPropertyList>();
        list->count = count;
        testbench::StderrCapture capture;
        getSensorProperty(list.get(), typeIndex);
        stderr_ = capture.text();
        return list;
    }

    std::unique_ptr<DisSensorPropertyList> readDiscrete()
    {
        auto list = std::make_unique<DisSensorPropertyList>();
        testbench::StderrCapture capture;
        getDisSensorProperty(list.get());
        stderr_ = capture.text();
        return list;
    }
};

} // namespace snmptest
