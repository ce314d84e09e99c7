// Blocking Properties Get and Set calls (lib/dbusutil's client) with the
// bus library's default time-out. Every failure (no such service, object
// or property, access refused, time-out, a reply that is no variant, a
// value sd-bus refuses) is answered as a plain failure; the caller reports
// it with its own text.
#pragma once

#include <memory>
#include <optional>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/Types.h>
#include <string>

namespace fantune
{

struct Property
{
    std::string service;
    std::string path;
    std::string interface;
    std::string name;
};

// A new connection to the system bus; nullptr when it cannot be opened.
std::unique_ptr<sdbus::IConnection> openSystemBus();

std::optional<sdbus::Variant> getVariant(sdbus::IConnection& bus,
                                         const Property& property);
bool setVariant(sdbus::IConnection& bus, const Property& property,
                const sdbus::Variant& value);

// The property's value; T{} when the answer holds another type, nullopt
// when the call failed.
template <typename T>
std::optional<T> getProperty(sdbus::IConnection& bus, const Property& property)
{
    auto value = getVariant(bus, property);
    if (!value)
    {
        return std::nullopt;
    }
    return value->containsValueOfType<T>() ? value->get<T>() : T{};
}

template <typename T>
bool setProperty(sdbus::IConnection& bus, const Property& property,
                 const T& value)
{
    try
    {
        return setVariant(bus, property, sdbus::Variant(value));
    }
    catch (const sdbus::Error&)
    {
        return false; // a value sd-bus cannot send (a text that is not UTF-8)
    }
}

} // namespace fantune
