// Owning handles for plain sd-bus objects (and an sd-event loop) where code
// uses the C API directly rather than sdbus-c++. Raw sd-bus code holds every
// bus, message, slot, loop and error through these:
//
//   sd_bus* raw = nullptr;
//   if (sd_bus_open_system(&raw) < 0) { ... }
//   tarnel::sd::BusPtr bus(raw);          // flushed, closed and unreferenced
//
//   tarnel::sd::Error error;              // freed when it goes
//   sd_bus_message* reply = nullptr;
//   int r = sd_bus_call(bus.get(), call.get(), 0, &error, &reply);
//   tarnel::sd::MessagePtr owned(reply);  // wrapped before anything returns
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

// An sd_bus_error (starts empty, passed as `&error`) whose texts are freed
// when it goes.
struct Error : sd_bus_error
{
    Error() : sd_bus_error{}
    {}
    ~Error()
    {
        sd_bus_error_free(this);
    }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
};

} // namespace tarnel::sd
