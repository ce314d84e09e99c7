/*
 * Turns the variadic argument list of the report calls into "key=value" strings and provides small
 * parsers for them. fill_iovec_sprintf walks the format/argument pairs: argumentType decides which
 * C type a format's single conversion consumes, formatPair pulls exactly that type with va_arg,
 * and formatOne formats it with asprintf. Reading each argument with its own type keeps the list
 * in step for the next format.
 */
#include "report_args.hpp"

#include "tarnel/log_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tarnelplus
{

namespace
{

enum class ArgType
{
    Int,
    Long,
    LongLong,
    Size,
    Text,
};

// The type of the single argument `format` consumes; nullopt unless it
// has exactly one conversion of a supported kind.
std::optional<ArgType> argumentType(const char* format)
{
    std::optional<ArgType> found;
    for (const char* p = format; *p != '\0'; ++p)
    {
        if (*p != '%')
        {
            continue;
        }
        ++p;
        if (*p == '%')
        {
            continue;
        }
        // Skips flags, width and precision. For example, "%-08.3lu" arrives at the 'l' here.
        p += std::strspn(p, "-+ #0'");
        p += std::strspn(p, "0123456789");
        if (*p == '.')
        {
            ++p;
            p += std::strspn(p, "0123456789");
        }
        int longs = 0;
        bool size = false;
        // Any 'z' makes the type size_t, and the count of 'l' chooses long or long long. 'h' alone
        // leaves int, since short arguments arrive promoted to int.
        while (*p == 'h' || *p == 'l' || *p == 'z')
        {
            longs += *p == 'l' ? 1 : 0;
            size = size || *p == 'z';
            ++p;
        }
        ArgType type;
        if (*p != '\0' && std::strchr("diuxXoc", *p) != nullptr)
        {
            type = size         ? ArgType::Size
                   : longs == 0 ? ArgType::Int
                   : longs == 1 ? ArgType::Long
                                : ArgType::LongLong;
            // A length modifier on 'c' refuses the format, because %lc takes a wint_t, which is
            // not among the supported types.
            if (*p == 'c' && (size || longs != 0))
            {
                return std::nullopt;
            }
        }
        else if (*p == 's' && longs == 0 && !size)
        {
            type = ArgType::Text;
        }
        else
        {
            return std::nullopt; // '*' widths, floats, pointers, %n...
        }
        if (found)
        {
            return std::nullopt; // a second conversion
        }
        found = type;
        if (*p == '\0')
        {
            break;
        }
    }
    return found;
}

template <typename T>
std::optional<std::string> formatOne(const char* format, T value)
{
    // asprintf allocates with malloc, so the text is copied into a std::string and then freed. On
    // a negative result the pointer is not used.
    char* text = nullptr;
    if (asprintf(&text, format, value) < 0)
    {
        return std::nullopt;
    }
    std::string out(text);
    std::free(text);
    return out;
}

// args is taken by reference so that va_arg advances the caller's list. A format that argumentType
// refuses consumes no argument.
std::optional<std::string> formatPair(const char* format, va_list& args)
{
    std::optional<ArgType> type = argumentType(format);
    if (!type)
    {
        return std::nullopt;
    }
    switch (*type)
    {
        case ArgType::Int:
            return formatOne(format, va_arg(args, int));
        case ArgType::Long:
            return formatOne(format, va_arg(args, long));
        case ArgType::LongLong:
            return formatOne(format, va_arg(args, long long));
        case ArgType::Size:
            return formatOne(format, va_arg(args, size_t));
        case ArgType::Text:
            return formatOne(format, va_arg(args, const char*));
    }
    return std::nullopt;
}

} // namespace

// Reads from a va_copy, alternating format, argument and next format. For example, ("errlvl=%d",
// 3, "sensorname=%s", "fan", NULL) gives {"errlvl=3", "sensorname=fan"}.
std::vector<std::string> fill_iovec_sprintf(const char* first, va_list args)
{
    std::vector<std::string> items;
    va_list rest;
    va_copy(rest, args);
    for (const char* format = first; format != nullptr;
         format = va_arg(rest, const char*))
    {
        std::optional<std::string> item = formatPair(format, rest);
        if (!item)
        {
            tarnel_print_text(
                stderr, "alarmAndBackToCheck:fill_iovec_sprintf:vasprintf "
                        "fail.\n");
            // After a refused format no further arguments are read, since their types can no
            // longer be known.
            break;
        }
        items.push_back(std::move(*item));
    }
    va_end(rest);
    return items;
}

Item splitItem(std::string_view item)
{
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". Both views point into
    // the caller's text.
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos)
    {
        return {item, item};
    }
    return {item.substr(0, eq), item.substr(eq + 1)};
}

int matchKey(std::string_view key, std::initializer_list<std::string_view> keys)
{
    int index = 0;
    for (std::string_view k : keys)
    {
        // A match is a substring test, so the key "myvalue" matches the name "value".
        if (key.find(k) != std::string_view::npos)
        {
            return index;
        }
        ++index;
    }
    return -1;
}

uint8_t lowByte(std::string_view value)
{
    // stoi skips leading spaces and ignores trailing text. The cast keeps the low 8 bits, so "300"
    // gives 44.
    return static_cast<uint8_t>(std::stoi(std::string(value)));
}

int direction(std::string_view value)
{
    // Any non-zero number, including negative ones such as "-1", gives 1.
    return std::stoi(std::string(value)) != 0 ? 1 : 0;
}

} // namespace tarnelplus
