// A connection on an sd-event loop that makes a synchronous call reads all
// that is queued for it at once; once its loop has dispatched that
// backlog, the memory goes back to the system.
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/testbench.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-event.h>
#include <thread>

namespace
{

// What a process may grow by, a few MiB, against the 120 MiB of a flood.
constexpr std::uint64_t marginKb = 8 * 1024;

TEST(ReleaseAfterBacklog, ABacklogTheLoopWorkedOffLeavesTheProcessAsBefore)
{
    testbench::PrivateBus bus;
    testbench::LoopBusClient daemon;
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
                ASSERT_GE(sd_event_run(daemon.event(), 0), 0);
            }
            ASSERT_GE(sd_event_run(daemon.event(), 0), 0);
        });
    testbench::expectKeptNothing(sizes, marginKb);
}

// The watch takes no turn of the loop: a loop whose timer is always due
// (its handler makes synchronous calls on the connection, which read the
// call below into the queue) still answers that call. A watch that was an
// event source of its own left the connection's source behind the timer
// at every turn.
TEST(ReleaseAfterBacklog, ALoopWhoseTimerIsAlwaysDueStillAnswersCalls)
{
    testbench::PrivateBus bus;
    testbench::LoopBusClient daemon;
    testbench::BusClient caller;
    ASSERT_EQ(tarnel::sd::releaseAfterBacklog(daemon.get()), 0);

    constexpr std::uint64_t tickUsec = 1000;
    auto onTick = [](sd_event_source* source, std::uint64_t now,
                     void* userdata) -> int {
        // Longer than a tick: the timer is due again when it returns. A
        // call that arrives meanwhile is read by the calls below.
        std::this_thread::sleep_for(std::chrono::microseconds(2 * tickUsec));
        for (int i = 0; i < 4; ++i)
        {
            testbench::callBusDaemon(static_cast<sd_bus*>(userdata));
        }
        const int r = sd_event_source_set_time(source, now + tickUsec);
        return r < 0 ? r : sd_event_source_set_enabled(source, SD_EVENT_ON);
    };
    // Floating: the loop owns it.
    ASSERT_GE(sd_event_add_time_relative(daemon.event(), nullptr,
                                         CLOCK_MONOTONIC, tickUsec, 1, onTick,
                                         daemon.get()),
              0);

    const std::string daemonName = testbench::uniqueName(daemon.get());
    std::atomic<bool> done = false;
    int answer = 0;
    std::thread call([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(
                caller.get(), &raw, daemonName.c_str(), "/",
                "org.freedesktop.DBus.Peer", "Ping") < 0)
        {
            answer = -1;
            done = true;
            return;
        }
        tarnel::sd::MessagePtr ping(raw);
        constexpr std::uint64_t waitUsec = 3'000'000;
        answer =
            sd_bus_call(caller.get(), ping.get(), waitUsec, nullptr, nullptr);
        done = true;
    });
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int turn = 0;
    while (!done && turn >= 0 && std::chrono::steady_clock::now() < deadline)
    {
        turn = sd_event_run(daemon.event(), tickUsec);
    }
    call.join();
    EXPECT_GE(turn, 0);
    EXPECT_GE(answer, 0) << "the call's error: " << -answer;
}

} // namespace
