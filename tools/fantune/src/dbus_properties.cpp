#include "dbus_properties.hpp"

#include "tarnel/dbus/bus.hpp"

#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>

namespace fantune
{

namespace
{

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

} // namespace

std::unique_ptr<sdbus::IConnection> openSystemBus()
{
    try
    {
        return tarnel::dbus::systemBus();
    }
    catch (const sdbus::Error&)
    {
        return nullptr;
    }
}

std::optional<sdbus::Variant> getVariant(sdbus::IConnection& bus,
                                         const Property& property)
{
    try
    {
        auto proxy = sdbus::createProxy(bus, property.service, property.path);
        auto call = proxy->createMethodCall(propertiesInterface, "Get");
        call << property.interface << property.name;
        auto reply = proxy->callMethod(call);
        std::string type;
        std::string contents;
        reply.peekType(type, contents);
        if (type != "v")
        {
            return sdbus::Variant();
        }
        sdbus::Variant value;
        reply >> value;
        return value;
    }
    catch (const sdbus::Error&)
    {
        return std::nullopt;
    }
}

bool setVariant(sdbus::IConnection& bus, const Property& property,
                const sdbus::Variant& value)
{
    try
    {
        auto proxy = sdbus::createProxy(bus, property.service, property.path);
        auto call = proxy->createMethodCall(propertiesInterface, "Set");
        call << property.interface << property.name << value;
        proxy->callMethod(call);
        return true;
    }
    catch (const sdbus::Error&)
    {
        return false;
    }
}

} // namespace fantune
