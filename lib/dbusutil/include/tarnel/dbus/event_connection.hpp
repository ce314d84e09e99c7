// Drives an sdbus-c++ connection from an sd-event loop.
//
//   auto event = tarnel::event::Event::defaultLoop();
//   auto bus = tarnel::dbus::systemBus();
//   tarnel::dbus::EventConnection attached(event.get(), *bus);
//   ... create objects and proxies on *bus ...
//   return event.loop();
//
// The connection's socket is an io source with the poll events sd-bus asks
// for, its timeout a CLOCK_MONOTONIC time source, and incoming messages are
// dispatched on the loop's thread by processPendingRequest(). Before every
// wait of the loop a prepare callback re-reads the connection's poll data,
// so messages that a synchronous call (from any handler on the loop's
// thread) left queued inside sd-bus are dispatched without a socket wake-up.
//
// Lifetimes: destroy the EventConnection before the connection and before
// the loop. Create proxies with an explicit connection.
#pragma once

#include "tarnel/event/event.hpp"

#include <exception>
#include <functional>
#include <sdbus-c++/IConnection.h>

namespace tarnel::dbus
{

class EventConnection
{
public:
    // Called once when dispatching fails (the bus connection is lost); the
    // connection is no longer watched afterwards. The default prints the
    // error to standard error and makes the loop exit with EXIT_FAILURE.
    using ErrorHandler = std::function<void(const std::exception&)>;

    EventConnection(sd_event* event, sdbus::IConnection& bus,
                    ErrorHandler onError = {});
    EventConnection(const EventConnection&) = delete;
    EventConnection& operator=(const EventConnection&) = delete;

private:
    static int onPrepare(sd_event_source* source, void* userdata);
    static int onIo(sd_event_source* source, int fd, uint32_t events,
                    void* userdata);
    static int onTime(sd_event_source* source, uint64_t usec, void* userdata);

    void dispatch();
    void fail(const std::exception& e);

    sd_event* event_;
    sdbus::IConnection& bus_;
    ErrorHandler onError_;
    tarnel::event::EventSource io_;
    tarnel::event::EventSource time_;
};

} // namespace tarnel::dbus
