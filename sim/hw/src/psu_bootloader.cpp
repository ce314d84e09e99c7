/*
 * Shared core of the bootloader PSU kinds: it sorts every write into a query, a plain PMBus write
 * or a PEC-checked bootloader message, and hands the kind-specific parts to messageLength(),
 * onMessage() and answer(). A one-byte write remembers the command so the following read is
 * answered either by answer() or by the PMBus registers. Data blocks pile up in image_ through
 * takeBlock(), imageTaken() checks the whole image against the model text, and leaveBootloader()
 * copies the new version out of a taken image before clearing it.
 */
#include "psu_bootloader.hpp"

#include "pec.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hwsim
{

namespace
{

constexpr std::size_t kModelBytes = 16;
constexpr std::size_t kTagOffset = 21;
constexpr std::size_t kTagBytes = 11;

// Two bytes, low byte first: bytes 03 00 give 3.
unsigned littleEndian16(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8);
}

} // namespace

void PsuBootloader::configure(const nlohmann::json& patch)
{
    // The base keys apply first; "bootloader": true enters the bootloader with an empty image,
    // while false does not leave it.
    PmbusPsu::configure(patch);
    if (patch.contains("bootloader") && patch.at("bootloader").get<bool>())
    {
        enterBootloader();
    }
    if (patch.contains("failAtBlock"))
    {
        failAtBlock_ = patch.at("failAtBlock").get<long>();
    }
}

void PsuBootloader::setVersion(Bytes version)
{
    // Pads with zeros or truncates to exactly 8 bytes, so version_ always has kVersionBytes bytes.
    version.resize(kVersionBytes, 0);
    version_ = std::move(version);
}

std::optional<Bytes> PsuBootloader::runningVersion() const
{
    if (inBootloader())
    {
        return std::nullopt;
    }
    return version_;
}

Status PsuBootloader::onWrite(std::span<const std::uint8_t> data)
{
    if (data.empty())
    {
        return 0;
    }
    const std::size_t length = messageLength(data[0]);
    // When answer() has something, the next read takes that answer. In the bootloader any other
    // query gets EIO. In the main program the byte goes on to the PMBus registers as their
    // pointer.
    if (data.size() == 1)
    {
        // A query (or a PMBus register pointer).
        query_ = data[0];
        queryOwned_ = answer(data[0]).has_value();
        if (queryOwned_ || inBootloader())
        {
            return queryOwned_ ? 0 : EIO;
        }
        return PmbusPsu::onWrite(data);
    }
    // A longer write ends any pending query, so the next read goes to the PMBus registers or fails
    // in the bootloader.
    queryOwned_ = false;
    if (length == 0)
    {
        // A command that is not a bootloader write is a PMBus write in the main program and is
        // refused in the bootloader.
        return inBootloader() ? EIO : PmbusPsu::onWrite(data);
    }
    if (data.size() != length)
    {
        return EIO;
    }
    // The PEC covers the write address byte (7-bit address shifted left, R/W bit 0) and the
    // message without its last byte; address 58h gives B0h.
    Bytes frame{static_cast<std::uint8_t>(address() << 1)};
    frame.insert(frame.end(), data.begin(), data.end() - 1);
    if (pecOf(frame) != data.back())
    {
        return EIO;
    }
    return onMessage(data.first(data.size() - 1));
}

Status PsuBootloader::onRead(std::size_t count, Bytes& out)
{
    // The answer is rebuilt at read time, and out gets all of it whatever `count` asks for.
    if (queryOwned_)
    {
        const auto bytes = answer(query_);
        if (!bytes)
        {
            return EIO;
        }
        out = *bytes;
        return 0;
    }
    if (inBootloader())
    {
        return EIO;
    }
    return PmbusPsu::onRead(count, out);
}

void PsuBootloader::enterBootloader()
{
    bootloader_ = true;
    restartImage();
}

void PsuBootloader::leaveBootloader()
{
    // Only a taken image replaces the version (its bytes 32-39); either way the image is then
    // cleared.
    if (bootloader_ && imageTaken())
    {
        setVersion(Bytes(image_.begin() + kVersionOffset,
                         image_.begin() + kVersionOffset + kVersionBytes));
    }
    bootloader_ = false;
    restartImage();
}

void PsuBootloader::restartImage()
{
    image_.clear();
    blocksSeen_ = 0;
}

Status PsuBootloader::takeBlock(std::span<const std::uint8_t> block)
{
    // A refused block is not counted, so resending it is refused again until the image restarts.
    if (failAtBlock_ >= 0 &&
        blocksSeen_ == static_cast<std::size_t>(failAtBlock_))
    {
        return EIO;
    }
    ++blocksSeen_;
    image_.insert(image_.end(), block.begin(), block.end());
    return 0;
}

bool PsuBootloader::imageTaken() const
{
    // Under two blocks (64 bytes) the image has no room for the version at 32-39, so it is never
    // taken.
    if (image_.size() < 2 * kBlockBytes)
    {
        return false;
    }
    // Bytes 03 00 require exactly 3 * 32 = 96 bytes.
    if (littleEndian16(image_, 0) * kBlockBytes != image_.size())
    {
        return false;
    }
    // The sum runs from offset 4 and only its low 16 bits are compared.
    unsigned sum = 0;
    for (std::size_t i = 4; i < image_.size(); ++i)
    {
        sum += image_[i];
    }
    if ((sum & 0xFFFF) != littleEndian16(image_, 2))
    {
        return false;
    }
    // The tag ends at its first zero byte or after 11 bytes; a zero at offset 21 gives an empty
    // tag, which is never taken.
    const auto* tagStart = image_.data() + kTagOffset;
    const std::string tag(
        reinterpret_cast<const char*>(tagStart),
        strnlen(reinterpret_cast<const char*>(tagStart), kTagBytes));
    // The tag may match anywhere in the padded model text: the tag "1200" is found in "XY-1200"
    // followed by blanks.
    const Bytes model = modelText();
    return !tag.empty() && std::string(model.begin(), model.end()).find(tag) !=
                               std::string::npos;
}

Bytes PsuBootloader::modelText() const
{
    // A missing 9A register gives 16 blanks; a longer model text is cut to 16 bytes.
    const auto reg = lookup(0x9A);
    Bytes text = reg ? reg->value : Bytes{};
    text.resize(kModelBytes, ' ');
    return text;
}

} // namespace hwsim
