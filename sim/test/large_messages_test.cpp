// What a large message costs each daemon: in the simulated BMC, each
// daemon's service is sent signals of 256 KiB and of 1 MiB one at a time
// (each answered by a Ping before the next), as a large call or signal
// comes among ordinary traffic. A daemon reads each into blocks its heap
// already holds: it takes a few minor page faults per message at most. A
// daemon whose allocator maps each such message apart (a fixed bound for
// mapping blocks on their own) faults in, zeroes and unmaps every page of
// every message: 64 faults for each of 256 KiB, and several times the
// CPU. What a flood leaves is given back by the loops' judge, not by a
// mapping per message (sim-bus-flood).
#include "testbench/bus_client.hpp"
#include "testbench/bus_connections.hpp"
#include "testbench/heap_history.hpp"
#include "testbench/message_cost.hpp"
#include "testbench/simulated_bmc.hpp"

#include <cstddef>
#include <cstdio>
#include <gtest/gtest.h>

namespace
{

// Each daemon that serves the bus, by its service.
const char* const services[] = {
    "xyz.openbmc_project.data_center",
    "xyz.openbmc_project.Idl",
    "xyz.openbmc.PSU.Manager",
    "xyz.openbmc_project.tarnel.fanMode",
    "xyz.openbmc_project.arrayd",
    "xyz.openbmc_project.failover",
    "xyz.openbmc_project.tarnel.thermwatchd",
    "xyz.openbmc_project.tarnel.shellsessd",
    "xyz.openbmc.history.record",
    "xyz.openbmc.monitor",
};

const std::size_t sizes[] = {std::size_t{256} << 10, std::size_t{1} << 20};

// Messages per daemon and size: enough that a daemon's own work meanwhile
// (a timer's reading) counts for little per message.
constexpr int messages = 64;

// A few faults per message at most: pages a daemon's other work takes.
// Each page of the message taken afresh is 64 per 256 KiB.
constexpr double fewFaults = 4.0;

TEST(LargeMessages, EachDaemonReadsThemIntoWhatItsHeapHolds)
{
    testbench::SimulatedBmc bmc;
    ASSERT_TRUE(bmc.started()) << bmc.startOutput();
    testbench::BusClient bus;
    for (const char* service : services)
    {
        const auto pid = testbench::ownerPid(bus, service);
        ASSERT_TRUE(pid) << service << " has no owner";
        for (const std::size_t bytes : sizes)
        {
            const auto cost = testbench::costPerMessage(
                bus.get(), *pid, service, messages, bytes);
            ASSERT_TRUE(cost) << service << " is gone";
            std::printf("%-40s %8zu bytes: %6.1f minor faults, %7.1f us CPU "
                        "per message\n",
                        service, bytes, cost->minorFaults, cost->cpuUs);
            // The address sanitizer's allocator maps large blocks apart.
            if (testbench::glibcAllocatorInUse)
            {
                EXPECT_LE(cost->minorFaults, fewFaults)
                    << service << " took pages afresh for each message of "
                    << bytes << " bytes";
            }
        }
    }
}

} // namespace
