// Base64 with the standard alphabet and "=" padding (internal helper of the
// AES string functions).
#pragma once

#include <string>
#include <string_view>

namespace tarnel::security
{

std::string base64Encode(std::string_view bytes);

// Decodes groups of four characters. Decoding stops at the first character
// outside the alphabet and at the first "=" in the third or fourth place of
// a group; what was decoded before stays.
std::string base64Decode(std::string_view text);

} // namespace tarnel::security
