#include "verprobe/version_format.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>

namespace verprobe
{

namespace
{

constexpr unsigned kMaxIntegerConversions = 8;
constexpr int kMaxFieldDigits = 3;
constexpr const char* kIntegerLetters = "dioxXuc";

// Literal text may hold any byte but a control character (bytes from 80h,
// the pieces of UTF-8 text, are taken as they are).
bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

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
// the flags, precision and length given ('\0', 'h' for h and hh, or 'l'):
// nullptr when it is defined.
const char* undefinedCombination(char letter, const std::string_view flags,
                                 bool precision, char length)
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
    if (length == 'h')
    {
        return "the length h does not go with c";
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
        return "width of more than three digits";
    }
    const bool precision = *c == '.';
    if (precision)
    {
        ++c;
        if (!skipField(c))
        {
            return "precision of more than three digits";
        }
    }
    // h, hh or l: the values are unsigned, long with l (a wide character
    // for lc).
    char length = '\0';
    if (kind == FormatKind::Integers && (*c == 'h' || *c == 'l'))
    {
        length = *c;
        c += c[0] == 'h' && c[1] == 'h' ? 2 : 1;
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
    const char* letters = kind == FormatKind::Integers ? kIntegerLetters : "s";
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
            if (isControl(*c))
            {
                return "a control character";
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
    // Without its %s the format is a fixed text: the version read is not
    // shown, which snprintf defines as well.
    if (kind == FormatKind::Text && conversions > 1)
    {
        return "takes one %s at most";
    }
    return nullptr;
}

// The format was checked: only conversions that take the arguments given
// here reach snprintf.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace
{

// Appends `piece` (literal text, or one conversion, which takes `value`)
// to the `used` characters of `out`, cut to `room` - 1 in all.
template <typename Value>
void appendPiece(char* out, std::size_t room, std::size_t& used,
                 const std::string& piece, Value value)
{
    if (used + 1 >= room)
    {
        return;
    }
    const int written =
        std::snprintf(out + used, room - used, piece.c_str(), value);
    if (written < 0)
    {
        out[used] = '\0'; // a wide character the locale cannot write
        return;
    }
    used += std::min(static_cast<std::size_t>(written), room - used - 1);
}

// Appends one conversion ("%" to its letter) with its value in the type
// its length asks for.
void appendConversion(char* out, std::size_t room, std::size_t& used,
                      const std::string& piece, unsigned value)
{
    const char letter = piece.back();
    const bool isLong = piece.size() >= 2 && piece[piece.size() - 2] == 'l';
    if (!isLong)
    {
        appendPiece(out, room, used, piece, value);
    }
    else if (letter == 'c')
    {
        appendPiece(out, room, used, piece, static_cast<std::wint_t>(value));
    }
    else if (letter == 'd' || letter == 'i')
    {
        appendPiece(out, room, used, piece, static_cast<long>(value));
    }
    else
    {
        appendPiece(out, room, used, piece, static_cast<unsigned long>(value));
    }
}

} // namespace

void format_version(char* out, std::size_t room, const char* format,
                    const VersionValues& values)
{
    if (room == 0)
    {
        return;
    }
    out[0] = '\0';
    // Literal text and conversions one by one, so that each value goes in
    // the type its own conversion asks for.
    std::size_t used = 0;
    std::size_t next = 0;
    const char* literal = format;
    for (const char* c = format; *c != '\0'; ++c)
    {
        if (*c != '%')
        {
            continue;
        }
        const char* conversion = c++;
        if (*c == '%')
        {
            continue;
        }
        while (*c != '\0' && std::strchr(kIntegerLetters, *c) == nullptr)
        {
            ++c;
        }
        if (*c == '\0' || next == values.size())
        {
            return; // not a checked format
        }
        appendPiece(out, room, used, std::string(literal, conversion), 0U);
        appendConversion(out, room, used, std::string(conversion, c + 1),
                         values[next++]);
        literal = c + 1;
    }
    appendPiece(out, room, used, literal, 0U);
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
