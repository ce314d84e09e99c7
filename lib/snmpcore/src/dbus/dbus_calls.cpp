/*
 * Makes the D-Bus calls the accessors rely on, over one system-bus connection per process.
 * connection() gives that bus and rebuilds it after a fork. The other functions each send one
 * method call through call() and decode its reply: object-mapper queries, property Get/GetAll/Set,
 * and GetManagedObjects. Replies whose order matters are read entry by entry into vectors instead
 * of maps. A reply with the wrong container signature throws sdbus::Error.
 */
#include "dbus_calls.hpp"

#include "tarnel/dbus/bus.hpp"

#include <memory>
#include <unistd.h>

namespace snmpcore::dbus
{

namespace
{

constexpr const char* mapperService = "xyz.openbmc_project.ObjectMapper";
constexpr const char* mapperPath = "/xyz/openbmc_project/object_mapper";
constexpr const char* mapperInterface = "xyz.openbmc_project.ObjectMapper";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// Reads "as".
std::vector<std::string> readTexts(sdbus::Message& m)
{
    std::vector<std::string> out;
    m >> out;
    return out;
}

} // namespace

// Keeps the bus and the pid that made it in statics. When getpid() differs, the process is a
// forked child, so the old object is released and a new connection is made for the child.
sdbus::IConnection& connection()
{
    // A forked child must not talk through its parent's socket: the
    // parent's connection is left alone (not closed) and a new one made.
    static std::unique_ptr<sdbus::IConnection> bus;
    static pid_t owner = 0;
    if (bus == nullptr || owner != getpid())
    {
        if (bus != nullptr)
        {
            (void)bus.release();
        }
        bus = tarnel::dbus::systemBus();
        owner = getpid();
    }
    return *bus;
}

std::vector<SubTreeObject> getSubTree(const std::string& root, int32_t depth,
                                      const std::vector<std::string>& ifaces)
{
    auto reply = call(mapperService, mapperPath, mapperInterface, "GetSubTree",
                      root, depth, ifaces);
    // Read by hand: a std::map would sort the objects by path.
    std::vector<SubTreeObject> objects;
    // The outer array must be entered first; any other reply signature is reported as
    // InvalidSignature instead of being misread.
    if (!reply.enterContainer("{sa{sas}}"))
    {
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidSignature",
                           "GetSubTree reply is not a{sa{sas}}");
    }
    while (reply.enterDictEntry("sa{sas}"))
    {
        SubTreeObject object;
        reply >> object.path;
        // An object whose service map cannot be entered is still kept, with no services.
        if (reply.enterContainer("{sas}"))
        {
            while (reply.enterDictEntry("sas"))
            {
                std::string service;
                reply >> service;
                object.services.emplace_back(std::move(service),
                                             readTexts(reply));
                reply.exitDictEntry();
            }
            // In sdbus-c++ the failed enterDictEntry that ends the loop marks the message as
            // failed, and clearing that mark lets exitContainer and later reads go on.
            reply.clearFlags();
            reply.exitContainer();
        }
        objects.push_back(std::move(object));
        reply.exitDictEntry();
    }
    reply.clearFlags();
    reply.exitContainer();
    return objects;
}

PropertyMap getAllProperties(const std::string& service,
                             const std::string& path,
                             const std::string& interface)
{
    // GetAll returns every property of one interface as an a{sv} map, decoded directly into
    // PropertyMap.
    auto reply = call(service, path, propertiesInterface, "GetAll", interface);
    PropertyMap properties;
    reply >> properties;
    return properties;
}

std::vector<std::string> getSubTreePaths(const std::string& root, int32_t depth,
                                         const std::vector<std::string>& ifaces)
{
    auto reply = call(mapperService, mapperPath, mapperInterface,
                      "GetSubTreePaths", root, depth, ifaces);
    // GetSubTreePaths returns only the matching object paths, as "as", in reply order.
    return readTexts(reply);
}

ManagedObjects getManagedObjects(const std::string& service,
                                 const std::string& path)
{
    auto reply = call(service, path, "org.freedesktop.DBus.ObjectManager",
                      "GetManagedObjects");
    // Read by hand: a std::map would sort the objects by path.
    ManagedObjects objects;
    if (!reply.enterContainer("{oa{sa{sv}}}"))
    {
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidSignature",
                           "GetManagedObjects reply is not a{oa{sa{sv}}}");
    }
    while (reply.enterDictEntry("oa{sa{sv}}"))
    {
        sdbus::ObjectPath objectPath;
        InterfaceMap interfaces;
        reply >> objectPath >> interfaces;
        // Appending keeps objects in the order the service sent them.
        objects.emplace_back(std::move(objectPath), std::move(interfaces));
        reply.exitDictEntry();
    }
    reply.clearFlags();
    reply.exitContainer();
    return objects;
}

sdbus::Variant getProperty(const std::string& service, const std::string& path,
                           const std::string& interface,
                           const std::string& name)
{
    auto reply =
        call(service, path, propertiesInterface, "Get", interface, name);
    sdbus::Variant value;
    // Get returns one variant; the caller extracts the type it expects.
    reply >> value;
    return value;
}

void setProperty(const std::string& service, const std::string& path,
                 const std::string& interface, const std::string& name,
                 const sdbus::Variant& value)
{
    // The reply carries no value, so it is discarded; errors from the call are left to propagate.
    call(service, path, propertiesInterface, "Set", interface, name, value);
}

} // namespace snmpcore::dbus
