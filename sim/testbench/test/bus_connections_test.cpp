/*
 * Tests the testbench helpers that look at a bus from outside: connections and well-known names
 * grouped by process, the pid that owns a name, and the bytes the bus holds for a connection that
 * has not read yet. A last test checks processMemory() against a large allocation and against a
 * reaped child.
 */
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_connections.hpp"
#include "testbench/daemon.hpp"
#include "testbench/process_memory.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using ::testing::Contains;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* holderName = "xyz.openbmc_project.TestBench.Holder";

class BusConnections : public testbench::BusTest
{};

TEST_F(BusConnections, eachProcessWithItsUniqueNames)
{
    testbench::Daemon holder(testbench::built("sim/testbench/test/name_holder"),
                             holderName);
    ASSERT_TRUE(holder.start({holderName}));
    // Two clients in this process, so its entry must list both unique names.
    testbench::BusClient first;
    testbench::BusClient second;
    // Its Hello answered: it is on the bus.
    const char* secondName = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(second.get(), &secondName), 0);

    const auto byProcess = testbench::connectionsByProcess(first);
    ASSERT_EQ(byProcess.count(holder.pid()), 1U);
    ASSERT_THAT(byProcess.at(holder.pid()), SizeIs(1));
    // This process's two, and no entry for the bus itself.
    ASSERT_EQ(byProcess.count(getpid()), 1U);
    EXPECT_THAT(byProcess.at(getpid()), SizeIs(2));
    EXPECT_THAT(byProcess.at(getpid()), Contains(secondName));
    EXPECT_EQ(byProcess.count(0), 0U);

    const auto services = testbench::wellKnownNamesByProcess(first);
    ASSERT_EQ(services.count(holder.pid()), 1U);
    EXPECT_EQ(services.at(holder.pid()), std::vector<std::string>{holderName});
    for (const auto& [pid, names] : services)
    {
        EXPECT_THAT(names, Not(Contains("org.freedesktop.DBus")));
    }

    // A unique name and the well-known name it holds both resolve to the holder's pid; a name
    // nobody owns gives nothing.
    EXPECT_EQ(testbench::ownerPid(first, byProcess.at(holder.pid())[0]),
              holder.pid());
    EXPECT_EQ(testbench::ownerPid(first, holderName), holder.pid());
    EXPECT_EQ(testbench::ownerPid(first, "xyz.openbmc_project.TestBench.None"),
              std::nullopt);
}

// Counts the addressed signals a connection reads, with their sizes.
int countData(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    if (sd_bus_message_is_signal(m, "x.Addressed", "Flood") > 0)
    {
        const void* data = nullptr;
        std::size_t size = 0;
        if (sd_bus_message_read_array(m, 'y', &data, &size) >= 0)
        {
            static_cast<std::vector<std::size_t>*>(userdata)->push_back(size);
        }
    }
    // Returning 0 lets sd-bus go on dispatching every message, counted or not.
    return 0;
}

TEST_F(BusConnections, whatTheBusHoldsForAConnectionUntilItReads)
{
    // Three signals of 256 KiB each, so at least 768 KiB are queued while the receiver does not
    // read.
    constexpr std::size_t size = 256 * 1024;
    testbench::BusClient watcher;
    // Read only when the test says so.
    testbench::BusClient receiver;
    std::vector<std::size_t> read;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_add_filter(receiver.get(), &raw, countData, &read), 0);
    tarnel::sd::SlotPtr filter(raw);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(receiver.get(), &unique), 0);

    testbench::sendAddressedSignals(unique, 3, size);
    // value_or(0) makes a missing reading fail the check instead of throwing.
    EXPECT_GE(testbench::queuedBytes(watcher, unique).value_or(0), 3 * size);

    // Once the receiver has read them all, the bus holds nothing for it.
    EXPECT_TRUE(testbench::waitUntil([&] {
        receiver.process();
        return read.size() >= 3;
    }));
    EXPECT_EQ(read, std::vector<std::size_t>(3, size));
    EXPECT_EQ(testbench::queuedBytes(watcher, unique), 0U);
    // A unique name that no connection has gives nothing rather than zero.
    EXPECT_EQ(testbench::queuedBytes(watcher, ":1.99999"), std::nullopt);
}

TEST(ProcessMemory, growsWithWhatTheProcessWrites)
{
    const auto before = testbench::processMemory(getpid());
    ASSERT_TRUE(before);
    // 64 MiB are written, and the checks ask for a 60 MiB rise to leave room for noise in the
    // readings.
    constexpr std::size_t written = 64 * 1024 * 1024;
    std::vector<char> block(written, 1);
    const auto after = testbench::processMemory(getpid());
    ASSERT_TRUE(after);
    EXPECT_GE(after->privateDirtyKb, before->privateDirtyKb + 60 * 1024);
    EXPECT_GE(after->residentKb, before->residentKb + 60 * 1024);
    // Using the block after the second reading keeps it alive and written through both
    // measurements.
    EXPECT_EQ(block[written - 1], 1);

    const pid_t child = fork();
    if (child == 0)
    {
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // A reaped child's pid gives no reading.
    EXPECT_EQ(testbench::processMemory(child), std::nullopt);
}

} // namespace
