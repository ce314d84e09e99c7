// The bus adapter: carries out I2C_SMBUS, I2C_RDWR and plain read/write
// requests on the simulated devices, the way the kernel's i2c-dev and
// SMBus emulation do (message layout, PEC, limits, error codes), and fills
// in the transaction's log entry.
#pragma once

#include "handle.hpp"
#include "hwsim/transaction.hpp"
#include "world.hpp"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace hwsim
{

Status smbusTransfer(World& world, const Handle& handle,
                     const i2c_smbus_ioctl_data& request, Transaction& log);

Status rdwrTransfer(World& world, const Handle& handle,
                    const i2c_rdwr_ioctl_data& request, Transaction& log);

// read() and write() on the descriptor: one plain message to the bound
// address. `count` is what was transferred.
Status plainRead(World& world, const Handle& handle, std::uint8_t* buffer,
                 std::size_t count, Transaction& log);
Status plainWrite(World& world, const Handle& handle,
                  const std::uint8_t* buffer, std::size_t count,
                  Transaction& log);

// The functionality bits I2C_FUNCS reports.
unsigned long adapterFunctionality();

} // namespace hwsim
