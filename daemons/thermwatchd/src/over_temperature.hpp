// The guard's decision: which CPU readings call for a host power-off.
#pragma once

#include <optional>
#include <string>

namespace tarnel
{

// One CPU's temperature and non-recoverable high threshold; nullopt for a
// read that failed.
struct CpuReading
{
    std::optional<double> temperature;
    std::optional<double> threshold;
};

// True when both values were read and the temperature is strictly above
// the threshold (false for a NaN). A CPU with a failed read is skipped for
// the period: a missing threshold must not power off a healthy host.
bool overTemperature(const CpuReading& cpu);

// "CPU<n>_Temp: <t>, CPU<n>_Nonrecoverable: <h>\n", the values in the
// stream's default format (-1 for a failed read).
std::string readingLine(int cpuNumber, const CpuReading& cpu);

} // namespace tarnel
