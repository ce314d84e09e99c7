// A connection on an sd-event loop that makes a synchronous call reads all
// that is queued for it at once; once its loop has dispatched that
// backlog, the memory goes back to the system, whatever the heap's history
// and the floods' sizes. Ordinary traffic costs no walk of the heap.
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/heap_history.hpp"
#include "testbench/heap_walks.hpp"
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

// A call from a handler of the loop, as a daemon's timer makes one: it
// reads what waits for the connection; then the loop goes on until it has
// worked it all off.
void callAndWorkOff(testbench::LoopBusClient& daemon, std::uint64_t expected)
{
    testbench::callBusDaemon(daemon.get());
    EXPECT_GE(testbench::queuedRead(daemon.get()), expected);
    while (testbench::queuedRead(daemon.get()) > 0)
    {
        ASSERT_GE(sd_event_run(daemon.event(), 0), 0);
    }
    ASSERT_GE(sd_event_run(daemon.event(), 0), 0);
}

TEST(ReleaseAfterBacklog, ABacklogTheLoopWorkedOffLeavesTheProcessAsBefore)
{
    testbench::PrivateBus bus;
    testbench::LoopBusClient daemon;
    ASSERT_EQ(tarnel::sd::releaseAfterBacklog(daemon.get()), 0);
    testbench::callBusDaemon(daemon.get());

    const auto sizes = testbench::floodBetweenCalls(
        testbench::uniqueName(daemon.get()), 3,
        [&] { callAndWorkOff(daemon, testbench::fullQueueSignals); });
    testbench::expectKeptNothing(sizes, marginKb);
}

using AnyHistory = testbench::AnyHistory;

// In a process whose heap has a history (a large block freed, an earlier
// flood given back), floods of every size read by a call go back once the
// loop has worked them off: 30 large signals stay below a count of 32, and
// reuse the heap's room that an earlier release gave back, which a count
// of free bytes taken after it still holds as free. With glibc's defaults
// and with every large block kept in the heap (dbhubd's policy), the judge
// alone gives them back. Each kind of process runs in a child of its own.
TEST_P(AnyHistory, EveryFloodTheLoopWorkedOffGoesBack)
{
    testbench::PrivateBus bus;
    runWithAHistory([&] {
        testbench::LoopBusClient daemon;
        ASSERT_EQ(tarnel::sd::releaseAfterBacklog(daemon.get()), 0);
        testbench::callBusDaemon(daemon.get());

        const auto sizes = testbench::floodsBetweenCalls(
            testbench::uniqueName(daemon.get()), testbench::floodsOfAnyKind,
            [&](const testbench::Flood& flood) {
                callAndWorkOff(daemon, flood.signals);
            });
        testbench::expectKeptNothing(sizes, testbench::floodMarginKb);
    });
}

TESTBENCH_FOR_EVERY_POLICY(AnyHistory);

// Ordinary traffic, one message at a time, costs the watch one look at
// the queue's length: no message walks the heap (a watch that judged the
// heap wherever the queue was empty walked it at nearly every message).
TEST(ReleaseAfterBacklog, MessagesReadOneAtATimeWalkNoHeap)
{
    testbench::PrivateBus bus;
    testbench::LoopBusClient daemon;
    testbench::BusClient caller;
    ASSERT_EQ(tarnel::sd::releaseAfterBacklog(daemon.get()), 0);
    const std::string daemonName = testbench::uniqueName(daemon.get());

    const testbench::HeapWalkCount walks;
    std::atomic<bool> done = false;
    std::thread loop([&] {
        constexpr std::uint64_t turnUsec = 10'000;
        while (!done && sd_event_run(daemon.event(), turnUsec) >= 0)
        {}
    });
    constexpr int calls = 200;
    int answered = 0;
    for (int i = 0; i < calls; ++i)
    {
        tarnel::sd::Error error;
        answered += sd_bus_call_method(caller.get(), daemonName.c_str(), "/",
                                       "org.freedesktop.DBus.Peer", "Ping",
                                       &error, nullptr, "") >= 0
                        ? 1
                        : 0;
    }
    done = true;
    loop.join();
    EXPECT_EQ(answered, calls);
    EXPECT_EQ(walks.infoReads() + walks.trims(), 0);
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
