// Introspection XML and object-tree queries over a service description.
#pragma once

#include "description.hpp"

#include <string>

namespace standin
{

// True when `child` lies strictly below `parent`.
bool below(const std::string& parent, const std::string& child);

// True when `path` is an object of the service, an object manager, or a
// parent of either ("/" always is).
bool isNode(const Service& service, const std::string& path);

// The object manager path that covers `path` (a strict parent), or null.
const std::string* managerOf(const Service& service, const std::string& path);

// org.freedesktop.DBus.Introspectable.Introspect for `path`.
std::string introspectXml(const Service& service, const std::string& path);

} // namespace standin
