#include "json_text.hpp"

#include "sql_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

namespace dbhub
{

namespace
{

// The length of the well-formed UTF-8 sequence at `s` (of at most `left`
// bytes) whose first byte is not ASCII, or 0 when it is not one (overlong
// forms, surrogates and code points above U+10FFFF included).
std::size_t utf8Length(const unsigned char* s, std::size_t left)
{
    auto continuation = [&](std::size_t i, unsigned char low = 0x80,
                            unsigned char high = 0xBF) {
        return i < left && s[i] >= low && s[i] <= high;
    };
    const unsigned char lead = s[0];
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4)
    {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3)
                   ? 4
                   : 0;
    }
    return 0;
}

// The escape of each ASCII byte: \b \t \n \f \r, \u00xx for the other
// control characters, \" and \\; empty for a byte written as it is.
constexpr auto escapes = [] {
    std::array<std::array<char, 7>, 128> t{};
    constexpr const char* hex = "0123456789abcdef";
    for (unsigned c = 0; c < 0x20; ++c)
    {
        t[c] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], '\0'};
    }
    t['\b'] = {'\\', 'b'};
    t['\t'] = {'\\', 't'};
    t['\n'] = {'\\', 'n'};
    t['\f'] = {'\\', 'f'};
    t['\r'] = {'\\', 'r'};
    t['"'] = {'\\', '"'};
    t['\\'] = {'\\', '\\'};
    return t;
}();

// The bytes written as they are without a look at their neighbours:
// printable ASCII but quote and backslash.
constexpr auto writtenAsIs = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0x20; c < 0x80; ++c)
    {
        t[c] = c != '"' && c != '\\';
    }
    return t;
}();

} // namespace

void appendJsonString(TextBuffer& out, const char* text, std::size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size && writtenAsIs[s[i]])
    {
        ++i;
    }
    if (i == size)
    {
        // Most texts: copied in one piece between their quotes.
        char* quoted = out.extend(size + 2);
        quoted[0] = '"';
        std::memcpy(quoted + 1, text, size);
        quoted[size + 1] = '"';
        return;
    }
    out += '"';
    std::size_t run = 0; // start of the bytes not yet copied
    while (i < size)
    {
        const unsigned char byte = s[i];
        if (byte >= 0x80)
        {
            std::size_t length = utf8Length(s + i, size - i);
            if (length == 0)
            {
                throw InvalidArgument("invalid UTF-8 byte at index " +
                                      std::to_string(i) + " of a text");
            }
            i += length;
            continue;
        }
        const auto& escape = escapes[byte];
        if (escape[0] == '\0')
        {
            ++i;
            continue;
        }
        out.append(text + run, i - run);
        out += std::string_view(escape.data());
        run = ++i;
    }
    out.append(text + run, size - run);
    out += '"';
}

void JsonNumber::setInteger(int64_t value)
{
    auto* end = std::to_chars(bytes_.begin(), bytes_.end(), value).ptr;
    start_ = 0;
    size_ = static_cast<std::size_t>(end - bytes_.data());
}

void JsonNumber::setReal(double value)
{
    if (!std::isfinite(value))
    {
        constexpr std::string_view null = "null";
        std::copy(null.begin(), null.end(), bytes_.begin());
        start_ = 0;
        size_ = null.size();
        return;
    }
    // nlohmann::json's own formatter, so the text is the one dump() wrote.
    auto* end = nlohmann::detail::to_chars(bytes_.begin(), bytes_.end(), value);
    start_ = 0;
    size_ = static_cast<std::size_t>(end - bytes_.data());
}

} // namespace dbhub
