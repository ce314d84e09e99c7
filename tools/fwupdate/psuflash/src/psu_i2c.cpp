/*
 * Frames PSU messages for the Linux I2C_RDWR ioctl, addressed to state().slave, so
 * select_psu_slave must run first. Writes get a CRC-8 PEC from psu_pec, appended by psu_send.
 * Reads write one command byte and read the answer in the same transfer.
 */
#include "psu_i2c.hpp"

#include "state.hpp"

#include <cstdio>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

namespace psuflash
{

std::uint8_t psu_pec(std::uint16_t slave, const std::uint8_t* bytes,
                     std::size_t length)
{
    std::uint8_t crc = 0;
    const auto add = [&crc](std::uint8_t byte) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
        {
            // Shifts the CRC left one bit at a time, folding in 07h whenever the top bit falls
            // out.
            crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<std::uint8_t>(crc << 1);
        }
    };
    // This is the address byte as it goes on the wire: the 7-bit slave shifted left, with the
    // write bit 0.
    add(static_cast<std::uint8_t>(slave << 1));
    for (std::size_t i = 0; i < length; ++i)
    {
        add(bytes[i]);
    }
    return crc;
}

int psu_write_msg(int fd, const std::uint8_t* bytes, std::uint16_t length)
{
    i2c_msg message{state().slave, 0, length, const_cast<std::uint8_t*>(bytes)};
    i2c_rdwr_ioctl_data request{&message, 1};
    // I2C_RDWR returns the number of messages done, so 1 means success; the return below turns 0
    // into -1 so that callers can test for a negative result.
    const int r = ioctl(fd, I2C_RDWR, &request);
    if (r < 1)
    {
        std::printf("Send write msg failed! [%d]\n", r);
    }
    return r < 0 ? r : (r < 1 ? -1 : r);
}

int psu_send(int fd, std::vector<std::uint8_t>& message)
{
    // The PEC covers the message before it grows, so it is computed ahead of the push_back.
    message.push_back(psu_pec(state().slave, message.data(), message.size()));
    return psu_write_msg(fd, message.data(),
                         static_cast<std::uint16_t>(message.size()));
}

int psu_read_msg(int fd, std::uint8_t command, std::uint8_t* buffer,
                 std::uint16_t n)
{
    // Both messages go in one I2C_RDWR call, and no PEC byte is read or checked on the answer.
    i2c_msg messages[2] = {{state().slave, 0, 1, &command},
                           {state().slave, I2C_M_RD, n, buffer}};
    i2c_rdwr_ioctl_data request{messages, 2};
    const int r = ioctl(fd, I2C_RDWR, &request);
    if (r > 0)
    {
        return 0;
    }
    std::printf("Send read msg failed! [%d]\n", r);
    return r < 0 ? r : -1;
}

int PsuGetPsuStat(int fd, std::uint8_t* runStat)
{
    std::printf("\r\n PsuGetPsuStat start !\r\n");
    std::uint8_t answer[2] = {};
    const int r = psu_read_msg(fd, 0xF1, answer, sizeof(answer));
    if (r != 0)
    {
        std::printf("Send psu F1 cmd failed\n");
        return r;
    }
    *runStat = answer[0];
    std::printf("*runStat=0x%x, recvMsg[0]=0x%x, recvMsg[1]=0x%x\n", *runStat,
                answer[0], answer[1]);
    return 0;
}

void printBytes(const std::vector<std::uint8_t>& message)
{
    for (std::uint8_t byte : message)
    {
        std::printf("%x ", byte);
    }
}

I2cDevice::I2cDevice(const char* path) : fd_(::open(path, O_RDWR))
{}

} // namespace psuflash
