// An I2C-to-SPI bridge with a SPI NOR flash behind it ("spi_bridge").
//
// The bridge is a soft core reached as an I2C slave with plain writes and
// reads. The first byte of a write is its command:
//   C1 F0  configure the SPI interface (until then SPI transfers reach
//          nothing and read back FF);
//   C1 EF  reboot (the SPI interface is unconfigured again);
//   C2 ... one SPI transfer of the bytes that follow, less the last one:
//          every C2 message ends with a terminator byte the bridge drops;
//   C3     the next read returns the bytes clocked out in the last transfer;
//   C4     the next read returns the status, 2 bytes: bit 0 of the first
//          set while the bridge is busy (the next `busyPolls` status reads
//          after each transfer, or always when `stuckBusy`);
//   C5     the next read returns the 5 identification bytes.
// Any other command byte is refused (EIO). A read returns the answer of the
// last C3, C4 or C5 and then FF.
//
// JSON keys besides the common ones: "id" (5 bytes, default
// [1, 2, 3, 4, 5]), "busyPolls" (default 1), "stuckBusy" (default false),
// "flash" (the flash's keys, spi_nor_flash.hpp).
#pragma once

#include "busy_poll.hpp"
#include "device.hpp"
#include "spi_nor_flash.hpp"

#include <array>

namespace hwsim
{

class SpiBridge : public Device
{
public:
    using Device::Device;

    void configure(const nlohmann::json& patch) override;

protected:
    Status onWrite(std::span<const std::uint8_t> data) override;
    Status onRead(std::size_t count, Bytes& out) override;

private:
    Status control(std::span<const std::uint8_t> data);
    Status spiTransfer(std::span<const std::uint8_t> data);

    SpiNorFlash flash_;
    std::array<std::uint8_t, 5> id_{1, 2, 3, 4, 5};
    bool spiConfigured_ = false;
    BusyPoll busy_{1};
    Bytes lastTransfer_;
    Bytes answer_;
};

} // namespace hwsim
