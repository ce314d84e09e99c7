// Owning handles for the sd-bus and sd-event objects of the daemon.
#pragma once

#include <memory>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace phosphor::idl
{

struct BusUnref
{
    void operator()(sd_bus* bus) const
    {
        sd_bus_flush_close_unref(bus);
    }
};
struct SlotUnref
{
    void operator()(sd_bus_slot* slot) const
    {
        sd_bus_slot_unref(slot);
    }
};
struct EventUnref
{
    void operator()(sd_event* event) const
    {
        sd_event_unref(event);
    }
};

using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using EventPtr = std::unique_ptr<sd_event, EventUnref>;

} // namespace phosphor::idl
