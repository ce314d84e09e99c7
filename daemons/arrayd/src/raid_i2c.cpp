/*
 * Puts the caller's buffers into i2c_msg entries and hands them to the kernel's I2C_RDWR ioctl on
 * /dev/i2c-N under rootPath. The device is opened by a Device made for the one call and closed
 * when it goes out of scope.
 */
#include "raid_i2c.hpp"

#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>

namespace tarnel::arrayd
{

namespace
{

class Device
{
public:
    explicit Device(int bus) :
        fd_(::open(rootPath("/dev/i2c-" + std::to_string(bus)).c_str(),
                   O_RDWR | O_CLOEXEC))
    {}

    int transfer(i2c_msg* messages, int count) const
    {
        if (!fd_)
        {
            return -1;
        }
        i2c_rdwr_ioctl_data data{messages, static_cast<__u32>(count)};
        return ::ioctl(fd_.get(), I2C_RDWR, &data);
    }

private:
    tarnel::UniqueFd fd_;
};

} // namespace

int i2cWriteRead(int bus, int address, const std::uint8_t* write,
                 std::size_t writeLength, std::uint8_t* read,
                 std::size_t readLength)
{
    // Lengths are cut to 16 bits. The const_cast only fits i2c_msg's buffer type: the first
    // message has no I2C_M_RD flag, so its buffer is only sent.
    i2c_msg messages[2] = {
        {static_cast<__u16>(address), 0, static_cast<__u16>(writeLength),
         const_cast<std::uint8_t*>(write)},
        {static_cast<__u16>(address), I2C_M_RD, static_cast<__u16>(readLength),
         read},
    };
    return Device(bus).transfer(messages, 2);
}

int i2cWrite(int bus, int address, const std::uint8_t* write,
             std::size_t writeLength)
{
    i2c_msg message = {static_cast<__u16>(address), 0,
                       static_cast<__u16>(writeLength),
                       const_cast<std::uint8_t*>(write)};
    return Device(bus).transfer(&message, 1);
}

} // namespace tarnel::arrayd
