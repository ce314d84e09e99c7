// The five threshold-sensor types, indexed by typeIndex.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace snmpcore
{

struct SensorType
{
    std::string_view pathPrefix;
    std::string_view typeName;
    std::string_view unit;
};

inline constexpr std::array<SensorType, 5> sensorTypeTable = {{
    {"/xyz/openbmc_project/sensors/current/", "Current_Sensor", "Amperes"},
    {"/xyz/openbmc_project/sensors/fan_tach/", "Fan_Sensor", "RPM"},
    {"/xyz/openbmc_project/sensors/power/", "Power_Sensor", "Watts"},
    {"/xyz/openbmc_project/sensors/temperature/", "Temp_Sensor", "DegreesC"},
    {"/xyz/openbmc_project/sensors/voltage/", "Voltage_Sensor", "Volts"},
}};

// The row of `typeIndex`, or null outside the table.
inline const SensorType* sensorType(uint32_t typeIndex)
{
    return typeIndex < sensorTypeTable.size() ? &sensorTypeTable[typeIndex]
                                              : nullptr;
}

} // namespace snmpcore
