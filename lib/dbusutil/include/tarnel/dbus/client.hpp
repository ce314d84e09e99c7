// Synchronous D-Bus client calls on a connection the caller names: a method
// call, property Get and Set, GetAll, the object mapper's GetSubTree and
// GetSubTreePaths, and GetManagedObjects. Every call waits for its reply
// with the bus's default timeout.
//
//   auto& bus = tarnel::dbus::processBus();      // tarnel/dbus/shared_bus.hpp
//   sdbus::Variant state = tarnel::dbus::getProperty(
//       bus, "xyz.openbmc_project.State.Host",
//       "/xyz/openbmc_project/state/host0", "xyz.openbmc_project.State.Host",
//       "CurrentHostState");
//
// Two forms:
//  - the plain ones throw sdbus::Error on an error reply, when the call
//    cannot be sent (no such service, a lost bus, a timeout) and when the
//    reply is not what the call answers;
//  - the try forms (tryCall, tryGetProperty, trySetProperty) return that
//    error instead. Building the call is outside what they catch: a name or
//    path sd-bus refuses, or an argument it cannot put in a message, is the
//    caller's mistake and throws sdbus::Error in both forms.
// A caller with a failure contract of its own (a text, a result code, a
// plain failure) turns the error into it where it catches it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::dbus
{

// One method call built on `bus`, ready to send. The constructor and `<<`
// throw sdbus::Error when sd-bus refuses a name, the path or an argument.
class OutgoingCall
{
public:
    OutgoingCall(sdbus::IConnection& bus, const std::string& service,
                 const std::string& path, const std::string& interface,
                 const std::string& member);

    template <typename T>
    OutgoingCall& operator<<(const T& argument)
    {
        message_ << argument;
        return *this;
    }

    // Sends the call and waits for its reply; throws sdbus::Error on an
    // error reply or when it cannot be sent.
    sdbus::MethodReply send();

private:
    std::unique_ptr<sdbus::IProxy> proxy_;
    sdbus::MethodCall message_;
};

// One method call with `args`; throws sdbus::Error (see above).
template <typename... Args>
sdbus::MethodReply call(sdbus::IConnection& bus, const std::string& service,
                        const std::string& path, const std::string& interface,
                        const std::string& member, const Args&... args)
{
    OutgoingCall outgoing(bus, service, path, interface, member);
    ((outgoing << args), ...);
    return outgoing.send();
}

// The same call whose reply is not read: nullopt when it succeeded, else
// the error that ended it. Building it throws.
template <typename... Args>
std::optional<sdbus::Error>
    tryCall(sdbus::IConnection& bus, const std::string& service,
            const std::string& path, const std::string& interface,
            const std::string& member, const Args&... args)
{
    OutgoingCall outgoing(bus, service, path, interface, member);
    ((outgoing << args), ...);
    try
    {
        outgoing.send();
    }
    catch (const sdbus::Error& e)
    {
        return e;
    }
    return std::nullopt;
}

// org.freedesktop.DBus.Properties.Get: the value as the service sent it.
// A reply that is no variant throws
// org.freedesktop.DBus.Error.InvalidSignature.
sdbus::Variant getProperty(sdbus::IConnection& bus, const std::string& service,
                           const std::string& path,
                           const std::string& interface,
                           const std::string& name);

// org.freedesktop.DBus.Properties.Set with the value as given.
void setProperty(sdbus::IConnection& bus, const std::string& service,
                 const std::string& path, const std::string& interface,
                 const std::string& name, const sdbus::Variant& value);

// The answer of tryGetProperty: the value, or the error that ended the call
// (then the value is empty).
struct PropertyReply
{
    sdbus::Variant value;
    std::optional<sdbus::Error> error;
};

PropertyReply tryGetProperty(sdbus::IConnection& bus,
                             const std::string& service,
                             const std::string& path,
                             const std::string& interface,
                             const std::string& name);

// nullopt when the value was set, else the error that ended the call.
std::optional<sdbus::Error>
    trySetProperty(sdbus::IConnection& bus, const std::string& service,
                   const std::string& path, const std::string& interface,
                   const std::string& name, const sdbus::Variant& value);

// org.freedesktop.DBus.Properties.GetAll, sorted by property name; an empty
// interface asks for the properties of every interface of the object.
using PropertyMap = std::map<std::string, sdbus::Variant>;
PropertyMap getAllProperties(sdbus::IConnection& bus,
                             const std::string& service,
                             const std::string& path,
                             const std::string& interface);

// One object of an object-mapper subtree: its path and, in the order of
// the reply, each service with the interfaces it serves there.
struct SubTreeObject
{
    std::string path;
    std::vector<std::pair<std::string, std::vector<std::string>>> services;
};

// xyz.openbmc_project.ObjectMapper.GetSubTree, objects in reply order.
std::vector<SubTreeObject> getSubTree(sdbus::IConnection& bus,
                                      const std::string& root, int32_t depth,
                                      const std::vector<std::string>& ifaces);

// xyz.openbmc_project.ObjectMapper.GetSubTreePaths, in reply order.
std::vector<std::string>
    getSubTreePaths(sdbus::IConnection& bus, const std::string& root,
                    int32_t depth, const std::vector<std::string>& ifaces);

// org.freedesktop.DBus.ObjectManager.GetManagedObjects, objects in reply
// order (a map would sort them by path), each with its interfaces (sorted
// by name) and their properties.
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::vector<std::pair<std::string, InterfaceMap>>;
ManagedObjects getManagedObjects(sdbus::IConnection& bus,
                                 const std::string& service,
                                 const std::string& path);

} // namespace tarnel::dbus
