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
// What a process may grow by, a few MiB, against the 120 MiB of a flood.
constexpr std::uint64_t marginKb = 8 * 1024;

using testbench::queuedRead;
using testbench::uniqueName;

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
    testbench::callBusDaemon(kept.get());

    testbench::sendAddressedSignals(uniqueName(kept.get()), sent, bytes);
    testbench::callBusDaemon(kept.get());
    // The call read them all ahead of its reply and queued them (with the
    // bus daemon's NameAcquired).
    const std::uint64_t found = queuedRead(kept.get());
    ASSERT_GE(found, sent);

    EXPECT_EQ(tarnel::sd::dropUnread(kept.get()), found);
    EXPECT_EQ(queuedRead(kept.get()), 0U);
    kept.process();
    EXPECT_EQ(seen, 0);
    // The connection goes on serving its calls.
    testbench::callBusDaemon(kept.get());
    EXPECT_EQ(tarnel::sd::dropUnread(kept.get()), 0U);
}

// Between two calls the bus daemon queues a full 120 MiB for the
// connection, and the next call reads it all before its reply: after the
// drop the process is no larger than before, round after round, with the
// default allocator (which would keep the heap pages the signals held).
TEST(DropUnread, AFullQueueReadByACallLeavesTheProcessAsLargeAsBefore)
{
    testbench::PrivateBus bus;
    testbench::BusClient kept;
    testbench::callBusDaemon(kept.get());
    tarnel::sd::dropUnread(kept.get());
    const auto sizes =
        testbench::floodBetweenCalls(uniqueName(kept.get()), 3, [&] {
            testbench::callBusDaemon(kept.get());
            EXPECT_GE(tarnel::sd::dropUnread(kept.get()),
                      std::uint64_t{testbench::fullQueueSignals});
        });
    testbench::expectKeptNothing(sizes, marginKb);
}

TEST(DropUnread, LeavesABusOnALoopToItsLoop)
{
    testbench::PrivateBus bus;
    testbench::LoopBusClient attached;
    testbench::callBusDaemon(attached.get());

    testbench::sendAddressedSignals(uniqueName(attached.get()), 3, 16);
    testbench::callBusDaemon(attached.get());
    const std::uint64_t found = queuedRead(attached.get());
    ASSERT_GE(found, 3U);
    EXPECT_EQ(tarnel::sd::dropUnread(attached.get()), 0U);
    EXPECT_EQ(queuedRead(attached.get()), found);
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
