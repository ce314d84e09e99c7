#include "tarnel/sd_unread.hpp"

#include "tarnel/memory.hpp"
#include "tarnel/sdbus_handles.hpp"

namespace tarnel::sd
{

namespace
{

// Takes every message offered: dispatching stops at it.
int takeAll(sd_bus_message* /*message*/, void* /*userdata*/,
            sd_bus_error* /*error*/)
{
    return 1;
}

std::uint64_t queuedRead(sd_bus* bus)
{
    std::uint64_t queued = 0;
    return sd_bus_get_n_queued_read(bus, &queued) < 0 ? 0 : queued;
}

} // namespace

std::uint64_t dropUnread(sd_bus* bus)
{
    if (bus == nullptr || sd_bus_get_event(bus) != nullptr ||
        sd_bus_is_open(bus) <= 0 || sd_bus_get_current_message(bus) != nullptr)
    {
        return 0;
    }
    const std::uint64_t found = queuedRead(bus);
    if (found == 0)
    {
        return 0;
    }
    sd_bus_slot* raw = nullptr;
    if (sd_bus_add_filter(bus, &raw, takeAll, nullptr) < 0)
    {
        return 0;
    }
    SlotPtr filter(raw);
    // sd_bus_process() reads from the socket only once the queue is empty,
    // and each step either takes one queued message or finishes writing
    // one: the bound is never reached unless sd-bus changes.
    std::uint64_t left = found;
    for (std::uint64_t step = 0; left > 0 && step < 2 * found + 2; ++step)
    {
        if (sd_bus_process(bus, nullptr) <= 0)
        {
            break;
        }
        left = queuedRead(bus);
    }
    filter.reset();
    if (left >= found)
    {
        return 0;
    }
    // What the messages held stays with the process otherwise.
    releaseFreedMemory();
    return found - left;
}

} // namespace tarnel::sd
