// The decimal value of a driver or configuration text, as a 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nicswitchd
{

// Reads a base-10 integer from the start of `text` as strtol does (leading
// white space and one sign allowed, whatever follows the digits ignored),
// but the same on every word size: nullopt when no digit comes first or the
// value lies outside the 32-bit signed range.
std::optional<int32_t> parseDecimal32(std::string_view text);

} // namespace nicswitchd
