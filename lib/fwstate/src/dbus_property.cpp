/*
 * Sends synchronous D-Bus calls through a proxy built anew for each call on the caller's
 * connection. setProperty and getStringProperty use the Set and Get methods of the standard
 * Properties interface, and callMethod sends a call that takes no arguments. Each one catches
 * sdbus::Error from sending the call and reading its reply, and returns the error's text as a
 * DbusError instead of throwing. The proxy and the message are built before each try block, so an
 * error raised there still reaches the caller.
 */
#include "dbus_property.hpp"

namespace phosphor::software::updater
{

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

} // namespace

std::optional<DbusError> setProperty(sdbus::IConnection& bus,
                                     const DbusObject& object,
                                     const std::string& interface,
                                     const std::string& property,
                                     const sdbus::Variant& value)
{
    auto proxy = sdbus::createProxy(bus, object.service, object.path);
    // Set takes three arguments in this order: the interface that owns the property, the property
    // name, and the new value as a variant.
    auto call = proxy->createMethodCall(propertiesInterface, "Set");
    call << interface << property << value;
    try
    {
        proxy->callMethod(call);
    }
    catch (const sdbus::Error& e)
    {
        return DbusError{e.what()};
    }
    return std::nullopt;
}

StringReply getStringProperty(sdbus::IConnection& bus, const DbusObject& object,
                              const std::string& interface,
                              const std::string& property)
{
    auto proxy = sdbus::createProxy(bus, object.service, object.path);
    auto call = proxy->createMethodCall(propertiesInterface, "Get");
    call << interface << property;
    StringReply result;
    try
    {
        auto reply = proxy->callMethod(call);
        std::string type;
        std::string contents;
        // Get must reply with a single variant. The signature is checked before reading, and a
        // wrong type is thrown here so the catch below reports it like any bus error.
        reply.peekType(type, contents);
        if (type != "v")
        {
            throw sdbus::Error("org.freedesktop.DBus.Error.InvalidSignature",
                               "Reply of type '" + type +
                                   "' where a variant was expected");
        }
        sdbus::Variant value;
        reply >> value;
        // A variant of any other type leaves value empty and error unset; an integer property, for
        // example, reads as "" with no error.
        if (value.containsValueOfType<std::string>())
        {
            result.value = value.get<std::string>();
        }
    }
    catch (const sdbus::Error& e)
    {
        // Keeps the rule that value is empty whenever error is set.
        result.value.clear();
        result.error = DbusError{e.what()};
    }
    return result;
}

std::optional<DbusError> callMethod(sdbus::IConnection& bus,
                                    const DbusObject& object,
                                    const std::string& interface,
                                    const std::string& method)
{
    auto proxy = sdbus::createProxy(bus, object.service, object.path);
    // The reply is not read, so only a failure to send or an error reply counts as failure.
    auto call = proxy->createMethodCall(interface, method);
    try
    {
        proxy->callMethod(call);
    }
    catch (const sdbus::Error& e)
    {
        return DbusError{e.what()};
    }
    return std::nullopt;
}

} // namespace phosphor::software::updater
