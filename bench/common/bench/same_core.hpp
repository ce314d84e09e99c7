// A measured service and its floor on the same core.
//
//   bench::pinToServiceCore({dbhubd.pid(), echo.pid()});
//   {
//       bench::OnServiceCore here; // this thread and what it starts
//       ... time a tool against a program ...
//   }
//
// The cores of one machine need not serve alike: on a virtual machine one
// vCPU may take the others' interrupts or share its host core, and run
// system calls and page faults much slower than its neighbour. A service
// that lands on the slow core while its floor lands on the fast one (or
// the other way round) moves a ratio by half, run by run. Both sides of a
// ratio therefore run on one core: the last of those the benchmark may
// use (`taskset -c A,B` gives B). Clients and the bus daemon keep all of
// them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <sched.h>
#include <string>
#include <vector>

namespace bench
{

// The last CPU this process may run on; -1 when it cannot be read.
inline int serviceCore()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    {
        return -1;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    {
        if (CPU_ISSET(cpu, &allowed))
        {
            return cpu;
        }
    }
    return -1;
}

// Pins every thread of each process to serviceCore().
inline void pinToServiceCore(const std::vector<int>& pids)
{
    const int cpu = serviceCore();
    if (cpu < 0)
    {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    for (const int pid : pids)
    {
        std::error_code ec;
        const std::filesystem::path tasks =
            "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec))
        {
            const int tid = std::stoi(task.path().filename().string());
            if (sched_setaffinity(tid, sizeof one, &one) != 0)
            {
                std::perror("bench: sched_setaffinity");
            }
        }
    }
}

// While it lives, the calling thread runs on serviceCore() only, and so do
// the programs it starts; then it may use its cores again.
class OnServiceCore
{
public:
    OnServiceCore()
    {
        CPU_ZERO(&before_);
        kept_ = sched_getaffinity(0, sizeof before_, &before_) == 0;
        const int cpu = serviceCore();
        if (kept_ && cpu >= 0)
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
        }
    }
    ~OnServiceCore()
    {
        if (kept_)
        {
            sched_setaffinity(0, sizeof before_, &before_);
        }
    }
    OnServiceCore(const OnServiceCore&) = delete;
    OnServiceCore& operator=(const OnServiceCore&) = delete;

private:
    cpu_set_t before_;
    bool kept_ = false;
};

} // namespace bench
