// Combined I2C transfers (I2C_RDWR) on /dev/i2c-N: the device is opened for
// each transfer and closed after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::arrayd
{

// Writes `writeLength` bytes, then reads `readLength` bytes from the
// 7-bit address `address` in one transfer. The result is the number of
// messages done, or -1 when the device cannot be opened or the transfer
// fails.
int i2cWriteRead(int bus, int address, const std::uint8_t* write,
                 std::size_t writeLength, std::uint8_t* read,
                 std::size_t readLength);

// One write message; the same result convention.
int i2cWrite(int bus, int address, const std::uint8_t* write,
             std::size_t writeLength);

} // namespace tarnel::arrayd
