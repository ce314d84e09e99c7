/*
 * Builds method calls on a proxy of their own, sends them synchronously, and reads typed replies
 * for property access, object-mapper subtree queries and ObjectManager listings.
 * OutgoingCall::send drops whatever else the connection queued, after the reply or after an error,
 * when the connection is registered as a client bus. Array replies of GetSubTree and
 * GetManagedObjects are checked against their expected signature first and then read entry by
 * entry, so the returned vectors keep the order the service sent.
 */
#include "tarnel/dbus/client.hpp"

#include "tarnel/dbus/client_bus.hpp"

namespace tarnel::dbus
{

namespace
{

constexpr const char* mapperService = "xyz.openbmc_project.ObjectMapper";
constexpr const char* mapperPath = "/xyz/openbmc_project/object_mapper";
constexpr const char* mapperInterface = "xyz.openbmc_project.ObjectMapper";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* invalidSignature =
    "org.freedesktop.DBus.Error.InvalidSignature";

// Reads "as".
std::vector<std::string> readTexts(sdbus::Message& m)
{
    std::vector<std::string> out;
    m >> out;
    return out;
}

// Throws InvalidSignature with `message` unless the reply's next item is an
// array of `contents`; a map would sort what the reply lists, so the
// callers read such arrays entry by entry.
void expectArray(const sdbus::MethodReply& reply, const std::string& contents,
                 const std::string& message)
{
    std::string type;
    std::string inside;
    // peekType does not advance the read position, so a mismatch is reported before anything is
    // consumed.
    reply.peekType(type, inside);
    // For example, a reply typed a{sas} gives inside "{sas}" rather than "{sa{sas}}", so it throws
    // with `message`.
    if (type != "a" || inside != contents)
    {
        throw sdbus::Error(invalidSignature, message);
    }
}

// The one variant of a Get reply; throws when the reply holds anything else.
sdbus::Variant readVariant(sdbus::MethodReply& reply)
{
    std::string type;
    std::string contents;
    reply.peekType(type, contents);
    // Checking first gives a wrong reply an error naming the type that was found.
    if (type != "v")
    {
        throw sdbus::Error(invalidSignature, "Reply of type '" + type +
                                                 "' where a variant was "
                                                 "expected");
    }
    sdbus::Variant value;
    reply >> value;
    return value;
}

OutgoingCall getCall(sdbus::IConnection& bus, const std::string& service,
                     const std::string& path, const std::string& interface,
                     const std::string& name)
{
    // The Get call goes to the Properties interface; the property's own interface and name are its
    // two string arguments.
    OutgoingCall outgoing(bus, service, path, propertiesInterface, "Get");
    outgoing << interface << name;
    return outgoing;
}

} // namespace

// Each OutgoingCall creates its own proxy for service and path and builds the call message on it;
// arguments are streamed into it with operator<< before send().
OutgoingCall::OutgoingCall(sdbus::IConnection& bus, const std::string& service,
                           const std::string& path,
                           const std::string& interface,
                           const std::string& member) :
    proxy_(sdbus::createProxy(bus, service, path)),
    message_(proxy_->createMethodCall(interface, member))
{}

sdbus::MethodReply OutgoingCall::send()
{
    // On a client bus, what else arrived while the call waited goes now.
    sdbus::IConnection& bus = proxy_->getConnection();
    try
    {
        // The drop runs only after the reply has been taken, so the reply itself is never
        // discarded.
        sdbus::MethodReply reply = proxy_->callMethod(message_);
        dropUnreadOfClientBus(bus);
        return reply;
    }
    catch (...)
    {
        // The drop also runs when the call throws, so a failed call leaves nothing queued on a
        // client bus; then the original exception propagates.
        dropUnreadOfClientBus(bus);
        throw;
    }
}

sdbus::Variant getProperty(sdbus::IConnection& bus, const std::string& service,
                           const std::string& path,
                           const std::string& interface,
                           const std::string& name)
{
    // The reply is kept in a named local so readVariant can read from it.
    auto reply = getCall(bus, service, path, interface, name).send();
    return readVariant(reply);
}

void setProperty(sdbus::IConnection& bus, const std::string& service,
                 const std::string& path, const std::string& interface,
                 const std::string& name, const sdbus::Variant& value)
{
    call(bus, service, path, propertiesInterface, "Set", interface, name,
         value);
}

PropertyReply tryGetProperty(sdbus::IConnection& bus,
                             const std::string& service,
                             const std::string& path,
                             const std::string& interface,
                             const std::string& name)
{
    // getCall runs outside the try, so errors while building the call propagate; only errors from
    // sending and reading end up in result.error.
    auto outgoing = getCall(bus, service, path, interface, name);
    PropertyReply result;
    try
    {
        auto reply = outgoing.send();
        result.value = readVariant(reply);
    }
    catch (const sdbus::Error& e)
    {
        result.error = e;
    }
    return result;
}

std::optional<sdbus::Error>
    trySetProperty(sdbus::IConnection& bus, const std::string& service,
                   const std::string& path, const std::string& interface,
                   const std::string& name, const sdbus::Variant& value)
{
    return tryCall(bus, service, path, propertiesInterface, "Set", interface,
                   name, value);
}

PropertyMap getAllProperties(sdbus::IConnection& bus,
                             const std::string& service,
                             const std::string& path,
                             const std::string& interface)
{
    auto reply =
        call(bus, service, path, propertiesInterface, "GetAll", interface);
    PropertyMap properties;
    reply >> properties;
    return properties;
}

std::vector<SubTreeObject> getSubTree(sdbus::IConnection& bus,
                                      const std::string& root, int32_t depth,
                                      const std::vector<std::string>& ifaces)
{
    auto reply = call(bus, mapperService, mapperPath, mapperInterface,
                      "GetSubTree", root, depth, ifaces);
    std::vector<SubTreeObject> objects;
    // A reply of another type fails here with a descriptive InvalidSignature error, not partway
    // through the read.
    expectArray(reply, "{sa{sas}}", "GetSubTree reply is not a{sa{sas}}");
    reply.enterContainer("{sa{sas}}");
    // enterDictEntry returns false at the end of the array, ending the loop. Each entry holds a
    // path, then a map from service to its interface names.
    while (reply.enterDictEntry("sa{sas}"))
    {
        SubTreeObject object;
        reply >> object.path;
        // If the inner map cannot be entered, the object is still kept, with an empty service
        // list.
        if (reply.enterContainer("{sas}"))
        {
            while (reply.enterDictEntry("sas"))
            {
                std::string service;
                reply >> service;
                // readTexts takes the service's interface names in the order they were sent.
                object.services.emplace_back(std::move(service),
                                             readTexts(reply));
                reply.exitDictEntry();
            }
            // The enterDictEntry that ended the loop leaves the message marked as failed.
            // clearFlags resets that mark so exitContainer and the outer loop can continue
            // reading.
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

std::vector<std::string> getSubTreePaths(sdbus::IConnection& bus,
                                         const std::string& root, int32_t depth,
                                         const std::vector<std::string>& ifaces)
{
    auto reply = call(bus, mapperService, mapperPath, mapperInterface,
                      "GetSubTreePaths", root, depth, ifaces);
    // The paths come back in the order the mapper sent them.
    return readTexts(reply);
}

ManagedObjects getManagedObjects(sdbus::IConnection& bus,
                                 const std::string& service,
                                 const std::string& path)
{
    // Each object's interfaces are read whole into an InterfaceMap. Only the outer array is walked
    // entry by entry, so objects keep the order the service sent.
    auto reply = call(bus, service, path, "org.freedesktop.DBus.ObjectManager",
                      "GetManagedObjects");
    ManagedObjects objects;
    expectArray(reply, "{oa{sa{sv}}}",
                "GetManagedObjects reply is not a{oa{sa{sv}}}");
    reply.enterContainer("{oa{sa{sv}}}");
    while (reply.enterDictEntry("oa{sa{sv}}"))
    {
        sdbus::ObjectPath objectPath;
        InterfaceMap interfaces;
        reply >> objectPath >> interfaces;
        objects.emplace_back(std::move(objectPath), std::move(interfaces));
        reply.exitDictEntry();
    }
    reply.clearFlags();
    reply.exitContainer();
    return objects;
}

} // namespace tarnel::dbus
