/*
 * Validates and bounds UTF-8 text. tarnel_utf8_char_length measures one well-formed scalar value,
 * or gives 0 for an invalid one. tarnel_copy_text_field truncates without splitting a character.
 * dbusSafeText uses the length check to rebuild a string in which every byte that does not start a
 * valid character becomes '?'.
 */
#include "tarnel/dbus_text.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

bool isNoncharacter(uint32_t code)
{
    // Covers U+FDD0..U+FDEF and the last two code points of every plane. For example, 0x1FFFF &
    // 0xFFFE is 0xFFFE.
    return (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE;
}

} // namespace

extern "C" size_t tarnel_utf8_char_length(const char* text, size_t left)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (left == 0)
    {
        return 0;
    }
    if (s[0] < 0x80)
    {
        return 1;
    }
    size_t len = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if ((s[0] & 0xE0) == 0xC0)
    {
        len = 2, min = 0x80, code = s[0] & 0x1F;
    }
    else if ((s[0] & 0xF0) == 0xE0)
    {
        len = 3, min = 0x800, code = s[0] & 0x0F;
    }
    else if ((s[0] & 0xF8) == 0xF0)
    {
        len = 4, min = 0x10000, code = s[0] & 0x07;
    }
    else
    {
        // A stray continuation byte (10xxxxxx) or a lead byte of F8 or above starts no character.
        return 0;
    }
    if (len > left)
    {
        return 0;
    }
    for (size_t i = 1; i < len; ++i)
    {
        if ((s[i] & 0xC0) != 0x80)
        {
            return 0;
        }
        code = (code << 6) | (s[i] & 0x3F);
    }
    // Overlong forms fail the minimum check. For example, C0 80 decodes to 0, which is below 0x80.
    // Surrogates and values past U+10FFFF are refused as well.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        isNoncharacter(code))
    {
        return 0;
    }
    return len;
}

extern "C" size_t tarnel_copy_text_field(char* dst, size_t size,
                                         const char* src, size_t length)
{
    if (size == 0)
    {
        return 0;
    }
    // At most size - 1 bytes are copied, keeping one byte for the NUL.
    size_t copied = length < size - 1 ? length : size - 1;
    if (copied < length)
    {
        // src[copied] is the first byte left out; when it continues a
        // character, that character is left out whole.
        while (copied > 0 &&
               (static_cast<unsigned char>(src[copied]) & 0xC0) == 0x80)
        {
            // Backs up over continuation bytes to the lead byte, which is left out too. For
            // example, with size 4, "ab\xC3\xA9" copies only "ab".
            --copied;
        }
    }
    std::memcpy(dst, src, copied);
    dst[copied] = '\0';
    return copied;
}

namespace tarnel
{

std::string dbusSafeText(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    size_t at = 0;
    while (at < text.size())
    {
        const size_t len =
            tarnel_utf8_char_length(text.data() + at, text.size() - at);
        if (len == 0)
        {
            safe += '?';
            // Skips a single byte, so decoding picks up again at the very next byte.
            ++at;
            continue;
        }
        safe.append(text.data() + at, len);
        at += len;
    }
    return safe;
}

} // namespace tarnel
