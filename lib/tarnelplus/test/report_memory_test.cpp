// What a report leaves in its caller's process: a connection made for the
// report that others flood while it waits for its answer reads everything
// (up to the bus daemon's limit, about 127 MB), and the report gives it
// back to the system when the connection goes. Run with glibc's allocator
// as a BMC runs it (testbench_sizes_env).
#include "platform/logging_standin.hpp"
#include "report_connection.hpp"
#include "tarnelplus/event_report.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/child.hpp"
#include "testbench/heap_history.hpp"
#include "testbench/testbench.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

int slotReport()
{
    return selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "Slot",
                           "name_s=%s", "Raid1", "sensortype=%d", 33,
                           "offset=%d", 11, "errlvl_s=%s", "Warning",
                           "assert=%d", 0, nullptr);
}

using ReportMemory = testbench::BusTest;

// The caller holds no default connection: the report's call has one made
// for it, to which another client sends a full queue of signals while the
// logging service is slow to answer. The call reads them all ahead of its
// answer; they go with the connection, and their pages go back to the
// system.
TEST_F(ReportMemory, AFloodReadByTheReportsOwnConnectionGoesBackToTheSystem)
{
    platform::LoggingStandin logging(bus);
    // This thread's heap has the history of a daemon that has run a while.
    const auto kept = testbench::heapWithHistory();
    const std::uint64_t before = testbench::ownPrivateDirtyKb();
    const auto known = testbench::connectionsOfProcess(getpid());
    std::jthread flooder([&known, still = logging.holdStill()]() mutable {
        const std::string theirs = tarnelplus::test::reportConnection(known);
        EXPECT_FALSE(theirs.empty());
        if (!theirs.empty())
        {
            EXPECT_TRUE(testbench::childSucceeded(testbench::startChild([&] {
                testbench::sendAddressedSignals(
                    theirs, testbench::fullQueueSignals,
                    testbench::fullQueueSignalBytes);
            })));
        }
        still.release();
    });
    // On this thread, whose heap has the history.
    EXPECT_EQ(slotReport(), 1);
    flooder.join();
    EXPECT_EQ(logging.entries().size(), 1U);
    testbench::expectKeptNothing({before, testbench::ownPrivateDirtyKb()},
                                 testbench::floodMarginKb);
}

} // namespace
