/*
 * Implements the F-series bootloader protocol, whose entry is gated by an unlock sequence. F0 with
 * the side code moves the state to SideCommand, F3 carrying the model text then moves it to
 * ProductId, and an F1 ISP request enters the bootloader; any mismatch drops the state back to
 * Locked. In the bootloader, F2 passes blocks to takeBlock, F1 reset restarts the image, and F1 PM
 * leaves the bootloader once an image has been taken. Queries report the status in F1, the model
 * in 9A and the running version in D5.
 */
#include "psu_boot_fseries.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hwsim
{

namespace
{

constexpr std::uint8_t kSide = 0xF0;
constexpr std::uint8_t kMode = 0xF1;
constexpr std::uint8_t kData = 0xF2;
constexpr std::uint8_t kProductId = 0xF3;
constexpr std::uint8_t kModel = 0x9A;
constexpr std::uint8_t kVersion = 0xD5;

constexpr std::uint8_t kResetSeq = 0x01;
constexpr std::uint8_t kBootIsp = 0x02;
constexpr std::uint8_t kBootPm = 0x03;

constexpr std::uint8_t kStatBootloader = 0x40;
constexpr std::uint8_t kStatImageTaken = 0x01;

Bytes versionText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

PsuBootF::PsuBootF(std::uint16_t address) : PsuBootloader(address)
{
    setVersion(versionText("1.00"));
}

// The version is text up to kVersionBytes characters; longer text throws before anything is
// changed.
void PsuBootF::configure(const nlohmann::json& patch)
{
    PsuBootloader::configure(patch);
    if (patch.contains("version"))
    {
        const auto text = patch.at("version").get<std::string>();
        if (text.size() > kVersionBytes)
        {
            throw std::runtime_error("version longer than 8 characters: " +
                                     text);
        }
        setVersion(versionText(text));
    }
}

// F0 carries 4 code bytes and F3 carries 17 bytes after the command. F2 is the command plus one
// block.
std::size_t PsuBootF::messageLength(std::uint8_t command) const
{
    switch (command)
    {
        case kSide:
            return 5;
        case kMode:
            return 3;
        case kData:
            return 2 + kBlockBytes;
        case kProductId:
            return 18;
        default:
            return 0;
    }
}

Status PsuBootF::onMessage(std::span<const std::uint8_t> message)
{
    const auto payload = message.subspan(1);
    switch (message[0])
    {
        case kSide:
            // Every F0 restarts the sequence, and a wrong code leaves it Locked.
            unlock_ = std::equal(payload.begin(), payload.end(), kSideCode)
                          ? Unlock::SideCommand
                          : Unlock::Locked;
            return 0;
        case kProductId:
        {
            const Bytes model = modelText();
            // Advances only from SideCommand. Both ranges are compared, so the 17-byte payload
            // matches only a model text of exactly that length.
            unlock_ = unlock_ == Unlock::SideCommand &&
                              std::equal(payload.begin(), payload.end(),
                                         model.begin(), model.end())
                          ? Unlock::ProductId
                          : Unlock::Locked;
            return 0;
        }
        case kData:
            return inBootloader() ? takeBlock(payload) : EIO;
        default:
            break;
    }
    // F1 <mode command>
    switch (payload[0])
    {
        case kBootIsp:
            // Any ISP request relocks, whether or not it entered the bootloader, so each entry
            // needs F0 and F3 again.
            if (unlock_ == Unlock::ProductId && !inBootloader())
            {
                enterBootloader();
            }
            unlock_ = Unlock::Locked;
            return 0;
        case kResetSeq:
            // Outside the bootloader a reset request is accepted (returns 0) and ignored.
            if (inBootloader())
            {
                restartImage();
            }
            return 0;
        case kBootPm:
            // Without a taken image, the device stays in the bootloader and still returns 0, so a
            // host must query F1 to see the result.
            if (inBootloader() && imageTaken())
            {
                leaveBootloader();
            }
            return 0;
        default:
            return EIO;
    }
}

std::optional<Bytes> PsuBootF::answer(std::uint8_t command) const
{
    switch (command)
    {
        case kMode:
        {
            std::uint8_t stat = 0;
            if (inBootloader())
            {
                // Reads 0x41 when in the bootloader with a taken image, 0x40 without one, and 0 in
                // the main program.
                stat = kStatBootloader | (imageTaken() ? kStatImageTaken : 0);
            }
            return Bytes{stat, 0};
        }
        case kModel:
        {
            // Braces make a one-element vector holding 16, which precedes the model text.
            Bytes out{16};
            const Bytes model = modelText();
            out.insert(out.end(), model.begin(), model.end());
            return out;
        }
        case kVersion:
            return runningVersion();
        default:
            return std::nullopt;
    }
}

} // namespace hwsim
