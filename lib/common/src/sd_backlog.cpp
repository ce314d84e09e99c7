#include "tarnel/sd_backlog.hpp"

#include "tarnel/memory.hpp"

#include <cstdint>
#include <systemd/sd-bus.h>

namespace tarnel::sd
{

void ReadBatchWatch::afterMessage(bool moreQueued) noexcept
{
    if (moreQueued)
    {
        inBatch_ = true;
        return;
    }
    if (inBatch_)
    {
        inBatch_ = false;
        releaseIfHeldBeyondUse();
    }
}

namespace
{

// Runs for every message the connection's loop dispatches, before its
// handlers, once the message has left the queue: at a batch's last one all
// before it are freed, and it is a single message at most. (A reply that
// an asynchronous call's callback takes passes no filter: a batch that
// ends with one is judged at the next message.)
int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/)
{
    std::uint64_t queued = 0;
    if (sd_bus_get_n_queued_read(sd_bus_message_get_bus(message), &queued) >= 0)
    {
        static_cast<ReadBatchWatch*>(userdata)->afterMessage(queued > 0);
    }
    return 0;
}

void forget(void* userdata)
{
    delete static_cast<ReadBatchWatch*>(
        userdata); // NOLINT(cppcoreguidelines-owning-memory)
}

} // namespace

int releaseAfterBacklog(sd_bus* bus)
{
    auto* watch =
        new ReadBatchWatch{}; // NOLINT(cppcoreguidelines-owning-memory)
    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_filter(bus, &slot, onMessage, watch);
    if (r < 0)
    {
        delete watch; // NOLINT(cppcoreguidelines-owning-memory)
        return r;
    }
    sd_bus_slot_set_destroy_callback(slot, forget);
    r = sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return r < 0 ? r : 0;
}

} // namespace tarnel::sd
