// Opening the system bus and requesting a well-known name.
#pragma once

#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/Message.h>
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

// True when `message` was sent by the connection that owns `name` now
// ("org.freedesktop.DBus": by the bus itself); false when the name has no
// owner or the bus cannot say. The bus applies a match rule's sender to
// broadcast signals only, and sd-bus lets any unique name pass a
// well-known sender: a signal addressed to this connection reaches the
// handler whoever sent it. A synchronous call (see requestName).
bool sentByOwnerOf(sdbus::IConnection& bus, const sdbus::Message& message,
                   const std::string& name);

// Adds the match `rule` for signals of `sender` alone: the rule gets
// "sender='<sender>'" and `handler` runs only when sentByOwnerOf() holds,
// so no other client of the bus can make it act. Throws sdbus::Error like
// IConnection::addMatch.
[[nodiscard]] sdbus::Slot addSignalMatch(sdbus::IConnection& bus,
                                         const std::string& sender,
                                         const std::string& rule,
                                         sdbus::message_handler handler);

} // namespace tarnel::dbus
