// A SPI NOR flash, as it sits behind the I2C-to-SPI bridge ("spi_bridge").
//
// Not an I2C device of its own: the bridge hands it each SPI transfer (the
// bytes clocked in while chip select is low) and sends back what it clocked
// out, one byte per byte in. Commands:
//   06 write enable, 04 write disable, 05 read status (bit 0 write in
//   progress, bit 1 write enabled), 9F read identification (3 bytes),
//   03 A2 A1 A0 read, 20 A2 A1 A0 erase the 4-KiB sector (to FF),
//   02 A2 A1 A0 data... program (bits only go from 1 to 0; the address wraps
//   inside its 256-byte page, of more than 256 bytes the last 256 count).
// Erase and program need write enable and clear it; they leave a write in
// progress for the next `busyPolls` status reads (or for ever when
// `stuckBusy`). While a write is in progress only the status read is
// answered. Addresses wrap at the flash's size.
//
// The content lives in memory, or in `file` when one is named: loaded at
// configuration (a missing file starts erased and is created) and written
// through on every erase and program, so it outlives the process and a test
// reads it afterwards.
//
// JSON keys (the "flash" object of a bridge): "size" (bytes, a multiple of
// 4096, default 65536), "jedecId" (3 bytes, default [239, 64, 22]; the
// third byte is the capacity a tool reads, independent of "size", so a
// flash can claim more than it holds), "file", "busyPolls" (default 2),
// "stuckBusy" (default false), "failProgramAt" (an address: every page
// program of its page is refused with EIO, the page keeps its content; null
// for none).
#pragma once

#include "busy_poll.hpp"
#include "device.hpp"

#include <array>
#include <optional>
#include <string>

namespace hwsim
{

class SpiNorFlash
{
public:
    SpiNorFlash();

    // Applies the "flash" object of the bridge's description or patch.
    // Throws std::runtime_error on a malformed value.
    void configure(const nlohmann::json& patch);

    // One SPI transfer: the bytes clocked out, as many as `in`.
    Bytes transfer(std::span<const std::uint8_t> in);
    // True when the transfer is a page program the flash refuses
    // ("failProgramAt"): the bridge then fails the write with EIO.
    bool refuses(std::span<const std::uint8_t> in) const;

private:
    std::uint8_t status() const;
    std::size_t addressOf(std::span<const std::uint8_t> in) const;
    void erase(std::size_t address);
    void program(std::size_t address, std::span<const std::uint8_t> data);
    void startWrite();
    void load();
    // Writes a changed range through to the file; false when it fails.
    bool persist(std::size_t offset, std::size_t length) const;
    // The same for a write of the flash: a failure is reported on stderr.
    void keep(std::size_t offset, std::size_t length) const;

    Bytes memory_;
    std::array<std::uint8_t, 3> jedecId_{0xEF, 0x40, 0x16};
    std::string file_;
    bool writeEnabled_ = false;
    BusyPoll busy_{2};
    std::optional<std::size_t> failProgramAt_;
};

} // namespace hwsim
