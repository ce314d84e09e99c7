// Every connection on the test's bus by the process that holds it, and
// what the bus daemon still holds for one: whom a walk sends signals to
// (testbench/addressed_signals.hpp), and whether each has read them.
//
//   testbench::BusClient bus;
//   for (const auto& [pid, names] : testbench::connectionsByProcess(bus))
//   {
//       testbench::sendAddressedSignals(names.front(), 400, 256 * 1024);
//       testbench::waitUntil([&] {
//           return testbench::queuedBytes(bus, names.front()) == 0U;
//       });
//   }
#pragma once

#include "testbench/bus_client.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testbench
{

// The pid of the process that owns `name` (a unique or a well-known name),
// from GetConnectionUnixProcessID; nullopt when nobody owns it.
std::optional<pid_t> ownerPid(BusClient& bus, const std::string& name);

// Every unique name on the bus (ListNames) by the pid of the process that
// holds the connection, each process's names sorted. The bus itself and a
// connection gone between the list and the question are left out.
std::map<pid_t, std::vector<std::string>> connectionsByProcess(BusClient& bus);

// The unique names of the connections process `pid` holds (this lookup's
// own connection left out).
std::vector<std::string> connectionsOfProcess(pid_t pid);

// Every other name on the bus (a service's) by the pid of its owner, as
// connectionsByProcess(); org.freedesktop.DBus left out.
std::map<pid_t, std::vector<std::string>>
    wellKnownNamesByProcess(BusClient& bus);

// The bytes the bus daemon holds for the connection `name` and has not yet
// written to it (its outgoing queue, from the daemon's
// org.freedesktop.DBus.Debug.Stats); nullopt when it does not say (no such
// connection, statistics not built in).
std::optional<std::uint64_t> queuedBytes(BusClient& bus,
                                         const std::string& name);

} // namespace testbench
