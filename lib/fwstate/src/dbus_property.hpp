// Synchronous property access and method calls on outside services.
//
// Building a call message is not guarded: its sdbus::Error reaches the
// caller. Sending the call and decoding its reply are: their errors come
// back as the text of the returned DbusError.
#pragma once

#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>

namespace phosphor::software::updater
{

struct DbusError
{
    std::string text;
};

struct DbusObject
{
    std::string service;
    std::string path;
};

// Set of org.freedesktop.DBus.Properties; nullopt on success.
std::optional<DbusError> setProperty(sdbus::IConnection& bus,
                                     const DbusObject& object,
                                     const std::string& interface,
                                     const std::string& property,
                                     const sdbus::Variant& value);

// Get of a property; a value that is not a string reads as "".
struct StringReply
{
    std::string value;
    std::optional<DbusError> error;
};
StringReply getStringProperty(sdbus::IConnection& bus, const DbusObject& object,
                              const std::string& interface,
                              const std::string& property);

// A method call without arguments whose reply is not read.
std::optional<DbusError> callMethod(sdbus::IConnection& bus,
                                    const DbusObject& object,
                                    const std::string& interface,
                                    const std::string& method);

} // namespace phosphor::software::updater
