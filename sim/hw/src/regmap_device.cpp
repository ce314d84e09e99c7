/*
 * Generic register-map device: configure() builds a map of byte, word and block registers from
 * JSON, and the SMBus write and read paths move through that map starting at pointer_. A write
 * sets pointer_ and stores data from there. A read streams from pointer_ and leaves it after the
 * last byte register it read, so consecutive reads continue. Reads of a missing register, and
 * writes to one, follow the "undefined" mode: EIO ("nack") or 0xFF and auto-created registers
 * ("ff").
 */
#include "regmap_device.hpp"

#include <cerrno>
#include <stdexcept>

namespace hwsim
{

void RegmapDevice::configure(const nlohmann::json& patch)
{
    // The base keys are applied before these checks, so a bad "undefined" value throws after they
    // have taken effect.
    Device::configure(patch);
    if (patch.contains("undefined"))
    {
        const auto mode = patch.at("undefined").get<std::string>();
        if (mode != "nack" && mode != "ff")
        {
            throw std::runtime_error("bad undefined mode: " + mode);
        }
        // Only "nack" or "ff" get here; "ff" lets reads of missing registers give 0xFF and writes
        // create them.
        undefinedReadsFF_ = mode == "ff";
    }
    if (patch.contains("regs"))
    {
        for (const auto& [key, value] : patch.at("regs").items())
        {
            // Each entry commits its own register, so if a later entry throws, the earlier ones
            // stay applied.
            configureRegister(
                static_cast<std::uint8_t>(jsonNumber(key, 0xFF, "register")),
                value);
        }
    }
}

void RegmapDevice::configureRegister(std::uint8_t reg,
                                     const nlohmann::json& value)
{
    if (value.is_null())
    {
        registers_.erase(reg);
        return;
    }
    // Built aside: a malformed value leaves the register as it was.
    const auto existing = registers_.find(reg);
    // A new register starts as a byte register holding 0; an existing one keeps its shape, value
    // and readonly flag unless the value changes them.
    Register next = existing != registers_.end() ? existing->second
                                                 : Register{Shape::Byte, {0}};
    // A bare number such as 0x12 makes a byte register and keeps the readonly flag.
    if (!value.is_object())
    {
        next = Register{
            Shape::Byte,
            {static_cast<std::uint8_t>(jsonNumber(value, 0xFF, "byte value"))},
            next.readonly};
    }
    else if (value.contains("byte"))
    {
        next.shape = Shape::Byte;
        next.value = {static_cast<std::uint8_t>(
            jsonNumber(value.at("byte"), 0xFF, "byte value"))};
    }
    else if (value.contains("word"))
    {
        const auto word = jsonNumber(value.at("word"), 0xFFFF, "word value");
        next.shape = Shape::Word;
        // Stored low byte first: 0x1234 becomes {0x34, 0x12}.
        next.value = {static_cast<std::uint8_t>(word & 0xFF),
                      static_cast<std::uint8_t>(word >> 8)};
    }
    else if (value.contains("block"))
    {
        const auto& block = value.at("block");
        next.shape = Shape::Block;
        next.value.clear();
        if (block.is_string())
        {
            const auto text = block.get<std::string>();
            // A string block stores the text's bytes with no terminator.
            next.value.assign(text.begin(), text.end());
        }
        else
        {
            for (const auto& byte : block)
            {
                next.value.push_back(static_cast<std::uint8_t>(
                    jsonNumber(byte, 0xFF, "block byte")));
            }
        }
        // The check comes before `next` is stored, so an over-long block leaves the register as it
        // was.
        if (next.value.size() > 255)
        {
            throw std::runtime_error("block longer than 255 bytes");
        }
    }
    else if (!value.contains("readonly"))
    {
        throw std::runtime_error("register without byte, word or block: " +
                                 value.dump());
    }
    if (value.is_object() && value.contains("readonly"))
    {
        next.readonly = value.at("readonly").get<bool>();
    }
    registers_[reg] = next;
}

Status RegmapDevice::onWrite(std::span<const std::uint8_t> data)
{
    if (data.empty())
    {
        return 0;
    }
    // A one-byte write only moves the pointer; the loop below does not run.
    pointer_ = data[0];
    auto rest = data.subspan(1);
    std::uint8_t reg = pointer_;
    while (!rest.empty())
    {
        auto found = registers_.find(reg);
        if (found == registers_.end())
        {
            if (!undefinedReadsFF_)
            {
                return EIO;
            }
            // In "ff" mode a write to a missing register creates a byte register there.
            found = registers_.emplace(reg, Register{}).first;
        }
        Register& target = found->second;
        if (target.readonly)
        {
            return EIO;
        }
        // Byte registers take one byte each and move on to the next register; a word or block
        // register takes the rest of the write and ends it.
        switch (target.shape)
        {
            case Shape::Byte:
                target.value = {rest[0]};
                rest = rest.subspan(1);
                ++reg;
                break;
            // A single data byte changes only the low byte of a word.
            case Shape::Word:
                target.value[0] = rest[0];
                if (rest.size() > 1)
                {
                    target.value[1] = rest[1];
                }
                return 0;
            case Shape::Block:
            {
                // The count byte is capped by the bytes actually sent: count 5 with 3 data bytes
                // stores 3.
                const std::size_t count =
                    std::min<std::size_t>(rest[0], rest.size() - 1);
                target.value.assign(rest.begin() + 1,
                                    rest.begin() + 1 +
                                        static_cast<std::ptrdiff_t>(count));
                return 0;
            }
        }
    }
    return 0;
}

Status RegmapDevice::onRead(std::size_t count, Bytes& out)
{
    std::uint8_t reg = pointer_;
    while (out.size() < count)
    {
        const auto found = registers_.find(reg);
        if (found == registers_.end())
        {
            // Only a missing first register gives EIO; later gaps read as 0xFF even in "nack"
            // mode.
            if (out.empty() && !undefinedReadsFF_)
            {
                return EIO;
            }
            out.push_back(0xFF);
            // The 8-bit register number wraps from 0xFF to 0x00.
            ++reg;
            continue;
        }
        const Register& source = found->second;
        if (source.shape == Shape::Byte)
        {
            out.push_back(source.value[0]);
            ++reg;
            continue;
        }
        // A block sends its count byte before the data; a word sends its two stored bytes.
        if (source.shape == Shape::Block)
        {
            out.push_back(static_cast<std::uint8_t>(source.value.size()));
        }
        out.insert(out.end(), source.value.begin(), source.value.end());
        // The read stops after a word or block, and the pointer stays on that register.
        break;
    }
    // After byte registers 0x10 and 0x11 are read, the pointer is 0x12 for the next read.
    pointer_ = reg;
    return 0;
}

} // namespace hwsim
