// The library's synchronous D-Bus calls. Every call goes through one
// connection to the system bus, made on first use and kept for the life
// of the process (a forked child makes its own). Failures throw
// sdbus::Error, as the adapter does when the bus cannot be reached.
#pragma once

#include <cstdint>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <utility>
#include <vector>

namespace snmpcore::dbus
{

// The library's connection; throws sdbus::Error when there is no bus.
sdbus::IConnection& connection();

// One synchronous method call with the bus's default timeout; throws
// sdbus::Error on an error reply or when the call cannot be made.
sdbus::MethodReply call(const std::string& service, const std::string& path,
                        const std::string& interface, const std::string& member,
                        const auto&... args)
{
    auto proxy = sdbus::createProxy(connection(), service, path);
    auto method = proxy->createMethodCall(interface, member);
    ((method << args), ...);
    return proxy->callMethod(method);
}

// One object of an object-mapper subtree: its path and, in the order of
// the reply, each service with the interfaces it serves there.
struct SubTreeObject
{
    std::string path;
    std::vector<std::pair<std::string, std::vector<std::string>>> services;
};

// xyz.openbmc_project.ObjectMapper.GetSubTree, objects in reply order.
std::vector<SubTreeObject> getSubTree(const std::string& root, int32_t depth,
                                      const std::vector<std::string>& ifaces);

// org.freedesktop.DBus.Properties.GetAll; an empty interface asks for the
// properties of every interface of the object.
using PropertyMap = std::map<std::string, sdbus::Variant>;
PropertyMap getAllProperties(const std::string& service,
                             const std::string& path,
                             const std::string& interface);

// xyz.openbmc_project.ObjectMapper.GetSubTreePaths, in reply order.
std::vector<std::string>
    getSubTreePaths(const std::string& root, int32_t depth,
                    const std::vector<std::string>& ifaces);

// org.freedesktop.DBus.ObjectManager.GetManagedObjects, objects in reply
// order, each with its interfaces (sorted by name) and their properties.
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::vector<std::pair<std::string, InterfaceMap>>;
ManagedObjects getManagedObjects(const std::string& service,
                                 const std::string& path);

// org.freedesktop.DBus.Properties.Get and Set.
sdbus::Variant getProperty(const std::string& service, const std::string& path,
                           const std::string& interface,
                           const std::string& name);
void setProperty(const std::string& service, const std::string& path,
                 const std::string& interface, const std::string& name,
                 const sdbus::Variant& value);

} // namespace snmpcore::dbus
