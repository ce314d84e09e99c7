// SMBus packet error code: CRC-8, polynomial x^8 + x^2 + x + 1 (0x07),
// initial value 0, over every byte of the frame including address bytes.
#pragma once

#include <cstdint>
#include <span>

namespace hwsim
{

std::uint8_t pecOf(std::span<const std::uint8_t> frame, std::uint8_t start = 0);

} // namespace hwsim
