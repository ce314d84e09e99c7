/*
 * Reads a process's resident size from /proc/PID/status and its private dirty memory from
 * smaps_rollup, both in kB, and polls until the dirty part falls to a limit.
 */
#include "testbench/process_memory.hpp"

#include "testbench/testbench.hpp"

#include <sstream>
#include <string>

namespace testbench
{

namespace
{

// The value in kB of the line "<field>: <n> kB" of a /proc file.
std::optional<std::uint64_t> kilobytes(const std::string& path,
                                       const std::string& field)
{
    std::istringstream in(readFile(path));
    std::string line;
    const std::string head = field + ":";
    while (std::getline(in, line))
    {
        // Only the first line starting with the field and a colon counts: "VmRSS:   1234 kB" gives
        // 1234, the unit unread; such a line without a number ends the search empty.
        if (line.rfind(head, 0) == 0)
        {
            std::istringstream value(line.substr(head.size()));
            std::uint64_t kb = 0;
            if (value >> kb)
            {
                return kb;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessMemory> processMemory(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto resident = kilobytes(proc + "/status", "VmRSS");
    const auto dirty = kilobytes(proc + "/smaps_rollup", "Private_Dirty");
    if (!resident || !dirty)
    {
        return std::nullopt;
    }
    return ProcessMemory{*resident, *dirty};
}

std::optional<ProcessMemory>
    processMemoryOnceWithin(pid_t pid, std::uint64_t limitKb,
                            std::chrono::milliseconds timeout)
{
    std::optional<ProcessMemory> size;
    waitUntil(
        [&] {
            size = processMemory(pid);
            // A failed read also ends the wait; the last reading is returned, so the caller
            // compares it with the limit to see whether it was reached.
            return !size || size->privateDirtyKb <= limitKb;
        },
        timeout);
    return size;
}

} // namespace testbench
