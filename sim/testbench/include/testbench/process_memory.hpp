// How much memory a process holds, read from /proc as `ps` and `pmap` read
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace testbench
{

struct ProcessMemory
{
    // VmRSS of /proc/PID/status: every page in memory, the shared ones
    // of its libraries too.
    std::uint64_t residentKb = 0;
    // Private_Dirty of /proc/PID/smaps_rollup: the pages only this process
    // has written (its heap, its stacks), what it keeps of what it read.
    std::uint64_t privateDirtyKb = 0;
};

// Process `pid`'s memory now; nullopt when its /proc entry cannot be read
// (the process is gone).
std::optional<ProcessMemory> processMemory(pid_t pid);

// Process `pid`'s memory once its private dirty memory is at most
// `limitKb`, or when `timeout` has passed (a process gives back what it
// freed a moment after the event that freed it); nullopt when the process
// is gone.
std::optional<ProcessMemory> processMemoryOnceWithin(
    pid_t pid, std::uint64_t limitKb,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace testbench
