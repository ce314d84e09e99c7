// Owning handles for plain sd-bus objects (and an sd-event loop) where code
// uses the C API directly rather than sdbus-c++:
//
//   sd_bus* raw = nullptr;
//   if (sd_bus_open_system(&raw) < 0) { ... }
//   tarnel::sd::BusPtr bus(raw);          // flushed, closed and unreferenced
//
// For an sd-event loop with its sources and timers, tarnel/event/event.hpp
// has richer classes.
#pragma once

#include <memory>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace tarnel::sd
{

struct BusClose
{
    void operator()(sd_bus* bus) const
    {
        sd_bus_flush_close_unref(bus);
    }
};
struct MessageUnref
{
    void operator()(sd_bus_message* message) const
    {
        sd_bus_message_unref(message);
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

using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using EventPtr = std::unique_ptr<sd_event, EventUnref>;

} // namespace tarnel::sd
