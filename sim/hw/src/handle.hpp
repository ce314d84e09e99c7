// The state of one open simulated bus device (one fake descriptor), as the
// kernel keeps it per open file of /dev/i2c-N.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace hwsim
{

struct Handle
{
    int bus = -1;
    std::uint16_t address = 0; // bound with I2C_SLAVE / I2C_SLAVE_FORCE
    bool force = false;        // bound with I2C_SLAVE_FORCE
    bool pec = false;          // I2C_PEC
    bool tenbit = false;       // I2C_TENBIT
    // The placeholder file behind the descriptor: a descriptor number
    // reused for another file (dup2, close_range) is no longer ours.
    dev_t placeholderDevice = 0;
    ino_t placeholderInode = 0;
};

} // namespace hwsim
