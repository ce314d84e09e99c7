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
    line << "CPU" << cpuNumber << "_Temp: " << cpu.temperature.value_or(-1.0)
         << ", CPU" << cpuNumber
         << "_Nonrecoverable: " << cpu.threshold.value_or(-1.0) << "\n";
    return line.str();
}

} // namespace tarnel
