// A connection on an sd-event loop that makes a synchronous call reads all
// that is queued for it at once; once its loop has dispatched that
// backlog, the memory goes back to the system.
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/testbench.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <systemd/sd-event.h>

namespace
{

// What a process may grow by, a few MiB, against the 120 MiB of a flood.
constexpr std::uint64_t marginKb = 8 * 1024;

TEST(ReleaseAfterBacklog, ABacklogTheLoopWorkedOffLeavesTheProcessAsBefore)
{
    testbench::PrivateBus bus;
    testbench::BusClient daemon;
    sd_event* rawEvent = nullptr;
    ASSERT_GE(sd_event_new(&rawEvent), 0);
    tarnel::sd::EventPtr event(rawEvent);
    ASSERT_GE(sd_bus_attach_event(daemon.get(), event.get(), 0), 0);
    ASSERT_EQ(tarnel::sd::releaseAfterBacklog(daemon.get()), 0);
    testbench::callBusDaemon(daemon.get());

    const auto sizes = testbench::floodBetweenCalls(
        testbench::uniqueName(daemon.get()), 3, [&] {
            // A call from a handler of the loop, then the loop goes on.
            testbench::callBusDaemon(daemon.get());
            EXPECT_GE(testbench::queuedRead(daemon.get()),
                      std::uint64_t{testbench::fullQueueSignals});
            while (testbench::queuedRead(daemon.get()) > 0)
            {
                ASSERT_GE(sd_event_run(event.get(), 0), 0);
            }
            ASSERT_GE(sd_event_run(event.get(), 0), 0);
        });
    testbench::expectKeptNothing(sizes, marginKb);
    sd_bus_detach_event(daemon.get());
}

TEST(ReleaseAfterBacklog, ABusOnNoLoopIsRefused)
{
    testbench::PrivateBus bus;
    testbench::BusClient plain;
    EXPECT_EQ(tarnel::sd::releaseAfterBacklog(plain.get()), -ENXIO);
}

} // namespace
