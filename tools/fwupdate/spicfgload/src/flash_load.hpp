// The load sequence of spicfgload on a bound bridge: configure the SPI
// interface, check the image against the flash's capacity (when its
// identification gives one), erase the 4-KiB sectors the image needs,
// program it page by page, read every page back and compare it with the
// image, print the bridge's and the flash's identification and reboot the
// bridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace spicfgload
{

// The largest image: the flash addresses are 3 bytes.
constexpr std::size_t kMaxImageSize = std::size_t{1} << 24;

enum class LoadResult
{
    loaded,       // the flash holds the image; the bridge was rebooted
    refused,      // the image does not fit the flash: nothing erased
    stopped,      // a poll was given up
    verifyFailed, // the flash does not hold the image
};

// The capacity the last byte of the flash's identification (9Fh) gives:
// 2^code bytes for the codes 0Ch to 17h; 18h to 22h are flashes of 16 MiB
// or more, of which a 3-byte address reaches 16 MiB; nullopt for any other
// code (no flash answered, or one that counts otherwise).
std::optional<std::size_t> flash_capacity(std::uint8_t code);

// Runs the sequence for a non-empty image of at most kMaxImageSize bytes.
// Anything but `loaded` stops the sequence there, without the reboot.
LoadResult spi_flash_load(int fd, std::span<const std::uint8_t> image);

} // namespace spicfgload
