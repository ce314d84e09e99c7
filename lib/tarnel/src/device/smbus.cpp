// SMBus commands on a descriptor bound to one device: one I2C_SMBUS request
// per transfer.
#include "tarnel/smbus.h"

#include "bus_device.hpp"
#include "tarnel/log.h"

#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

namespace
{

int smbusRequest(int fd, uint8_t readWrite, uint8_t command, uint32_t size,
                 i2c_smbus_data* data)
{
    i2c_smbus_ioctl_data request{readWrite, command, size, data};
    // -1 with errno set when the request fails.
    return ::ioctl(fd, I2C_SMBUS, &request) < 0 ? -1 : 0;
}

// Sets a per-descriptor flag ioctl; false (logged, errno kept) when it
// fails.
bool setFlag(int fd, unsigned long request, bool on, unsigned flagBit)
{
    // The ioctl takes the flag as 1 or 0 in its argument. flagBit is only used in the log line.
    if (::ioctl(fd, request, on ? 1UL : 0UL) < 0)
    {
        const int error = errno;
        TARNEL_LOG("set smbus flag 0x%x failed! error %s\n", flagBit,
                   std::strerror(error));
        errno = error;
        return false;
    }
    return true;
}

} // namespace

extern "C"
{
int smbus_open(int bus, int addr, int force, unsigned flags)
{
    // The descriptor stays owned by fd until the end, so every failure path closes it.
    tarnel::UniqueFd fd(tarnel::device::openBus(bus));
    if (fd.get() < 0)
    {
        const int error = errno;
        // errno is saved before logging and put back afterwards, so the caller sees the open's
        // error.
        TARNEL_LOG("Open smbus %d failed failed! %s\n", bus,
                   std::strerror(error));
        errno = error;
        return -1;
    }
    const bool tenbit = (flags & SMBUS_FLAG_TENBIT) != 0;
    // A ten-bit address is only bound once the handle is in ten-bit mode:
    // the kernel checks the address range against it.
    if (tenbit && !setFlag(fd.get(), I2C_TENBIT, true, SMBUS_FLAG_TENBIT))
    {
        return tarnel::device::failedRequest(fd);
    }
    if (::ioctl(fd.get(), force != 0 ? I2C_SLAVE_FORCE : I2C_SLAVE,
                static_cast<unsigned long>(addr)) < 0)
    {
        const int error = errno;
        TARNEL_LOG("Set smbus addr 0x%x failed! %s\n",
                   static_cast<unsigned>(addr), std::strerror(error));
        errno = error;
        return tarnel::device::failedRequest(fd);
    }
    // PEC is always set explicitly, turned on or off to match flags.
    if (!setFlag(fd.get(), I2C_PEC, (flags & SMBUS_FLAG_PEC) != 0,
                 SMBUS_FLAG_PEC))
    {
        return tarnel::device::failedRequest(fd);
    }
    // Ten-bit mode is cleared explicitly when it was not asked for.
    if (!tenbit && !setFlag(fd.get(), I2C_TENBIT, false, SMBUS_FLAG_TENBIT))
    {
        return tarnel::device::failedRequest(fd);
    }
    // Ownership passes to the caller, who gives the descriptor back through smbus_close.
    return fd.release();
}

// Reports 0 whatever close returns.
int smbus_close(int fd)
{
    ::close(fd);
    return 0;
}

int smbus_write_byte_data(int fd, uint8_t command, uint8_t value)
{
    i2c_smbus_data data{};
    data.byte = value;
    return smbusRequest(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA,
                        &data);
}

int smbus_read_byte_data(int fd, uint8_t command, uint8_t* value)
{
    if (value == nullptr)
    {
        return -1;
    }
    i2c_smbus_data data{};
    const int r =
        smbusRequest(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data);
    // value is written only on success and is left untouched on failure.
    if (r == 0)
    {
        *value = data.byte;
    }
    return r;
}

int smbus_write_word_data(int fd, uint8_t command, uint16_t value)
{
    i2c_smbus_data data{};
    data.word = value;
    return smbusRequest(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_WORD_DATA,
                        &data);
}

int smbus_read_word_data(int fd, uint8_t command, uint16_t* value)
{
    if (value == nullptr)
    {
        return -1;
    }
    i2c_smbus_data data{};
    const int r =
        smbusRequest(fd, I2C_SMBUS_READ, command, I2C_SMBUS_WORD_DATA, &data);
    if (r == 0)
    {
        *value = data.word;
    }
    return r;
}

int smbus_write_block_data(int fd, uint8_t command, const uint8_t* data,
                           uint8_t len)
{
    if (data == nullptr)
    {
        return -1;
    }
    if (len > SMBUS_BLOCK_MAX)
    {
        return -1; // more than a block holds: never copied
    }
    i2c_smbus_data block{};
    // The first byte of the block carries the length and the data follows it, as
    // I2C_SMBUS_BLOCK_DATA expects.
    block.block[0] = len;
    std::memcpy(&block.block[1], data, len);
    return smbusRequest(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA,
                        &block);
}

int smbus_read_block_data(int fd, uint8_t command, uint8_t* data, uint8_t* len)
{
    if (data == nullptr || len == nullptr)
    {
        return -1;
    }
    i2c_smbus_data block{};
    const int r =
        smbusRequest(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BLOCK_DATA, &block);
    if (r != 0)
    {
        return r;
    }
    // The kernel never hands back more than a block holds; the bound
    // keeps the copy inside the request even if it did.
    const unsigned count = block.block[0];
    // *len carries the buffer size in and the received count out. On failure it is left unchanged
    // and nothing is copied.
    if (count > *len || count > SMBUS_BLOCK_MAX)
    {
        TARNEL_LOG("Buffer(length %u) is too small to saving "
                   "data(length %u)!\n",
                   static_cast<unsigned>(*len), count);
        return -1;
    }
    std::memcpy(data, &block.block[1], count);
    *len = static_cast<uint8_t>(count);
    return 0;
}

} // extern "C"
