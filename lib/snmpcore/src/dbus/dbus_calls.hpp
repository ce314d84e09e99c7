// The library's synchronous D-Bus calls. Every call goes through one
// connection to the system bus, made on first use and kept for the life
// of the process (a forked child makes its own). Failures throw
// sdbus::Error, as the adapter does when the bus cannot be reached.
#pragma once

#include <cstdint>
#include <map>
#include <sdbus-c++/Types.h>
#include <string>
#include <utility>
#include <vector>

namespace sdbus
{
class IConnection;
}

namespace snmpcore::dbus
{

// The library's connection; throws sdbus::Error when there is no bus.
sdbus::IConnection& connection();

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

} // namespace snmpcore::dbus
