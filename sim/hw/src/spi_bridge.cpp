/*
 * I2C device in front of an SPI flash, driven by command bytes: C1 configures or reboots the
 * bridge, C2 passes an SPI transfer to the flash, and C3, C4 and C5 load answer_ with the last SPI
 * response, the busy status or the id. Every read returns answer_, so a command that sets it must
 * come first, e.g. C2, then C3, then a read for the SPI response. Until configured, transfers
 * leave the flash alone and answer 0xFF bytes.
 */
#include "spi_bridge.hpp"

#include <algorithm>
#include <cerrno>

namespace hwsim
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

constexpr std::uint8_t kStatusBusy = 0x01;

} // namespace

void SpiBridge::configure(const nlohmann::json& patch)
{
    Device::configure(patch);
    if (patch.contains("id"))
    {
        id_ = jsonBytes<5>(patch.at("id"), "bridge id");
    }
    busy_.configure(patch);
    if (patch.contains("flash"))
    {
        flash_.configure(patch.at("flash"));
    }
}

Status SpiBridge::onWrite(std::span<const std::uint8_t> data)
{
    if (data.empty())
    {
        return 0;
    }
    // The first byte picks the command; unknown commands get EIO.
    switch (data[0])
    {
        case kControl:
            return control(data);
        case kSpiTransfer:
            return spiTransfer(data);
        case kFetch:
            answer_ = lastTransfer_;
            return 0;
        case kStatus:
            // Two status bytes: bit 0 of the first is the busy flag, the second is always 0.
            answer_ = {busy_.poll() ? kStatusBusy : std::uint8_t{0}, 0};
            return 0;
        case kIdentify:
            answer_.assign(id_.begin(), id_.end());
            return 0;
        default:
            return EIO;
    }
}

Status SpiBridge::control(std::span<const std::uint8_t> data)
{
    // A control write is exactly the command byte and one sub-command.
    if (data.size() != 2)
    {
        return EIO;
    }
    if (data[1] == kConfigureSpi)
    {
        spiConfigured_ = true;
        return 0;
    }
    if (data[1] == kReboot)
    {
        // Reboot drops the SPI configuration and clears the busy state, the last response and the
        // pending answer.
        spiConfigured_ = false;
        busy_.clear();
        lastTransfer_.clear();
        answer_.clear();
        return 0;
    }
    return EIO;
}

Status SpiBridge::spiTransfer(std::span<const std::uint8_t> data)
{
    // The command byte, at least one SPI byte and the terminator.
    if (data.size() < 3)
    {
        return EIO;
    }
    // The SPI bytes lie between the command byte and the last byte, whose value is not checked.
    const auto spi = data.subspan(1, data.size() - 2);
    if (spiConfigured_ && flash_.refuses(spi))
    {
        return EIO;
    }
    if (spiConfigured_)
    {
        lastTransfer_ = flash_.transfer(spi);
    }
    else
    {
        // Without configuration the response is one 0xFF per SPI byte.
        lastTransfer_.assign(spi.size(), 0xFF);
    }
    // Each accepted transfer starts the busy period that C4 reports.
    busy_.start();
    return 0;
}

Status SpiBridge::onRead(std::size_t count, Bytes& out)
{
    // Returns at most `count` bytes and fewer when the answer is shorter; the answer stays, so
    // repeated reads return the same bytes.
    out.assign(answer_.begin(),
               answer_.begin() + static_cast<std::ptrdiff_t>(
                                     std::min(count, answer_.size())));
    return 0;
}

} // namespace hwsim
