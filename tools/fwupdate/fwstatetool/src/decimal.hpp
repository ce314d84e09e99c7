// Decimal integers of the command line.
#pragma once

#include <optional>

namespace fwstatetool
{

// Leading white space and a sign allowed; the number ends at the first
// other character. nullopt for a text without digits or a value outside the
// 32-bit range.
std::optional<int> parseDecimal(const char* text);

} // namespace fwstatetool
