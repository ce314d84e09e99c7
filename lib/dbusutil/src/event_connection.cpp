/*
 * Connects an sdbus connection to an sd-event loop so that the loop, not the connection itself,
 * reads and dispatches its messages. The constructor registers an io source on the connection's
 * descriptor and a timer that starts off. Before each poll the prepare callback copies the
 * connection's wanted events and deadline into those two sources. When either source fires,
 * dispatch processes a bounded batch of messages. On a failure both sources are switched off, and
 * either the error handler runs or the loop exits with EXIT_FAILURE.
 */
#include "tarnel/dbus/event_connection.hpp"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <sdbus-c++/Error.h>
#include <system_error>

namespace tarnel::dbus
{

namespace
{

// The connection reports this value when it has no deadline. It also serves as the timer's first
// expiry, so the timer cannot fire before the first prepare arms it.
constexpr uint64_t noTimeout = std::numeric_limits<uint64_t>::max();

// Messages dispatched in one go before other sources get their turn.
constexpr int dispatchBatch = 64;

// sd-event calls return a negative errno on failure, so for example -ENOMEM becomes a system_error
// with code ENOMEM.
void check(int result, const char* what)
{
    if (result < 0)
    {
        throw std::system_error(-result, std::generic_category(), what);
    }
}

} // namespace

EventConnection::EventConnection(sd_event* event, sdbus::IConnection& bus,
                                 ErrorHandler onError) :
    event_(event),
    bus_(bus), onError_(std::move(onError))
{
    // Only the descriptor and the first events are taken from here; onPrepare refreshes the events
    // and the deadline before every poll.
    auto poll = bus_.getEventLoopPollData();

    sd_event_source* source = nullptr;
    check(sd_event_add_io(event_, &source, poll.fd,
                          static_cast<uint32_t>(poll.events),
                          &EventConnection::onIo, this),
          "sd_event_add_io");
    io_ = tarnel::event::EventSource(source);
    // The prepare callback runs before each poll of the loop, so the io source never waits on
    // stale events.
    check(sd_event_source_set_prepare(io_.get(), &EventConnection::onPrepare),
          "sd_event_source_set_prepare");

    source = nullptr;
    // The timer gets 1 µs accuracy and a time of never, and it is then switched off until
    // onPrepare gives it a real deadline.
    check(sd_event_add_time(event_, &source, CLOCK_MONOTONIC, noTimeout, 1,
                            &EventConnection::onTime, this),
          "sd_event_add_time");
    time_ = tarnel::event::EventSource(source);
    time_.setEnabled(SD_EVENT_OFF);
}

int EventConnection::onPrepare(sd_event_source* /*source*/, void* userdata)
{
    // userdata is the `this` given at registration, so the object has to stay at its address while
    // the sources exist.
    auto* self = static_cast<EventConnection*>(userdata);
    sdbus::IConnection::PollData poll{};
    try
    {
        poll = self->bus_.getEventLoopPollData();
    }
    catch (const std::exception& e)
    {
        // If the poll data cannot be read, fail turns both sources off; returning 0 lets the loop
        // go on.
        self->fail(e);
        return 0;
    }
    sd_event_source_set_io_events(self->io_.get(),
                                  static_cast<uint32_t>(poll.events));
    if (poll.timeout_usec == noTimeout)
    {
        // With no deadline only the io source can wake the loop.
        sd_event_source_set_enabled(self->time_.get(), SD_EVENT_OFF);
        return 0;
    }
    // A zero timeout (messages already queued) has elapsed at once.
    sd_event_source_set_time(self->time_.get(), poll.timeout_usec);
    // ONESHOT makes the timer fire once per arming; the next prepare arms it again with a new
    // deadline.
    sd_event_source_set_enabled(self->time_.get(), SD_EVENT_ONESHOT);
    return 0;
}

int EventConnection::onIo(sd_event_source* /*source*/, int /*fd*/,
                          uint32_t /*events*/, void* userdata)
{
    // io readiness and the deadline both end in the same bounded dispatch.
    static_cast<EventConnection*>(userdata)->dispatch();
    return 0;
}

int EventConnection::onTime(sd_event_source* /*source*/, uint64_t /*usec*/,
                            void* userdata)
{
    static_cast<EventConnection*>(userdata)->dispatch();
    return 0;
}

void EventConnection::dispatch()
{
    try
    {
        for (int i = 0; i < dispatchBatch; ++i)
        {
            // processPendingRequest returns false once nothing is queued, which ends the batch
            // early.
            if (!bus_.processPendingRequest())
            {
                break;
            }
        }
    }
    catch (const sdbus::Error& e)
    {
        fail(e);
    }
    // What is left is seen by the next prepare.
}

void EventConnection::fail(const std::exception& e)
{
    // Both sources are switched off first, so the loop no longer calls back into a connection that
    // has failed.
    sd_event_source_set_enabled(io_.get(), SD_EVENT_OFF);
    sd_event_source_set_enabled(time_.get(), SD_EVENT_OFF);
    if (onError_)
    {
        onError_(e);
        return;
    }
    std::cerr << "EventConnection: D-Bus dispatch failed: " << e.what() << "\n";
    sd_event_exit(event_, EXIT_FAILURE);
}

} // namespace tarnel::dbus
