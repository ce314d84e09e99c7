/*
 * Converts bytes to and from Base64 text with the standard alphabet. Encoding packs each three
 * bytes into a 24-bit value, cuts it into four 6-bit indexes into kAlphabet, and pads a short tail
 * with "=". Decoding maps each character back through sextet, gathers 6-bit values four at a time
 * into three bytes, and stops at the first character outside the alphabet. The two functions share
 * only the alphabet, which sextet inverts.
 */
#include "base64.hpp"

#include <cstdint>

namespace tarnel::security
{

namespace
{

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
    {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z')
    {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9')
    {
        return c - '0' + 52;
    }
    if (c == '+')
    {
        return 62;
    }
    if (c == '/')
    {
        return 63;
    }
    return -1;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    // Four characters are reserved for each started group of three bytes, so 5 bytes reserve (5 +
    // 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                          std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // rest is 0, 1 or 2. For example, 4 bytes leave one byte, which is written as two characters
    // followed by "==".
    std::size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2)
        {
            v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        }
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int have = 0; // sextets of the current group
    for (char c : text)
    {
        int v = sextet(c);
        if (v < 0)
        {
            break; // "=" in any place, or a foreign character
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++have == 4)
        {
            // Each char cast keeps only the low 8 bits of the shifted accumulator, which yields
            // the three bytes in order.
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>(acc >> 8);
            out += static_cast<char>(acc);
            acc = 0;
            have = 0;
        }
    }
    // A cut group keeps the whole bytes its sextets carry.
    if (have == 2)
    {
        // Two sextets hold 12 bits, and the top 8 of them form a whole byte. For example, "QQ"
        // gives acc 16 << 6 | 16 = 1040, and 1040 >> 4 = 65, which is 'A'.
        out += static_cast<char>(acc >> 4);
    }
    else if (have == 3)
    {
        // Three sextets hold 18 bits: two bytes plus 2 spare bits. For example, "QUI" gives 66824;
        // 66824 >> 10 = 65 ('A'), and the low byte of 66824 >> 2 is 0x42 ('B').
        out += static_cast<char>(acc >> 10);
        out += static_cast<char>(acc >> 2);
    }
    return out;
}

} // namespace tarnel::security
