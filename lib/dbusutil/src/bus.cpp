/*
 * Opens the system bus connection, claims a well-known name (printing the failure to standard
 * error instead of throwing), and checks whether a message came from the current owner of a name.
 * addSignalMatch combines these: the match rule filters by sender, and each delivered message is
 * checked again against the name's owner before the handler runs.
 */
#include "tarnel/dbus/bus.hpp"

#include "tarnel/log_text.h"

#include <cstdio>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IProxy.h>

namespace tarnel::dbus
{

std::unique_ptr<sdbus::IConnection> systemBus()
{
    return sdbus::createSystemBusConnection();
}

bool requestName(sdbus::IConnection& bus, const std::string& name)
{
    try
    {
        bus.requestName(name);
        return true;
    }
    catch (const sdbus::Error& e)
    {
        tarnel_print_text(stderr, "requestName: %s: %s\n", name.c_str(),
                          e.what());
        return false;
    }
}

bool sentByOwnerOf(sdbus::IConnection& bus, const sdbus::Message& message,
                   const std::string& name)
{
    constexpr const char* busName = "org.freedesktop.DBus";
    const std::string sender = message.getSender();
    // The bus daemon's own name and unique names (leading ':') can only be sent from by their
    // holder, so no owner lookup is needed.
    if (name == busName || name.starts_with(':'))
    {
        // Names that only their holder can send from.
        return sender == name;
    }
    try
    {
        auto proxy = sdbus::createProxy(bus, busName, "/org/freedesktop/DBus");
        std::string owner;
        proxy->callMethod("GetNameOwner")
            .onInterface(busName)
            .withArguments(name)
            .storeResultsTo(owner);
        // A message with no sender is never treated as coming from the owner.
        return !sender.empty() && owner == sender;
    }
    catch (const sdbus::Error&)
    {
        // A name with no owner, or a failed lookup, counts as not sent by the owner.
        return false;
    }
}

sdbus::Slot addSignalMatch(sdbus::IConnection& bus, const std::string& sender,
                           const std::string& rule,
                           sdbus::message_handler handler)
{
    // The bus is captured by reference, so the connection must outlive the returned slot. Each
    // message costs a synchronous GetNameOwner call unless the sender is a unique name or the
    // bus's own name.
    return bus.addMatch(
        rule + ",sender='" + sender + "'",
        [&bus, sender, handler = std::move(handler)](sdbus::Message& message) {
            if (sentByOwnerOf(bus, message, sender))
            {
                handler(message);
            }
        });
}

} // namespace tarnel::dbus
