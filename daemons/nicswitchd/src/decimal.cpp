#include "decimal.hpp"

#include <cctype>
#include <limits>

namespace nicswitchd
{

std::optional<int32_t> parseDecimal32(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated in 64 bits and stopped as soon as it leaves the 32-bit
    // range, so no word size can wrap or saturate it.
    constexpr int64_t limit =
        static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit)
        {
            return std::nullopt;
        }
    }
    if (digits == 0 || (!negative && magnitude == limit))
    {
        return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

} // namespace nicswitchd
