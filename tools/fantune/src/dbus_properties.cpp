/*
 * Wraps the tarnel::dbus connection and property calls so that any sdbus::Error becomes nullptr,
 * nullopt or false. The header's getProperty and setProperty templates are built on getVariant and
 * setVariant.
 */
#include "dbus_properties.hpp"

#include "tarnel/dbus/bus.hpp"
#include "tarnel/dbus/client.hpp"

namespace fantune
{

std::unique_ptr<sdbus::IConnection> openSystemBus()
{
    try
    {
        return tarnel::dbus::systemBus();
    }
    catch (const sdbus::Error&)
    {
        // Callers test for nullptr, because getVariant and setVariant take the connection by
        // reference.
        return nullptr;
    }
}

std::optional<sdbus::Variant> getVariant(sdbus::IConnection& bus,
                                         const Property& property)
{
    try
    {
        return tarnel::dbus::getProperty(bus, property.service, property.path,
                                         property.interface, property.name);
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
        tarnel::dbus::setProperty(bus, property.service, property.path,
                                  property.interface, property.name, value);
        // true only after setProperty returned without throwing.
        return true;
    }
    catch (const sdbus::Error&)
    {
        return false;
    }
}

} // namespace fantune
