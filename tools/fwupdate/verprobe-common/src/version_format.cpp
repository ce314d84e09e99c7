#include "verprobe/version_format.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace verprobe
{

namespace
{

constexpr unsigned kMaxIntegerConversions = 8;
constexpr int kMaxFieldDigits = 2;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips at most kMaxFieldDigits digits; false when there are more.
bool skipField(const char*& c)
{
    int digits = 0;
    while (isDigit(*c))
    {
        if (++digits > kMaxFieldDigits)
        {
            return false;
        }
        ++c;
    }
    return true;
}

// What the C standard leaves undefined for the conversion `letter` with
// the flags, precision and length given: nullptr when it is defined.
const char* undefinedCombination(char letter, const std::string_view flags,
                                 bool precision, bool length)
{
    if (flags.find('#') != std::string_view::npos &&
        std::strchr("oxX", letter) == nullptr)
    {
        return "the flag # only goes with o, x and X";
    }
    if (letter != 'c')
    {
        return nullptr;
    }
    if (flags.find('0') != std::string_view::npos)
    {
        return "the flag 0 does not go with c";
    }
    if (precision)
    {
        return "a precision does not go with c";
    }
    if (length)
    {
        return "a length does not go with c";
    }
    return nullptr;
}

// One conversion after its '%': checks it and moves `c` onto its last
// character. nullptr when fine, else the problem.
const char* checkConversion(const char*& c, FormatKind kind)
{
    const char* allowedFlags = kind == FormatKind::Integers ? "-+ #0" : "-";
    const char* flagsStart = c;
    while (*c != '\0' && std::strchr(allowedFlags, *c) != nullptr)
    {
        ++c;
    }
    const std::string_view flags(flagsStart,
                                 static_cast<std::size_t>(c - flagsStart));
    if (*c == '0')
    {
        return "the flag 0 is not allowed here";
    }
    if (!skipField(c))
    {
        return "width of more than two digits";
    }
    const bool precision = *c == '.';
    if (precision)
    {
        ++c;
        if (!skipField(c))
        {
            return "precision of more than two digits";
        }
    }
    const bool length = kind == FormatKind::Integers && *c == 'h';
    if (length)
    {
        c += c[1] == 'h' ? 2 : 1;
    }
    switch (*c)
    {
        case '\0':
            return "conversion without its letter";
        case '*':
            return "'*' is not allowed";
        case 'n':
            return "%n is not allowed";
        case '$':
            return "positional arguments are not allowed";
        default:
            break;
    }
    const char* letters = kind == FormatKind::Integers ? "dioxXuc" : "s";
    if (std::strchr(letters, *c) == nullptr)
    {
        return kind == FormatKind::Integers
                   ? "only the integer conversions d i o u x X c are allowed"
                   : "only the conversion s is allowed";
    }
    return undefinedCombination(*c, flags, precision, length);
}

} // namespace

VersionBuffer empty_version_buffer()
{
    VersionBuffer buffer{};
    std::memcpy(buffer.data(), kNoVersion, std::strlen(kNoVersion));
    return buffer;
}

const char* version_format_problem(const char* format, FormatKind kind)
{
    if (format == nullptr || *format == '\0')
    {
        return "empty format";
    }
    unsigned conversions = 0;
    for (const char* c = format; *c != '\0'; ++c)
    {
        if (*c != '%')
        {
            if (std::isprint(static_cast<unsigned char>(*c)) == 0)
            {
                return "a character that is not printable";
            }
            continue;
        }
        ++c;
        if (*c == '%')
        {
            continue;
        }
        if (const char* problem = checkConversion(c, kind))
        {
            return problem;
        }
        ++conversions;
    }
    if (kind == FormatKind::Integers && conversions > kMaxIntegerConversions)
    {
        return "more than 8 conversions";
    }
    if (kind == FormatKind::Text && conversions != 1)
    {
        return "needs exactly one %s";
    }
    return nullptr;
}

// The format was checked: only conversions that take the arguments given
// here reach snprintf.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

void format_version(char* out, std::size_t room, const char* format,
                    const VersionValues& values)
{
    std::snprintf(out, room, format, values[0], values[1], values[2], values[3],
                  values[4], values[5], values[6], values[7]);
}

void format_version_text(char* out, std::size_t room, const char* format,
                         const std::array<std::uint8_t, 8>& bytes)
{
    char text[sizeof(bytes) + 1] = {};
    std::memcpy(text, bytes.data(), bytes.size());
    std::snprintf(out, room, format, text);
}

#pragma GCC diagnostic pop

bool version_is_printable(const char* text, std::size_t size)
{
    for (std::size_t i = 0; i < size && text[i] != '\0'; ++i)
    {
        if (std::isprint(static_cast<unsigned char>(text[i])) == 0)
        {
            return false;
        }
    }
    return true;
}

} // namespace verprobe
