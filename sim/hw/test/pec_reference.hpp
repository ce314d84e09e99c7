// A reference SMBus PEC for the tests (written apart from the library's).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace hwsim::test
{

template <class Bytes>
std::uint8_t pecOfRange(const Bytes& bytes)
{
    unsigned crc = 0;
    for (int byte : bytes)
    {
        crc ^= static_cast<unsigned>(byte) & 0xFF;
        for (int bit = 0; bit < 8; ++bit)
        {
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
        }
    }
    return static_cast<std::uint8_t>(crc);
}

inline std::uint8_t pec(std::initializer_list<int> bytes)
{
    return pecOfRange(bytes);
}

} // namespace hwsim::test
