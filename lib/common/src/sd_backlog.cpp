#include "tarnel/sd_backlog.hpp"

#include "tarnel/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <systemd/sd-bus.h>

namespace tarnel::sd
{

namespace
{

// Free heap memory beyond which an emptied queue gives it back whatever
// read it: a backlog read in pieces can leave it too. Counted from what was
// free after the last release (the pages given back still count as free),
// so a heap that stays that free is not walked again at every message.
constexpr std::size_t keptBytes = std::size_t{32} << 20;

std::size_t freeHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.fordblks;
}

struct Backlog
{
    std::uint64_t peak = 0;
    std::size_t freeAfterRelease = 0;
};

// Runs for every message the connection's loop dispatches, before its
// handlers, once the message has left the queue: `queued` is what is left.
int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/)
{
    auto* backlog = static_cast<Backlog*>(userdata);
    std::uint64_t queued = 0;
    if (sd_bus_get_n_queued_read(sd_bus_message_get_bus(message), &queued) < 0)
    {
        return 0;
    }
    if (queued > backlog->peak)
    {
        backlog->peak = queued;
    }
    if (queued > 0)
    {
        return 0;
    }
    // The last message of the queue: all before it are freed, and it is a
    // single message at most.
    const std::size_t freeNow = freeHeapBytes();
    if (freeNow < backlog->freeAfterRelease)
    {
        backlog->freeAfterRelease = freeNow;
    }
    if (backlog->peak + 1 >= backlogMessages ||
        freeNow >= backlog->freeAfterRelease + keptBytes)
    {
        releaseFreedMemory();
        backlog->freeAfterRelease = freeHeapBytes();
    }
    backlog->peak = 0;
    return 0;
}

void forget(void* userdata)
{
    delete static_cast<Backlog*>(
        userdata); // NOLINT(cppcoreguidelines-owning-memory)
}

} // namespace

int releaseAfterBacklog(sd_bus* bus)
{
    auto* backlog = new Backlog{}; // NOLINT(cppcoreguidelines-owning-memory)
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_filter(bus, &slot, onMessage, backlog);
    if (r < 0)
    {
        delete backlog; // NOLINT(cppcoreguidelines-owning-memory)
        return r;
    }
    sd_bus_slot_set_destroy_callback(slot, forget);
    r = sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return r < 0 ? r : 0;
}

} // namespace tarnel::sd
