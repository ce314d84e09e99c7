// CRC-32 (the reflected 0x04C11DB7 polynomial of zlib and Ethernet), the
// checksum the simulated voltage regulator computes over its stored
// configuration. Shared with the tests, which compute what it should say.
#pragma once

#include <cstdint>
#include <span>

namespace hwsim
{

// Continues `crc` (the value of an earlier call, 0 to start) over `bytes`.
constexpr std::uint32_t crc32(std::span<const std::uint8_t> bytes,
                              std::uint32_t crc = 0)
{
    crc = ~crc;
    for (const std::uint8_t byte : bytes)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
        {
            crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
        }
    }
    return ~crc;
}

} // namespace hwsim
