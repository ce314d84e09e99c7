// Property Get and Set (org.freedesktop.DBus.Properties) on the plain sd-bus
// C API, for code that holds its bus itself (tarnel/sdbus_handles.hpp):
//
//   auto pin = tarnel::sd::getProperty<std::int32_t>(
//       bus, "xyz.openbmc.PSU.Manager", "/xyz/openbmc/psu",
//       "xyz.openbmc.psu.reading", "pin");
//   if (!pin)
//   {
//       // pin.failed: the step that failed; pin.error: its negative errno
//   }
//
// Contracts:
//  - one call, waiting with the bus's default timeout; nothing is retried,
//    logged or printed: the caller words its own failure where it has one;
//  - the steps a read can fail at: `call` (no bus: -ENOTCONN; a call sd-bus
//    would not build or send; an error reply: the errno sd-bus gives its
//    name), `type` (the reply holds no variant of the type asked for:
//    -ENXIO), `read` (the value could not be read out of the variant);
//  - a failed call keeps the bus error's message (an error reply's text,
//    or the one sd-bus set) for the caller's log line; it is empty for
//    the other steps and when there was no bus;
//  - a value is read as the types below name it: std::int32_t "i",
//    std::uint32_t "u", double "d", std::string "s". A container is read by
//    the caller from getPropertyReply(), which leaves the reply inside its
//    variant.
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>

namespace tarnel::sd
{

// Where a property read stopped.
enum class PropertyStep
{
    none, // it did not: the value is there
    call,
    type,
    read,
};

// A property's value, or the step that failed, its negative errno and
// the bus error's message.
template <typename T>
struct PropertyValue
{
    T value{};
    PropertyStep failed = PropertyStep::none;
    int error = 0;
    std::string message;

    explicit operator bool() const
    {
        return failed == PropertyStep::none;
    }
};

// The reply of a Get, read up to the inside of its variant of `contents`
// (a signature such as "a{sv}"); `failed` is `call` or `type` when there
// is none.
struct PropertyReply
{
    MessagePtr reply;
    PropertyStep failed = PropertyStep::none;
    int error = 0;
    std::string message;

    explicit operator bool() const
    {
        return failed == PropertyStep::none;
    }
};

PropertyReply getPropertyReply(sd_bus* bus, const char* service,
                               const char* path, const char* interface,
                               const char* property, const char* contents);

template <typename T>
PropertyValue<T> getProperty(sd_bus* bus, const char* service, const char* path,
                             const char* interface, const char* property);

extern template PropertyValue<std::int32_t>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);
extern template PropertyValue<std::uint32_t>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);
extern template PropertyValue<double>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);
extern template PropertyValue<std::string>
    getProperty(sd_bus*, const char*, const char*, const char*, const char*);

// Sets a string property: 0, or the negative errno of the failed call (no
// bus, a call sd-bus would not build or send, an error reply).
int setProperty(sd_bus* bus, const char* service, const char* path,
                const char* interface, const char* property,
                const std::string& value);

} // namespace tarnel::sd
