// What a process pays for each large message it reads on its own, as a
// daemon reads a large call or signal among its ordinary traffic: the
// minor page faults it takes (pages it maps afresh: a count, the same on
// a loaded machine) and its CPU time, read from outside the process.
//
//   testbench::BusClient bus;
//   const auto cost = testbench::costPerMessage(bus.get(), pid,
//       "xyz.openbmc_project.Idl", 64, 256 * 1024);
//   EXPECT_LE(cost->minorFaults, 4.0);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>

namespace testbench
{

// What process `pid` has taken since it started: its minor page faults
// (minflt of /proc/PID/stat, all its threads) and its CPU time in
// nanoseconds (its process CPU clock); nullopt once it is gone.
struct ProcessCost
{
    std::uint64_t minorFaults = 0;
    std::uint64_t cpuNs = 0;
};
std::optional<ProcessCost> processCost(pid_t pid);

// Sends `count` signals of `bytes` bytes (one "ay") addressed to
// `service` on `bus`, one at a time: each is followed by a Ping of the service,
// which its connection answers once it has read the signal before it, so
// the service never holds more than one.
void sendOneAtATime(sd_bus* bus, const std::string& service, int count,
                    std::size_t bytes);

// Per message: what process `pid`, which owns `service`, took while it
// read `count` signals of `bytes` one at a time (after a few of the same
// size first, as a process that has read such messages before), Pings
// included; nullopt when the process is gone, or a signal could not be
// sent or its Ping was not answered.
struct MessageCost
{
    double minorFaults = 0;
    double cpuUs = 0;
};
std::optional<MessageCost> costPerMessage(sd_bus* bus, pid_t pid,
                                          const std::string& service, int count,
                                          std::size_t bytes);

} // namespace testbench
