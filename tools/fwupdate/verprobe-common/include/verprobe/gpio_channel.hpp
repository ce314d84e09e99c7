// The "gpio" channel of the byte and i2c tools: a version held in the
// levels of GPIO lines.
//
//   position 5: the version format; 6 and on: system-wide GPIO line
//   numbers, the most significant bit first (at most 32 lines).
#pragma once

#include "verprobe/frame.hpp"

namespace verprobe
{

// Sets each line to input, reads its level (a failed read counts as 0) and
// formats the value built from them; the format and every line number are
// checked before the first line is touched.
std::optional<std::string> read_gpio_version(const Command& command);

} // namespace verprobe
