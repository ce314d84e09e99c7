// Numbers on the version readers' command lines.
#pragma once

#include <optional>

namespace verprobe
{

// A text beginning with "0x" or "0X" read as hexadecimal, any other text as
// decimal. The whole text must be digits of its base (no sign, no blanks);
// nullopt for anything else or a value above `max`.
std::optional<unsigned long> parse_number(const char* text, unsigned long max);

// Decimal digits only; nullopt otherwise or above `max`.
std::optional<unsigned long> parse_decimal(const char* text, unsigned long max);

} // namespace verprobe
