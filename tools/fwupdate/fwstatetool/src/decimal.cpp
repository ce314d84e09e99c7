/*
 * Parses command-line decimals with strtoll, keeping only values that fit an int.
 */
#include "decimal.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace fwstatetool
{

std::optional<int> parseDecimal(const char* text)
{
    if (text == nullptr)
    {
        return std::nullopt;
    }
    char* end = nullptr;
    // Cleared first: strtoll sets ERANGE on overflow but never resets errno.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace fwstatetool
