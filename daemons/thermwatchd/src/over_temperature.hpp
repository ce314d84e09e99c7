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

// "CPU<n>_Temp: <t>, CPU<n>_Nonrecoverable: <h>" (no newline), the values
// in the stream's default format (-1 for a failed read).
std::string readingLine(int cpuNumber, const CpuReading& cpu);

// Whether the CPU is guarded this period: both its values were read.
bool guarded(const CpuReading& cpu);

// The line (no newline) for a CPU that changed between guarded and
// unguarded: "CPU<n> unguarded: the threshold of <sensor> cannot be read"
// (or the temperature, or both), or "CPU<n> guarded again".
std::string guardLine(int cpuNumber, const std::string& sensorName,
                      const CpuReading& cpu);

} // namespace tarnel
