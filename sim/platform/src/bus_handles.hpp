// Owning handles for sd-bus and sd-event objects.
#pragma once

#include <memory>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace standin
{

// Deleters that let std::unique_ptr own sd-bus connections, messages and slots and sd-event loops,
// dropping one reference when the pointer goes. The connection's deleter also flushes queued
// outgoing messages and closes the connection before releasing it.
struct BusClose
{
    void operator()(sd_bus* b) const
    {
        sd_bus_flush_close_unref(b);
    }
};
struct MessageUnref
{
    void operator()(sd_bus_message* m) const
    {
        sd_bus_message_unref(m);
    }
};
struct SlotUnref
{
    void operator()(sd_bus_slot* s) const
    {
        sd_bus_slot_unref(s);
    }
};
struct EventUnref
{
    void operator()(sd_event* e) const
    {
        sd_event_unref(e);
    }
};

using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;
using EventPtr = std::unique_ptr<sd_event, EventUnref>;

} // namespace standin
