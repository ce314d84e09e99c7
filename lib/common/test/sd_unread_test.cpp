// Dropping what a kept connection read besides its replies: signals other
// clients addressed to it go without any handler seeing them, and a
// connection that a loop processes is left to its loop.
#include "tarnel/sd_unread.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/testbench.hpp"

#include <gtest/gtest.h>
#include <string>

namespace
{

constexpr int sent = 100;
constexpr std::size_t bytes = 64 * 1024;

using testbench::queuedRead;
using testbench::uniqueName;

// A synchronous call on `bus`, as the holders of kept connections make.
void callBus(sd_bus* bus)
{
    tarnel::sd::Error error;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", &error, &reply, ""),
        0);
    tarnel::sd::MessagePtr owned(reply);
}

int count(sd_bus_message* /*m*/, void* userdata, sd_bus_error* /*error*/)
{
    ++*static_cast<int*>(userdata);
    return 0;
}

TEST(DropUnread, DropsWhatACallReadWithoutDispatchingIt)
{
    testbench::PrivateBus bus;
    testbench::BusClient kept;
    // A handler that would see the signals if anything dispatched them.
    int seen = 0;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_add_match(kept.get(), &raw,
                               "type='signal',interface='x.Addressed'", count,
                               &seen),
              0);
    tarnel::sd::SlotPtr match(raw);
    callBus(kept.get());

    testbench::sendAddressedSignals(uniqueName(kept.get()), sent, bytes);
    callBus(kept.get());
    // The call read them all ahead of its reply and queued them (with the
    // bus daemon's NameAcquired).
    const std::uint64_t found = queuedRead(kept.get());
    ASSERT_GE(found, sent);

    EXPECT_EQ(tarnel::sd::dropUnread(kept.get()), found);
    EXPECT_EQ(queuedRead(kept.get()), 0U);
    kept.process();
    EXPECT_EQ(seen, 0);
    // The connection goes on serving its calls.
    callBus(kept.get());
    EXPECT_EQ(tarnel::sd::dropUnread(kept.get()), 0U);
}

TEST(DropUnread, LeavesABusOnALoopToItsLoop)
{
    testbench::PrivateBus bus;
    testbench::BusClient attached;
    sd_event* rawEvent = nullptr;
    ASSERT_GE(sd_event_new(&rawEvent), 0);
    tarnel::sd::EventPtr event(rawEvent);
    ASSERT_GE(sd_bus_attach_event(attached.get(), event.get(), 0), 0);
    callBus(attached.get());

    testbench::sendAddressedSignals(uniqueName(attached.get()), 3, 16);
    callBus(attached.get());
    const std::uint64_t found = queuedRead(attached.get());
    ASSERT_GE(found, 3U);
    EXPECT_EQ(tarnel::sd::dropUnread(attached.get()), 0U);
    EXPECT_EQ(queuedRead(attached.get()), found);
    sd_bus_detach_event(attached.get());
}

TEST(DropUnread, NullOrClosedBusIsLeftAlone)
{
    EXPECT_EQ(tarnel::sd::dropUnread(nullptr), 0U);
    testbench::PrivateBus bus;
    testbench::BusClient closed;
    sd_bus_close(closed.get());
    EXPECT_EQ(tarnel::sd::dropUnread(closed.get()), 0U);
}

} // namespace
