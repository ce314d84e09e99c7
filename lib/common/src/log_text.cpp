#include "tarnel/log_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <sys/types.h>

namespace
{

// The number of bytes at the start of `text` that are escaped together:
// a control byte below 0x20 or DEL, or the whole UTF-8 sequence of a
// character a terminal acts on (C1 controls U+0080-U+009F, whose U+009B
// starts a CSI; the line and paragraph separators U+2028 and U+2029; the
// direction embeddings and overrides U+202A-U+202E and isolates
// U+2066-U+2069). 0 when the first byte is written as it is. A lead byte
// 0xC2 or 0xE2 never continues another character, so no decoding of what
// stands before is needed. The start of such a sequence cut off by the end
// of the text is escaped too: the next argument of the same line could
// complete it.
size_t escapedLength(std::string_view text)
{
    const auto byte = [&](size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    const unsigned char lead = byte(0);
    if (lead < 0x20 || lead == 0x7f)
    {
        return 1;
    }
    if (lead == 0xc2)
    {
        if (text.size() == 1)
        {
            return 1;
        }
        return byte(1) >= 0x80 && byte(1) <= 0x9f ? 2 : 0;
    }
    if (lead == 0xe2)
    {
        if (text.size() == 1)
        {
            return 1;
        }
        const unsigned char second = byte(1);
        if (second != 0x80 && second != 0x81)
        {
            return 0;
        }
        if (text.size() == 2)
        {
            return 2;
        }
        const unsigned char third = byte(2);
        const bool marked = second == 0x80 ? third >= 0xa8 && third <= 0xae
                                           : third >= 0xa6 && third <= 0xa9;
        return marked ? 3 : 0;
    }
    return 0;
}

// The escape of one byte: "\n", "\r", "\t" or "\xHH".
void appendByteEscape(std::string& out, unsigned char c)
{
    switch (c)
    {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0x0f];
}

// Appends the unit at the start of `text` (escaped, or one byte as it is)
// and answers its length.
size_t appendUnit(std::string& out, std::string_view text)
{
    const size_t escaped = escapedLength(text);
    if (escaped == 0)
    {
        out += text.front();
        return 1;
    }
    for (size_t i = 0; i < escaped; ++i)
    {
        appendByteEscape(out, static_cast<unsigned char>(text[i]));
    }
    return escaped;
}

// Appends snprintf(spec, value).
template <typename Value>
void appendFormatted(std::string& out, const std::string& spec, Value value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof(small), spec.c_str(), value);
    if (n < 0)
    {
        return;
    }
    if (static_cast<size_t>(n) < sizeof(small))
    {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// One conversion of a printf format, its '*' width and precision resolved.
struct Conversion
{
    std::string flags;
    std::string width;     // digits, "-digits" from a negative '*'
    std::string precision; // "" when none, else ".digits"
    std::string length;    // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
    char conversion = '\0';

    std::string spec(bool withPrecision = true) const
    {
        return "%" + flags + width + (withPrecision ? precision : "") + length +
               conversion;
    }
};

// Reads one conversion starting after its '%'; returns the position after
// it, or nullptr when the format ends inside it.
const char* readConversion(const char* p, Conversion& c, va_list& args)
{
    while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr)
    {
        c.flags += *p++;
    }
    if (*p == '*')
    {
        ++p;
        c.width = std::to_string(va_arg(args, int));
    }
    else
    {
        while (*p >= '0' && *p <= '9')
        {
            c.width += *p++;
        }
    }
    if (*p == '.')
    {
        ++p;
        if (*p == '*')
        {
            ++p;
            const int precision = va_arg(args, int);
            // A negative precision is taken as if it were left out.
            c.precision = precision < 0 ? "" : "." + std::to_string(precision);
        }
        else
        {
            c.precision = ".";
            while (*p >= '0' && *p <= '9')
            {
                c.precision += *p++;
            }
        }
    }
    while (*p != '\0' && std::strchr("hlqjztL", *p) != nullptr)
    {
        c.length += *p == 'q' ? 'l' : *p;
        if (*p == 'q')
        {
            c.length += 'l';
        }
        ++p;
    }
    if (*p == '\0')
    {
        return nullptr;
    }
    c.conversion = *p++;
    return p;
}

void appendSigned(std::string& out, const Conversion& c, va_list& args)
{
    const std::string spec = c.spec();
    if (c.length == "l")
        appendFormatted(out, spec, va_arg(args, long));
    else if (c.length == "ll")
        appendFormatted(out, spec, va_arg(args, long long));
    else if (c.length == "j")
        appendFormatted(out, spec, va_arg(args, intmax_t));
    else if (c.length == "z")
        appendFormatted(out, spec, va_arg(args, ssize_t));
    else if (c.length == "t")
        appendFormatted(out, spec, va_arg(args, ptrdiff_t));
    else
        appendFormatted(out, spec, va_arg(args, int));
}

void appendUnsigned(std::string& out, const Conversion& c, va_list& args)
{
    const std::string spec = c.spec();
    if (c.length == "l")
        appendFormatted(out, spec, va_arg(args, unsigned long));
    else if (c.length == "ll")
        appendFormatted(out, spec, va_arg(args, unsigned long long));
    else if (c.length == "j")
        appendFormatted(out, spec, va_arg(args, uintmax_t));
    else if (c.length == "z")
        appendFormatted(out, spec, va_arg(args, size_t));
    else if (c.length == "t")
        appendFormatted(out, spec, va_arg(args, ptrdiff_t));
    else
        appendFormatted(out, spec, va_arg(args, unsigned int));
}

// %s: the argument (cut at its precision first) escaped, then padded.
void appendText(std::string& out, const Conversion& c, va_list& args)
{
    if (c.length == "l")
    {
        appendFormatted(out, c.spec(), va_arg(args, const wchar_t*));
        return;
    }
    const char* text = va_arg(args, const char*);
    std::string_view view = text != nullptr ? text : "(null)";
    if (!c.precision.empty())
    {
        const size_t limit = std::strtoul(c.precision.c_str() + 1, nullptr, 10);
        view = view.substr(0, text != nullptr ? strnlen(text, limit) : limit);
    }
    const std::string escaped = tarnel::escapeLogText(view);
    Conversion padded = c;
    padded.conversion = 's';
    appendFormatted(out, padded.spec(false), escaped.c_str());
}

// %c: a control character is escaped, then padded like a text.
void appendCharacter(std::string& out, const Conversion& c, va_list& args)
{
    if (c.length == "l")
    {
        appendFormatted(out, c.spec(), va_arg(args, wint_t));
        return;
    }
    const char ch = static_cast<char>(va_arg(args, int));
    const std::string_view one(&ch, 1);
    if (escapedLength(one) == 0)
    {
        appendFormatted(out, c.spec(), static_cast<int>(ch));
        return;
    }
    std::string escaped;
    appendUnit(escaped, one);
    Conversion padded = c;
    padded.conversion = 's';
    appendFormatted(out, padded.spec(false), escaped.c_str());
}

} // namespace

namespace tarnel
{

std::string escapeLogText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size())
    {
        at += appendUnit(out, text.substr(at));
    }
    return out;
}

