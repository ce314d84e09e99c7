/*
 * Computes the PEC CRC-8 bit by bit, most significant bit first, with no final XOR.
 */
#include "pec.hpp"

namespace hwsim
{

std::uint8_t pecOf(std::span<const std::uint8_t> frame, std::uint8_t start)
{
    // Because the register is the whole state, pecOf(b, pecOf(a)) equals pecOf over a followed by
    // b.
    std::uint8_t crc = start;
    for (std::uint8_t byte : frame)
    {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
        {
            crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<std::uint8_t>(crc << 1);
        }
    }
    return crc;
}

} // namespace hwsim
