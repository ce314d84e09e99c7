// What any client of the system bus may do to any connection: send it
// signals addressed to its unique name. A connection no loop processes
// reads them while it waits for the reply of a synchronous call, and keeps
// them unless its holder drops them.
//
//   testbench::sendAddressedSignals(uniqueName, 32, 1 << 20);
//   // the next reply the connection waits for comes after all of them
//   testbench::allocatedBytes();   // the test process's heap in use
//   testbench::connectionsOfProcess(pid);   // whom to send them to
//   testbench::queuedRead(bus);     // what a plain sd-bus connection kept
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <vector>

namespace testbench
{

// Sends `count` signals carrying `bytes` bytes each (one "ay") from a
// connection of its own to the connection named `destination`, and returns
// once the bus daemon has passed them on: the daemon handles a client's
// messages in order, so the reply to a call made after them means they are
// queued for `destination` ahead of anything sent to it later.
inline void sendAddressedSignals(const std::string& destination, int count,
                                 std::size_t bytes)
{
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
    {
        throw std::runtime_error("no system bus");
    }
    tarnel::sd::BusPtr bus(raw);
    const std::vector<char> payload(bytes, 'x');
    for (int i = 0; i < count; ++i)
    {
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(bus.get(), &signal, "/x",
                                          "x.Addressed", "Flood");
        tarnel::sd::MessagePtr owned(signal);
        if (r >= 0)
        {
            r = sd_bus_message_set_destination(signal, destination.c_str());
        }
        if (r >= 0)
        {
            r = sd_bus_message_append_array(signal, 'y', payload.data(),
                                            payload.size());
        }
        if (r >= 0)
        {
            r = sd_bus_send(bus.get(), signal, nullptr);
        }
        if (r < 0)
        {
            throw std::runtime_error("cannot send a signal to " + destination);
        }
    }
    tarnel::sd::Error error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", &error, &reply, "");
    tarnel::sd::MessagePtr ownedReply(reply);
    if (r < 0)
    {
        throw std::runtime_error("the bus did not answer after the signals");
    }
}

// The unique name of `bus`; empty before it has one.
inline std::string uniqueName(sd_bus* bus)
{
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus, &name) >= 0 && name != nullptr ? name
                                                                      : "";
}

// The messages `bus` has read and not dispatched (0 when it cannot say).
inline std::uint64_t queuedRead(sd_bus* bus)
{
    std::uint64_t queued = 0;
    return sd_bus_get_n_queued_read(bus, &queued) >= 0 ? queued : 0;
}

// The bytes the test process has allocated and not freed (heap and mapped
// blocks): what a connection keeps shows here, what it drops does not.
inline std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace testbench
