/*
 * Keeps the process-wide state in function-local statics, each built on first use. These are the
 * Processer singleton, which allocates both stored card copies and zeroes them when it is
 * constructed, the worker's cycle counters, and the two atomic request flags that the bus handlers
 * set and the worker consumes.
 */
#include "raid_processer.hpp"

#include <cstring>

namespace tarnel::arrayd
{

bool printOn()
{
    return Processer::getInstance().printFlag == 1;
}

Processer& Processer::getInstance()
{
    static Processer instance;
    return instance;
}

Processer::Processer() :
    raidCopy(std::make_unique<RaidCardData>()),
    hbaCopy(std::make_unique<HbaCardData>())
{
    clearStoredCopies();
}

void Processer::clearStoredCopies()
{
    std::memset(raidCopy.get(), 0, sizeof(RaidCardData));
    std::memset(hbaCopy.get(), 0, sizeof(HbaCardData));
}

CycleCounters& cycleCounters()
{
    static CycleCounters counters;
    return counters;
}

std::atomic<int>& clearRequest()
{
    static std::atomic<int> request{0};
    return request;
}

std::atomic<int>& rewriteRequest()
{
    static std::atomic<int> request{0};
    return request;
}

} // namespace tarnel::arrayd
