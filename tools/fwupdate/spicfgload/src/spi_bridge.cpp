/*
 * Drives an SPI NOR flash through an I2C-to-SPI bridge by writing command frames to the bound I2C
 * device and reading the answers back. BridgeDevice opens and binds the device, and every other
 * function takes its descriptor. Each flash operation that returns data follows one order: send a
 * C2 transfer, wait with spi_bridge_wait until the bridge's busy bit clears, send
 * spi_bridge_fetch, then read the transfer's bytes. Flash addresses are sent as their bits 23..8
 * followed by a zero byte, so they are taken in 256-byte steps.
 */
#include "spi_bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace spicfgload
{

namespace
{

constexpr std::uint8_t kControl = 0xC1;
constexpr std::uint8_t kConfigureSpi = 0xF0;
constexpr std::uint8_t kReboot = 0xEF;
constexpr std::uint8_t kSpiTransfer = 0xC2;
constexpr std::uint8_t kFetch = 0xC3;
constexpr std::uint8_t kStatus = 0xC4;
constexpr std::uint8_t kIdentify = 0xC5;

constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kReadStatus = 0x05;
constexpr std::uint8_t kSectorErase = 0x20;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kRead = 0x03;
constexpr std::uint8_t kReadId = 0x9F;

constexpr std::uint8_t kBusyBit = 0x01;
// Opcode and three address bytes before the data of a read.
constexpr std::size_t kReadHeader = 4;

// Picks one byte of `address`. For example, 0x1200 gives 0x00 at shift 16 and 0x12 at shift 8.
std::uint8_t addressByte(std::uint32_t address, unsigned shift)
{
    return static_cast<std::uint8_t>((address >> shift) & 0xFF);
}

} // namespace

// The open runs in the initialiser and the bind runs only when it worked. Either failure prints a
// message and returns with bound_ still false, which the caller must check. I2C_SLAVE_FORCE binds
// the address even when a kernel driver holds it.
BridgeDevice::BridgeDevice(const std::string& path, std::uint8_t address) :
    fd_(::open(path.c_str(), O_RDWR))
{
    if (!fd_)
    {
        std::printf(" open fd_device failed \n");
        return;
    }
    if (::ioctl(fd_.get(), I2C_SLAVE_FORCE,
                static_cast<unsigned long>(address)) < 0)
    {
        std::printf(" oictl: set slave address failed \n");
        return;
    }
    bound_ = true;
}

void spi_bridge_send(int fd, std::span<const std::uint8_t> bytes)
{
    [[maybe_unused]] const auto written =
        ::write(fd, bytes.data(), bytes.size());
}

bool spi_bridge_receive(int fd, std::span<std::uint8_t> in)
{
    // The buffer is prefilled with FF, so bytes that a short or failed read does not fill are FF.
    // In spi_bridge_wait, such a status byte counts as busy.
    std::fill(in.begin(), in.end(), 0xFF);
    const auto count = ::read(fd, in.data(), in.size());
    // The negative count is tested first, so the cast to size_t cannot turn an error into a large
    // count.
    return count >= 0 && static_cast<std::size_t>(count) == in.size();
}

void spi_bridge_configure(int fd)
{
    const std::uint8_t message[] = {kControl, kConfigureSpi};
    spi_bridge_send(fd, message);
}

void spi_bridge_reboot(int fd)
{
    const std::uint8_t message[] = {kControl, kReboot};
    spi_bridge_send(fd, message);
}

bool spi_bridge_wait(int fd)
{
    const std::uint8_t command[] = {kStatus};
    std::array<std::uint8_t, 2> status{};
    // Each round is a fresh C4 write followed by a 2-byte read. The loop returns at the first
    // clear busy bit, or fails after kBridgePollLimit rounds.
    for (int poll = 0; poll < kBridgePollLimit; ++poll)
    {
        spi_bridge_send(fd, command);
        spi_bridge_receive(fd, status);
        if ((status[0] & kBusyBit) == 0)
        {
            return true;
        }
    }
    std::printf(" I2C bridge still busy after %d polls\n", kBridgePollLimit);
    return false;
}

void spi_bridge_fetch(int fd)
{
    const std::uint8_t command[] = {kFetch};
    spi_bridge_send(fd, command);
}

std::array<std::uint8_t, 5> spi_bridge_identify(int fd)
{
    const std::uint8_t command[] = {kIdentify};
    spi_bridge_send(fd, command);
    std::array<std::uint8_t, 5> id{};
    spi_bridge_receive(fd, id);
    return id;
}

void spi_flash_write_enable(int fd)
{
    const std::uint8_t message[] = {kSpiTransfer, kWriteEnable, 0x00};
    spi_bridge_send(fd, message);
}

// For example, 0x1000 gives C2 20 00 10 00 00. The first zero is the address's low byte and the
// second is the closing byte.
void spi_flash_sector_erase(int fd, std::uint32_t address)
{
    const std::uint8_t message[] = {kSpiTransfer,
                                    kSectorErase,
                                    addressByte(address, 16),
                                    addressByte(address, 8),
                                    0x00,
                                    0x00};
    spi_bridge_send(fd, message);
}

PageMessage spi_flash_page_message(std::uint32_t address,
                                   std::span<const std::uint8_t> data)
{
    // The message is value-initialised, so page bytes past `data` and the closing byte stay 0. For
    // example, the last page of a 5000-byte image gets 136 data bytes and 120 zeros.
    PageMessage message{};
    message[0] = kSpiTransfer;
    message[1] = kPageProgram;
    message[2] = addressByte(address, 16);
    message[3] = addressByte(address, 8);
    message[4] = 0x00;
    std::copy_n(data.begin(), std::min(data.size(), kPageSize),
                message.begin() + 5);
    return message;
}

void spi_flash_page_program(int fd, const PageMessage& message)
{
    // Only 262 of the buffer's 263 bytes are sent: 5 header bytes, 256 data bytes and one closing
    // zero.
    spi_bridge_send(fd, std::span(message).first(kPageMessageLength));
}

bool spi_flash_wait_write_done(int fd)
{
    // The bridge must finish the program or erase transfer sent before this call before the status
    // rounds start.
    if (!spi_bridge_wait(fd))
    {
        return false;
    }
    spi_bridge_fetch(fd);
    const std::uint8_t readStatus[] = {kSpiTransfer, kReadStatus, 0, 0, 0, 0};
    std::array<std::uint8_t, 4> answer{};
    for (int round = 0; round < kWritePollLimit; ++round)
    {
        spi_bridge_send(fd, readStatus);
        if (!spi_bridge_wait(fd))
        {
            return false;
        }
        spi_bridge_fetch(fd);
        spi_bridge_receive(fd, answer);
        // answer[0] came in while the opcode was clocked out. answer[1] is the status register,
        // and its bit 0 means a write is still in progress.
        if ((answer[1] & kBusyBit) == 0)
        {
            return true;
        }
    }
    std::printf(" SPI flash still writing after %d status reads\n",
                kWritePollLimit);
    return false;
}

PageRead spi_flash_read_page(int fd, std::uint32_t address,
                             std::span<std::uint8_t, kPageSize> page)
{
    // The size is 2 + 3 + 256 + 1 = 262 bytes. The zero bytes after the address clock the page out
    // of the flash.
    std::vector<std::uint8_t> message(2 + 3 + kPageSize + 1, 0x00);
    message[0] = kSpiTransfer;
    message[1] = kRead;
    message[2] = addressByte(address, 16);
    message[3] = addressByte(address, 8);
    spi_bridge_send(fd, message);
    if (!spi_bridge_wait(fd))
    {
        return PageRead::bridgeBusy;
    }
    spi_bridge_fetch(fd);
    std::vector<std::uint8_t> data(kReadHeader + kPageSize);
    const bool whole = spi_bridge_receive(fd, data);
    // Skips the four bytes that came in during the opcode and address. On a short read the page
    // still gets whatever arrived, with FF where nothing came.
    std::copy(data.begin() + kReadHeader, data.end(), page.begin());
    return whole ? PageRead::read : PageRead::shortRead;
}

bool spi_flash_identify(int fd, std::array<std::uint8_t, 4>& id)
{
    const std::uint8_t message[] = {kSpiTransfer, kReadId, 0, 0, 0, 0};
    spi_bridge_send(fd, message);
    if (!spi_bridge_wait(fd))
    {
        return false;
    }
    spi_bridge_fetch(fd);
    spi_bridge_receive(fd, id);
    return true;
}

} // namespace spicfgload
