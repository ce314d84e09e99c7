// The bound on a reply a service builds from data of any size (query
// results, the entries of a file). dbus-daemon disconnects a connection
// that sends a message over its max_message_size (32 MiB by default), so an
// answer that does not fit goes out as a LimitsExceeded error instead; the
// 64 KiB below the bus's limit are room for the message's header.
#pragma once

#include <cstddef>

namespace tarnel::dbus
{

inline constexpr std::size_t maxReplyBytes = 32 * 1024 * 1024 - 64 * 1024;

inline constexpr const char* limitsExceeded =
    "org.freedesktop.DBus.Error.LimitsExceeded";

} // namespace tarnel::dbus
