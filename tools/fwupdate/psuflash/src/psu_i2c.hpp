// Messages to one PSU over an I2C character device: writes that end with
// an SMBus PEC, and queries (one command byte written, the answer read in
// the same transfer, without a PEC).
#pragma once

#include <cstdint>
#include <string>
#include <tarnel/unique_fd.hpp>
#include <vector>

namespace psuflash
{

// CRC-8 (polynomial 07h, initial 0) over the write address byte of `slave`
// and the message.
std::uint8_t psu_pec(std::uint16_t slave, const std::uint8_t* bytes,
                     std::size_t length);

// One write message to the current slave. The ioctl's result (below 1 is a
// failure, reported).
int psu_write_msg(int fd, const std::uint8_t* bytes, std::uint16_t length);
// `message` with its PEC appended, sent with psu_write_msg; the bytes
// sent are left in `message`.
int psu_send(int fd, std::vector<std::uint8_t>& message);
// Writes `command` and reads `n` bytes into `buffer`: 0, or the failing
// ioctl result (reported).
int psu_read_msg(int fd, std::uint8_t command, std::uint8_t* buffer,
                 std::uint16_t n);
// Queries F1: runStat is its first byte.
int PsuGetPsuStat(int fd, std::uint8_t* runStat);

// Prints the bytes of a message as "%x ".
void printBytes(const std::vector<std::uint8_t>& message);

// The I2C device, opened read-write; closed with the object.
class I2cDevice
{
public:
    explicit I2cDevice(const char* path);

    bool opened() const
    {
        return fd_.valid();
    }
    int fd() const
    {
        return fd_.get();
    }

private:
    tarnel::UniqueFd fd_;
};

} // namespace psuflash
