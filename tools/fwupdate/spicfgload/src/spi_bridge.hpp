// The I2C-to-SPI bridge as spicfgload talks to it: plain writes and reads
// on the I2C device, each one transfer to the slave bound with
// I2C_SLAVE_FORCE. The bridge's commands are the first byte of a write
// (C1 control, C2 SPI transfer, C3 fetch, C4 status, C5 identification);
// the SPI flash's commands travel in C2 messages, each ended with one zero
// byte. Results of single writes and reads are not checked; the polls are
// bounded.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <tarnel/unique_fd.hpp>

namespace spicfgload
{

// The bound I2C device, closed with the scope.
class BridgeDevice
{
public:
    // Opens `path` read-write and binds `address`; bound() is false, after
    // the tool's message, when either fails.
    BridgeDevice(const std::string& path, std::uint8_t address);

    bool bound() const
    {
        return bound_;
    }
    int fd() const
    {
        return fd_.get();
    }

private:
    tarnel::UniqueFd fd_;
    bool bound_ = false;
};

// Polls of the bridge's busy bit before it is given up, and rounds of the
// flash's status read before a write that does not end is.
constexpr int kBridgePollLimit = 1000;
constexpr int kWritePollLimit = 10000;

// Page program message: C2 02 A[23:16] A[15:8] 00, 256 bytes, 00 (262
// bytes; the buffer keeps one more zero byte).
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPageMessageSize = 263;
constexpr std::size_t kPageMessageLength = 262;
using PageMessage = std::array<std::uint8_t, kPageMessageSize>;

void spi_bridge_send(int fd, std::span<const std::uint8_t> bytes);
// Reads `in.size()` bytes into `in`; bytes not read stay FF. True when all
// of them came.
bool spi_bridge_receive(int fd, std::span<std::uint8_t> in);
// C1 F0 and C1 EF.
void spi_bridge_configure(int fd);
void spi_bridge_reboot(int fd);
// C4 and a 2-byte read until bit 0 of the first byte is clear; false after
// kBridgePollLimit busy answers.
bool spi_bridge_wait(int fd);
// C3: the next read returns the last SPI transfer's data.
void spi_bridge_fetch(int fd);
// C5 and a 5-byte read.
std::array<std::uint8_t, 5> spi_bridge_identify(int fd);

void spi_flash_write_enable(int fd);
void spi_flash_sector_erase(int fd, std::uint32_t address);
// The page message for `address` with `data` (at most 256 bytes, the rest
// of the page 0).
PageMessage spi_flash_page_message(std::uint32_t address,
                                   std::span<const std::uint8_t> data);
void spi_flash_page_program(int fd, const PageMessage& message);
// Bridge wait, fetch, then read-status rounds until the flash's
// write-in-progress bit is clear; false when the bridge stays busy or the
// write does not end within kWritePollLimit rounds.
bool spi_flash_wait_write_done(int fd);
// What a page read gave.
enum class PageRead
{
    read,
    bridgeBusy, // the bridge stayed busy (reported)
    shortRead,  // fewer bytes came than asked for
};

// The read message for the 256 bytes at `address` (C2 03 A[23:16]
// A[15:8] 00, 256 further bytes, 00), bridge wait, fetch, read of 260
// bytes; the page's bytes into `page`.
PageRead spi_flash_read_page(int fd, std::uint32_t address,
                             std::span<std::uint8_t, kPageSize> page);
// The read-identification message, bridge wait, fetch, read of 4 bytes:
// the dummy byte, manufacturer, ID15-8, ID7-0.
bool spi_flash_identify(int fd, std::array<std::uint8_t, 4>& id);

} // namespace spicfgload
