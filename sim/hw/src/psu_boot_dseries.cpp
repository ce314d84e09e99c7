/*
 * Implements the D-series bootloader protocol on top of PsuBootloader. messageLength fixes how
 * long each command's message is. onMessage uses D6 to switch between bootloader and main program
 * and D7 to pass data blocks to takeBlock. answer reports the mode, the upload status and the
 * running version bytes.
 */
#include "psu_boot_dseries.hpp"

#include <cerrno>

namespace hwsim
{

namespace
{

constexpr std::uint8_t kUploadMode = 0xD6;
constexpr std::uint8_t kData = 0xD7;
constexpr std::uint8_t kUploadStatus = 0xD8;
constexpr std::uint8_t kRevision = 0x9B;

} // namespace

PsuBootD::PsuBootD(std::uint16_t address) : PsuBootloader(address)
{
    setVersion({7, 0, 0, 1, 0, 1, 0, 0});
}

void PsuBootD::configure(const nlohmann::json& patch)
{
    PsuBootloader::configure(patch);
    if (patch.contains("version"))
    {
        Bytes version;
        for (const auto& byte : patch.at("version"))
        {
            version.push_back(
                static_cast<std::uint8_t>(jsonNumber(byte, 0xFF, "version")));
        }
        setVersion(version);
    }
}

// D6 is the command, its value and one more byte, so 3 bytes; D7 adds the count byte and the
// block, so 3 + kBlockBytes. Other commands get length 0.
std::size_t PsuBootD::messageLength(std::uint8_t command) const
{
    switch (command)
    {
        case kUploadMode:
            return 3;
        case kData:
            return 3 + kBlockBytes;
        default:
            return 0;
    }
}

Status PsuBootD::onMessage(std::span<const std::uint8_t> message)
{
    if (message[0] == kUploadMode)
    {
        // Only values 1 and 0 switch modes; any other value fails with EIO.
        if (message[1] == 1)
        {
            enterBootloader();
            return 0;
        }
        if (message[1] == 0)
        {
            leaveBootloader();
            return 0;
        }
        return EIO;
    }
    // D7: the byte count 0x20, then the block.
    if (!inBootloader() || message[1] != kBlockBytes)
    {
        return EIO;
    }
    // subspan(2) skips the command and count bytes, so takeBlock gets the data starting at the
    // block.
    return takeBlock(message.subspan(2));
}

std::optional<Bytes> PsuBootD::answer(std::uint8_t command) const
{
    switch (command)
    {
        case kUploadMode:
            return Bytes{static_cast<std::uint8_t>(inBootloader() ? 1 : 0), 0};
        case kUploadStatus:
            // Bit 0 is set only while in the bootloader with a taken image; the second byte is
            // always 0.
            return Bytes{
                static_cast<std::uint8_t>(inBootloader() && imageTaken()), 0};
        case kRevision:
            return runningVersion();
        default:
            return std::nullopt;
    }
}

} // namespace hwsim
