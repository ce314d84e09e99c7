// Connections to the system bus shared by the code of one process, for
// libraries and tools that make synchronous calls without a loop of their
// own (a daemon opens its connection with systemBus() and keeps it).
//
// Both are fork-aware: a child forked after a connection was made gets a
// new one of its own, never its parent's (sd-bus refuses a call through a
// connection another process made).
//
// Both are client buses (tarnel/dbus/client_bus.hpp): no objects or
// matches on them; what they read besides a reply is dropped after each
// call of tarnel/dbus/client.hpp.
//
// Both throw sdbus::Error when the bus cannot be reached, and both honour
// DBUS_SYSTEM_BUS_ADDRESS as systemBus() does.
#pragma once

#include <memory>
#include <sdbus-c++/IConnection.h>

namespace tarnel::dbus
{

// The process's connection: made on first use and kept for the life of the
// process, so every caller shares it. Not for two threads at once (nor is
// any connection). A forked child leaves its parent's copy open, unused.
sdbus::IConnection& processBus();

// The calling thread's connection: every caller on the thread gets the
// same one while any of them holds it; once none does it is closed, and
// the next caller gets a new one.
std::shared_ptr<sdbus::IConnection> threadBus();

} // namespace tarnel::dbus
