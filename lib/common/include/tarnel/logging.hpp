// Structured journal logging.
//
// Two forms, both written with sd_journal_sendv():
//
//   using namespace tarnel::logging;
//   log<level::ERR>("Failed to open file",
//                   entry("PATH=%s", path.c_str()), entry("ERRNO=%d", err));
//
//   lg2::error("Failed to open {PATH}", "PATH", path, "ERRNO", err);
//
// Each entry carries MESSAGE, PRIORITY (syslog severity 0-7), CODE_FILE,
// CODE_LINE and CODE_FUNC of the caller, and the caller's KEY=value fields.
// What the arguments put in (entry()'s printf arguments, lg2's values) has
// its control characters escaped (tarnel/log_text.h); the message texts
// are written as they stand.
// lg2 replaces each "{KEY}" in the message with the value, keeps the
// unformatted text in LOG2_FMTMSG and adds every KEY=value as a field.
// lg2 values: strings, bool ("true"/"false"), integers and enums (decimal),
// exceptions (what()), paths, floating point and anything printable with
// operator<<.
//
// Capture for tests: when TARNEL_JOURNAL_CAPTURE names a file, every entry
// is also appended there as one line, its fields "KEY=value" joined by tabs
// (in a value, "\\", tab and newline are written as "\\\\", "\\t" and
// "\\n"); parseCapturedEntry() and readCapturedEntries() read them back. A
// process can also install a Sink that sees every entry's fields.
#pragma once

#include "tarnel/log_text.h"

#include <concepts>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnel::logging
{

enum class level // NOLINT(readability-identifier-naming): log<level::ERR>
{
    EMERG = 0,
    ALERT = 1,
    CRIT = 2,
    ERR = 3,
    WARNING = 4,
    NOTICE = 5,
    INFO = 6,
    DEBUG = 7,
};

// One "KEY=value" field of an entry.
struct Entry
{
    std::string field;
};

// A field from a printf format of the form "KEY=<format>".
Entry entry(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message text together with the place it was written from.
struct Located
{
    template <typename Text>
    requires std::convertible_to<const Text&, std::string_view>
        Located(const Text& message,
                std::source_location where = std::source_location::current()) :
        text(message),
        where(where)
    {}

    std::string_view text;
    std::source_location where;
};

// Writes one entry: MESSAGE, PRIORITY, the CODE_* fields of `where`, then
// `fields` (each "KEY=value"). CODE_FUNC is the compiler's name of the
// function (GCC: its signature, "void f(int)").
void send(level severity, std::string_view message,
          const std::source_location& where,
          const std::vector<std::string>& fields);

// The same with CODE_FUNC set to `function`, for an entry whose function
// is given by name alone (pass __func__):
//
//   send(level::ERR, text, std::source_location::current(), __func__, {});
void send(level severity, std::string_view message,
          const std::source_location& where, std::string_view function,
          const std::vector<std::string>& fields);

template <level Severity, typename... Entries>
requires(std::same_as<std::remove_cvref_t<Entries>, Entry>&&...) void log(
    Located message, Entries&&... entries)
{
    send(Severity, message.text, message.where,
         std::vector<std::string>{std::forward<Entries>(entries).field...});
}

// Sees every entry's fields (MESSAGE first) in this process; an empty
// function removes the sink. For tests.
using Sink = std::function<void(const std::vector<std::string>& fields)>;
void setSink(Sink sink);

// One captured line split into its fields.
std::map<std::string, std::string> parseCapturedEntry(std::string_view line);
// Every entry of a capture file, in order; empty when it cannot be read.
std::vector<std::map<std::string, std::string>>
    readCapturedEntries(const std::string& path);

namespace detail
{

template <typename Value>
std::string toText(const Value& value)
{
    using V = std::remove_cvref_t<Value>;
    if constexpr (std::is_same_v<V, bool>)
    {
        return value ? "true" : "false";
    }
    else if constexpr (std::is_same_v<V, const char*> ||
                       std::is_same_v<V, char*>)
    {
        return value != nullptr ? std::string(value) : "(null)";
    }
    else if constexpr (std::is_convertible_v<const V&, std::string_view>)
    {
        return std::string(std::string_view(value));
    }
    else if constexpr (std::is_base_of_v<std::exception, V>)
    {
        return value.what();
    }
    else if constexpr (std::is_same_v<V, std::filesystem::path>)
    {
        return value.string();
    }
    else if constexpr (std::is_enum_v<V>)
    {
        return std::to_string(static_cast<std::underlying_type_t<V>>(value));
    }
    else if constexpr (std::is_integral_v<V>)
    {
        return std::to_string(value);
    }
    else
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}

inline void collect(std::vector<std::pair<std::string, std::string>>&)
{}

template <typename Key, typename Value, typename... Rest>
void collect(std::vector<std::pair<std::string, std::string>>& out,
             const Key& key, const Value& value, const Rest&... rest)
{
    static_assert(std::is_convertible_v<const Key&, std::string_view>,
                  "lg2 arguments come in pairs: \"KEY\", value");
    out.emplace_back(std::string(std::string_view(key)),
                     escapeLogText(toText(value)));
    collect(out, rest...);
}

// Replaces each "{KEY}" of `format` with its value and sends the entry.
void sendLg2(level severity, const Located& format,
             const std::vector<std::pair<std::string, std::string>>& values);

template <level Severity, typename... Args>
void writeLg2(const Located& format, const Args&... args)
{
    static_assert(sizeof...(Args) % 2 == 0,
                  "lg2 arguments come in pairs: \"KEY\", value");
    std::vector<std::pair<std::string, std::string>> values;
    values.reserve(sizeof...(Args) / 2);
    collect(values, args...);
    sendLg2(Severity, format, values);
}

} // namespace detail

} // namespace tarnel::logging

namespace lg2
{

using tarnel::logging::level;
using tarnel::logging::Located;
using tarnel::logging::detail::writeLg2;

template <typename... Args>
void emergency(Located format, const Args&... args)
{
    writeLg2<level::EMERG>(format, args...);
}

template <typename... Args>
void alert(Located format, const Args&... args)
{
    writeLg2<level::ALERT>(format, args...);
}

template <typename... Args>
void critical(Located format, const Args&... args)
{
    writeLg2<level::CRIT>(format, args...);
}

template <typename... Args>
void error(Located format, const Args&... args)
{
    writeLg2<level::ERR>(format, args...);
}

template <typename... Args>
void warning(Located format, const Args&... args)
{
    writeLg2<level::WARNING>(format, args...);
}

template <typename... Args>
void notice(Located format, const Args&... args)
{
    writeLg2<level::NOTICE>(format, args...);
}

template <typename... Args>
void info(Located format, const Args&... args)
{
    writeLg2<level::INFO>(format, args...);
}

template <typename... Args>
void debug(Located format, const Args&... args)
{
    writeLg2<level::DEBUG>(format, args...);
}

} // namespace lg2
