// Plain I2C transfers: one open, one forced bind and one I2C_RDWR request
// per call.
#include "tarnel/i2c.h"

#include "bus_device.hpp"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

namespace
{

// One combined transfer of `count` messages (1 or 2) to `addr`.
int transfer(int bus, uint16_t addr, i2c_msg* messages, unsigned count)
{
    tarnel::UniqueFd fd(tarnel::device::openBus(bus));
    if (fd.get() < 0)
    {
        return -1;
    }
    // I2C_SLAVE_FORCE binds the address even when a kernel driver already claims it.
    if (::ioctl(fd.get(), I2C_SLAVE_FORCE, static_cast<unsigned long>(addr)) <
        0)
    {
        return tarnel::device::failedRequest(fd);
    }
    for (unsigned i = 0; i < count; ++i)
    {
        // Every message is addressed to addr, whatever address its caller filled in.
        messages[i].addr = addr;
    }
    // All messages go in one I2C_RDWR request. For the write-then-read pair, the read follows
    // within the same combined transfer, not as a separate call.
    i2c_rdwr_ioctl_data request{messages, count};
    if (::ioctl(fd.get(), I2C_RDWR, &request) < 0)
    {
        return tarnel::device::failedRequest(fd);
    }
    return 0;
}

} // namespace

extern "C"
{
int i2c_write_read_buffer_ext(int bus, uint16_t addr, const uint8_t* wbuf,
                              uint16_t wlen, uint8_t* rbuf, uint16_t rlen)
{
    // A null write buffer is allowed only with wlen 0, which sends a zero-length write before the
    // read.
    if (rbuf == nullptr || (wbuf == nullptr && wlen != 0))
    {
        return -1;
    }
    i2c_msg messages[2] = {
        {addr, 0, wlen, const_cast<uint8_t*>(wbuf)},
        {addr, I2C_M_RD, rlen, rbuf},
    };
    // The descriptor is closed on every return by the UniqueFd inside transfer.
    return transfer(bus, addr, messages, 2);
}

int i2c_write_read_buffer(int bus, uint16_t addr, uint8_t reg, uint8_t* rbuf,
                          uint16_t rlen)
{
    return i2c_write_read_buffer_ext(bus, addr, &reg, 1, rbuf, rlen);
}

int i2c_write_read(int bus, uint16_t addr, uint8_t reg, uint8_t* value)
{
    return i2c_write_read_buffer(bus, addr, reg, value, 1);
}

int i2c_write_buffer(int bus, uint16_t addr, const uint8_t* buf, uint16_t len)
{
    if (buf == nullptr)
    {
        return -1;
    }
    i2c_msg message{addr, 0, len, const_cast<uint8_t*>(buf)};
    return transfer(bus, addr, &message, 1);
}

int i2c_write(int bus, uint16_t addr, uint8_t reg, uint8_t value)
{
    // The register byte goes first and the value second, in one write message.
    const uint8_t bytes[2] = {reg, value};
    return i2c_write_buffer(bus, addr, bytes, 2);
}

int i2c_read_buffer(int bus, uint16_t addr, uint8_t* buf, uint16_t len)
{
    if (buf == nullptr)
    {
        return -1;
    }
    i2c_msg message{addr, I2C_M_RD, len, buf};
    return transfer(bus, addr, &message, 1);
}

int i2c_read(int bus, uint16_t addr, uint8_t* value)
{
    return i2c_read_buffer(bus, addr, value, 1);
}

} // extern "C"
