// Structured journal entries in the lg2 form:
//   lg2::error("Set {NAME} version failed: {ERROR}", "NAME", id, "ERROR", e);
// Each field is sent as its own journal field, and {FIELD} in the message is
// replaced by the field's text.
#pragma once

#include <concepts>
#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

namespace lg2
{
namespace detail
{

using Fields = std::vector<std::pair<std::string, std::string>>;

void send(int priority, const char* message, const Fields& fields);

inline std::string text(const std::string& v)
{
    return v;
}
inline std::string text(const char* v)
{
    return v ? v : "";
}
inline std::string text(const std::exception& e)
{
    return e.what();
}
template <std::integral T>
std::string text(T v)
{
    return std::to_string(v);
}

inline void collect(Fields&)
{}
template <typename V, typename... Rest>
void collect(Fields& fields, const char* key, const V& value, Rest&&... rest)
{
    fields.emplace_back(key, text(value));
    collect(fields, std::forward<Rest>(rest)...);
}

template <typename... Args>
void log(int priority, const char* message, Args&&... args)
{
    Fields fields;
    collect(fields, std::forward<Args>(args)...);
    send(priority, message, fields);
}

} // namespace detail

template <typename... Args>
void error(const char* message, Args&&... args)
{
    detail::log(LOG_ERR, message, std::forward<Args>(args)...);
}

template <typename... Args>
void info(const char* message, Args&&... args)
{
    detail::log(LOG_INFO, message, std::forward<Args>(args)...);
}

} // namespace lg2
