/*
 * Decides from a CpuReading alone, with no bus access: guarded means both values were read,
 * overTemperature adds the strict comparison, and readingLine and guardLine build the lines
 * Manager prints.
 */
#include "over_temperature.hpp"

#include <sstream>

namespace tarnel
{

bool overTemperature(const CpuReading& cpu)
{
    return cpu.temperature && cpu.threshold &&
           *cpu.temperature > *cpu.threshold;
}

std::string readingLine(int cpuNumber, const CpuReading& cpu)
{
    std::ostringstream line;
    // A failed read prints -1; the stream's default format turns 90.0 into "90" and keeps 90.5 as
    // "90.5".
    line << "CPU" << cpuNumber << "_Temp: " << cpu.temperature.value_or(-1.0)
         << ", CPU" << cpuNumber
         << "_Nonrecoverable: " << cpu.threshold.value_or(-1.0);
    return line.str();
}

bool guarded(const CpuReading& cpu)
{
    return cpu.temperature && cpu.threshold;
}

std::string guardLine(int cpuNumber, const std::string& sensorName,
                      const CpuReading& cpu)
{
    const std::string cpuName = "CPU" + std::to_string(cpuNumber);
    if (guarded(cpu))
    {
        return cpuName + " guarded again";
    }
    // Only the threshold missing gives "the threshold"; only the temperature missing gives "the
    // temperature".
    const char* unread = !cpu.temperature && !cpu.threshold
                             ? "the temperature and the threshold"
                         : !cpu.threshold ? "the threshold"
                                          : "the temperature";
    return cpuName + " unguarded: " + unread + " of " + sensorName +
           " cannot be read";
}

} // namespace tarnel
