// The "i2c" channel of the byte and i2c tools: a version held in registers
// of an I2C device, cut into up to 8 bit fields and formatted.
//
//   position 5 bus, 6 7-bit address, 7 first register, 8 byte count,
//   9 version format, 10 and on: pairs of bit offset and bit width.
//
// The tools differ in how they read the bytes and in what they record when
// something fails (I2cChannelRules).
#pragma once

#include "verprobe/frame.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace verprobe
{

struct BitField
{
    unsigned offset; // from bit 0 of the first byte read
    unsigned width;  // 32 or more keeps every bit
};

// The checked arguments of the channel.
struct I2cVersionRequest
{
    int bus = 0;
    std::uint16_t address = 0;
    std::uint8_t firstRegister = 0;
    unsigned count = 0;
    const char* format = nullptr;
    std::vector<BitField> fields;
};

struct I2cChannelRules
{
    // The largest byte count the tool reads.
    unsigned maxCount;
    // Reads request.count bytes into `data`; false (after its own message)
    // on failure.
    bool (*read)(const I2cVersionRequest& request, std::uint8_t* data);
    // How often the bytes are read and formatted while the version is not
    // printable (1 s apart); 1 where a second look sees the same bytes.
    int attempts;
    // What is recorded with fewer than nine arguments, and after a failure
    // to read (too many pairs, no memory, a failed read, a version that
    // stays unprintable): "---", or nullopt for nothing (exit -1).
    std::optional<std::string> tooFewArguments;
    std::optional<std::string> failure;
};

std::optional<std::string> read_i2c_version(const Command& command,
                                            const I2cChannelRules& rules);

// The whole run of the byte and i2c tools: the channels "i2c" (read with
// the tool's rules) and "gpio".
int run_register_reader(int argc, char** argv, const I2cChannelRules& rules);

// The value of each field: (data[offset / 8] >> offset % 8) masked to its
// width. Every offset lies inside `data` (checked with the arguments).
std::vector<unsigned> bit_field_values(std::span<const std::uint8_t> data,
                                       const std::vector<BitField>& fields);

} // namespace verprobe
