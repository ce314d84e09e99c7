// The load sequence of spicfgload on a bound bridge: configure the SPI
// interface, erase the 4-KiB sectors the image needs, program it page by
// page, read back, print the bridge's and the flash's identification and
// reboot the bridge.
#pragma once

#include <cstdint>
#include <span>

namespace spicfgload
{

// The largest image: the flash addresses are 3 bytes.
constexpr std::size_t kMaxImageSize = std::size_t{1} << 24;

// Runs the sequence for a non-empty image of at most kMaxImageSize bytes.
// False when a poll was given up: the sequence stops there, without the
// reboot.
bool spi_flash_load(int fd, std::span<const std::uint8_t> image);

} // namespace spicfgload
