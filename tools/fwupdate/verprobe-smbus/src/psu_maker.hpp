// The maker check of verprobe-smbus: a PSU's PMBus MFR_ID must name one of
// the makers whose version register the tool knows.
#pragma once

#include <cstdint>

namespace verprobe_smbus
{

// Reads MFR_ID (up to 5 tries) and looks for a known maker in it, blanks
// removed. False, after its messages, when the read fails or no maker
// matches (and when the device does not open).
bool psu_maker_matches(int bus, std::uint16_t address);

} // namespace verprobe_smbus
