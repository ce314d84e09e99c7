// A connection on the asio adapter that makes a synchronous call reads all
// that is queued for it at once; once the loop has dispatched that batch,
// the memory goes back to the system, whatever the heap's history and the
// floods' sizes.
#include "tarnel/dbus/bus.hpp"
#include "tarnel/dbus/client.hpp"
#include "test_loops.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <testbench/addressed_signals.hpp>
#include <testbench/heap_history.hpp>
#include <testbench/testbench.hpp>

namespace dbusutil_test
{
namespace
{

// True while `bus` holds messages it read and nothing dispatched.
bool holdsUnread(const sdbus::IConnection& bus)
{
    return bus.getEventLoopPollData().timeout_usec == 0;
}

using AnyHistory = testbench::AnyHistory;

// In a process whose heap has a history (a large block freed, an earlier
// flood given back), floods of every size read by a call that a handler of
// the loop makes go back once the loop has worked them off: 30 large
// signals stay below a count of 32. With glibc's defaults and with every
// large block kept in the heap (dbhubd's policy), the judge alone gives
// them back. Each kind of process runs in a child of its own.
TEST_P(AnyHistory, EveryFloodTheLoopWorkedOffGoesBack)
{
    testbench::PrivateBus bus;
    runWithAHistory([&] {
        auto daemon = tarnel::dbus::systemBus();
        AsioLoop loop;
        loop.attach(*daemon);

        const auto sizes = testbench::floodsBetweenCalls(
            daemon->getUniqueName(), testbench::floodsOfAnyKind,
            [&](const testbench::Flood&) {
                bool called = false;
                loop.post([&] {
                    tarnel::dbus::call(*daemon, "org.freedesktop.DBus",
                                       "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetId");
                    EXPECT_TRUE(holdsUnread(*daemon));
                    called = true;
                });
                EXPECT_TRUE(loop.runUntil(
                    [&] { return called && !holdsUnread(*daemon); }));
            });
        testbench::expectKeptNothing(sizes, testbench::floodMarginKb);
    });
}

TESTBENCH_FOR_EVERY_POLICY(AnyHistory);

} // namespace
} // namespace dbusutil_test
