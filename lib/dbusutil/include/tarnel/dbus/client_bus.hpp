// Connections kept between synchronous calls that no loop processes. While
// such a call waits for its reply, sd-bus reads every other message that
// arrives (signals any client of the bus may address to the connection)
// into its queue, and nothing would ever free them. A client bus drops them
// right after each call of tarnel/dbus/client.hpp made on it:
//
//   auto bus = tarnel::dbus::clientBus();     // kept as long as it is useful
//   auto reply = tarnel::dbus::call(*bus, service, path, iface, "Get", ...);
//   // nothing but the reply was kept
//
// processBus() and threadBus() are client buses.
#pragma once

#include <memory>
#include <sdbus-c++/IConnection.h>

namespace tarnel::dbus
{

// A new connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured)
// for synchronous client calls only: no objects, matches or loop on it, as
// what it reads besides a reply is dropped. Throws sdbus::Error when the
// bus cannot be reached.
std::shared_ptr<sdbus::IConnection> clientBus();

// Drops the messages `bus` has read and queued besides the replies its
// calls took: bounded, reading nothing new, never blocking. Each goes
// through sd-bus's dispatch, which on a connection without objects or
// matches drops a signal and answers a method call with an error; so only
// for client buses, after a call made otherwise than through client.hpp.
// When it dropped any, the memory they held goes back to the system
// (tarnel::releaseFreedMemory() of lib/common), so a flood read during one
// call leaves the process as large as before it.
void dropUnread(sdbus::IConnection& bus) noexcept;

// dropUnread() when `bus` is a client bus; nothing for any other (a loop
// dispatches what its connection reads). Called by client.hpp after each
// call.
void dropUnreadOfClientBus(sdbus::IConnection& bus) noexcept;

// Marks a connection as a client bus for the rest of the process (one
// that is never destroyed, as processBus()'s).
void keepAsClientBus(sdbus::IConnection& bus);

} // namespace tarnel::dbus
