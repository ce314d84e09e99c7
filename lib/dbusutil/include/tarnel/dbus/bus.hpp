// Opening the system bus and requesting a well-known name.
#pragma once

#include <memory>
#include <sdbus-c++/IConnection.h>
#include <string>

namespace tarnel::dbus
{

// A new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
// Throws sdbus::Error when the bus cannot be reached.
std::unique_ptr<sdbus::IConnection> systemBus();

// Requests `name` on `bus`; on failure prints "requestName: <name>: <why>"
// to standard error and returns false. This is a synchronous call: on a
// loop's thread, run the loop with tarnel::dbus::run() or refresh the
// attached connection afterwards.
bool requestName(sdbus::IConnection& bus, const std::string& name);

} // namespace tarnel::dbus
