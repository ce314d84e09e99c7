/*
 * Copies `text` while replacing every byte that cannot begin a valid UTF-8 sequence with U+FFFD.
 * busText asks validSequence for the length of the well-formed sequence at the front, copies that
 * many bytes, and on a result of 0 emits one replacement and drops one byte. For example, E2 82 41
 * gives a replacement, another replacement, then 'A'. A NUL byte also yields 0.
 */
#include "bus_text.hpp"

#include <cstdint>

namespace shellsess
{

namespace
{

// The three-byte UTF-8 encoding of U+FFFD.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, 0 if none.
size_t validSequence(std::string_view s)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    auto continuation = [&](size_t i) {
        // The bounds check lets a sequence cut off at the end of `s` return 0 instead of reading
        // past it.
        return i < s.size() && (byte(i) & 0xC0) == 0x80;
    };
    uint8_t lead = byte(0);
    if (lead == 0)
    {
        return 0;
    }
    if (lead < 0x80)
    {
        return 1;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        if (!continuation(1) || !continuation(2))
        {
            return 0;
        }
        uint8_t second = byte(1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F))
        {
            return 0; // overlong, or a surrogate
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4)
    {
        if (!continuation(1) || !continuation(2) || !continuation(3))
        {
            return 0;
        }
        uint8_t second = byte(1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        {
            return 0; // overlong, or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

} // namespace

std::string busText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty())
    {
        size_t length = validSequence(text);
        if (length == 0)
        {
            out += replacement;
            length = 1;
        }
        else
        {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace shellsess
