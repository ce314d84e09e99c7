/*
 * Parses unsigned command-line numbers, hexadecimal after "0x" or "0X", otherwise decimal. Every
 * character must be a digit of the base, and a limit check before each step refuses any value
 * above max without overflowing.
 */
#include "verprobe/numbers.hpp"

namespace verprobe
{

namespace
{

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    // 99 is above any base, so a non-digit always fails the base test below.
    return 99;
}

std::optional<unsigned long> parseDigits(const char* text, unsigned base,
                                         unsigned long max)
{
    // Null or empty text is refused, which also refuses "0x" with nothing after it.
    if (text == nullptr || *text == '\0')
    {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        const int digit = digitValue(*c);
        // The last test makes sure value * base + digit stays at or below max. For example, with
        // max 0x7F, "0x80" stops at its second digit, since 8 > (127 - 0) / 16 = 7.
        if (digit >= static_cast<int>(base) ||
            static_cast<unsigned long>(digit) > max ||
            value > (max - static_cast<unsigned long>(digit)) / base)
        {
            return std::nullopt;
        }
        value = value * base + static_cast<unsigned long>(digit);
    }
    return value;
}

} // namespace

std::optional<unsigned long> parse_number(const char* text, unsigned long max)
{
    // text[1] is read only after text[0] proved to be '0', so it is still inside the string.
    if (text != nullptr && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        return parseDigits(text + 2, 16, max);
    }
    return parseDigits(text, 10, max);
}

std::optional<unsigned long> parse_decimal(const char* text, unsigned long max)
{
    return parseDigits(text, 10, max);
}

} // namespace verprobe
