#include "tarnel/sd_backlog.hpp"

#include "tarnel/memory.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <systemd/sd-event.h>

namespace tarnel::sd
{

namespace
{

// Free heap memory beyond which an idle loop gives it back whatever read
// it: a backlog read in pieces can leave it too. Counted from what was free
// after the last release (the pages given back still count as free), so a
// heap that stays that free is not walked again at every iteration.
constexpr std::size_t keptBytes = std::size_t{32} << 20;

std::size_t freeHeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.fordblks;
}

struct Backlog
{
    sd_bus* bus;
    std::uint64_t peak = 0;
    std::size_t freeAfterRelease = 0;
};

int afterIteration(sd_event_source* /*source*/, void* userdata)
{
    auto* backlog = static_cast<Backlog*>(userdata);
    std::uint64_t queued = 0;
    if (sd_bus_get_n_queued_read(backlog->bus, &queued) < 0)
    {
        return 0;
    }
    if (queued > backlog->peak)
    {
        backlog->peak = queued;
    }
    if (queued == 0)
    {
        const std::size_t freeNow = freeHeapBytes();
        if (freeNow < backlog->freeAfterRelease)
        {
            backlog->freeAfterRelease = freeNow;
        }
        if (backlog->peak >= backlogMessages ||
            freeNow >= backlog->freeAfterRelease + keptBytes)
        {
            releaseFreedMemory();
            backlog->freeAfterRelease = freeHeapBytes();
        }
        backlog->peak = 0;
    }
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
    sd_event* event = sd_bus_get_event(bus);
    if (event == nullptr)
    {
        return -ENXIO;
    }
    auto* backlog = new Backlog{bus}; // NOLINT(cppcoreguidelines-owning-memory)
    sd_event_source* source = nullptr;
    int r = sd_event_add_post(event, &source, afterIteration, backlog);
    if (r < 0)
    {
        delete backlog; // NOLINT(cppcoreguidelines-owning-memory)
        return r;
    }
    sd_event_source_set_destroy_callback(source, forget);
    r = sd_event_source_set_floating(source, 1);
    sd_event_source_unref(source);
    return r < 0 ? r : 0;
}

} // namespace tarnel::sd