bool isPlainLogText(std::string_view text)
{
    for (size_t at = 0; at < text.size(); ++at)
    {
        // Printable ASCII, most of any text, is never escaped.
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f)
        {
            continue;
        }
        if (escapedLength(text.substr(at)) != 0)
        {
            return false;
        }
    }
    return true;
}

std::string formatLogText(const char* format, va_list args)
{
    const int savedErrno = errno; // for %m
    va_list ap;
    va_copy(ap, args);
    std::string out;
    const char* p = format;
    while (*p != '\0')
    {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr)
        {
            out += p;
            break;
        }
        out.append(p, static_cast<size_t>(percent - p));
        if (percent[1] == '%')
        {
            out += '%';
            p = percent + 2;
            continue;
        }
        Conversion c;
        const char* next = readConversion(percent + 1, c, ap);
        if (next == nullptr)
        {
            out += percent;
            break;
        }
        p = next;
        switch (c.conversion)
        {
            case 'd':
            case 'i':
                appendSigned(out, c, ap);
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                appendUnsigned(out, c, ap);
                break;
            case 's':
                appendText(out, c, ap);
                break;
            case 'c':
                appendCharacter(out, c, ap);
                break;
            case 'p':
                appendFormatted(out, c.spec(), va_arg(ap, void*));
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (c.length == "L")
                    appendFormatted(out, c.spec(), va_arg(ap, long double));
                else
                    appendFormatted(out, c.spec(), va_arg(ap, double));
                break;
            case 'm':
                errno = savedErrno;
                appendFormatted(out, c.spec(), 0);
                break;
            case 'n':
                // Writes nothing through a log line's pointer.
                (void)va_arg(ap, void*);
                break;
            default:
                out += c.spec();
                break;
        }
    }
    va_end(ap);
    errno = savedErrno;
    return out;
}

} // namespace tarnel

extern "C" size_t tarnel_escape_log_text(const char* text, char* out,
                                         size_t size)
{
    size_t needed = 0;
    size_t written = 0;
    bool full = size == 0;
    const std::string_view whole = text != nullptr ? text : "";
    size_t at = 0;
    while (at < whole.size())
    {
        std::string one;
        at += appendUnit(one, whole.substr(at));
        needed += one.size();
        // Never a part of an escape: stop at the first one that misses.
        if (!full && written + one.size() < size)
        {
            std::memcpy(out + written, one.data(), one.size());
            written += one.size();
        }
        else
        {
            full = true;
        }
    }
    if (size > 0)
    {
        out[written] = '\0';
    }
    return needed;
}

extern "C" int tarnel_vprint_text(FILE* stream, const char* format,
                                  va_list args)
{
    if (stream == nullptr || format == nullptr)
    {
        return -1;
    }
    try
    {
        const std::string text = tarnel::formatLogText(format, args);
        if (std::fwrite(text.data(), 1, text.size(), stream) != text.size())
        {
            return -1;
        }
        return static_cast<int>(text.size());
    }
    catch (...)
    {
        return -1;
    }
}

extern "C" int tarnel_print_text(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = tarnel_vprint_text(stream, format, args);
    va_end(args);
    return written;
}
