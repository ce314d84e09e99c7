/*
 * Simulates a PMBus power supply through a register pointer, with register values built from a
 * maker preset and the supply's current state. configure picks the preset, sets input presence and
 * load, and stores per-register overrides; it must have set a preset before any read or write,
 * since computed and onWrite dereference preset_. A write stores its first byte as the pointer,
 * and a second byte can change the redundancy byte or a byte-shaped override. A read calls lookup
 * on the pointer, which tries overrides first and then computed. Computed readings are LINEAR11
 * words, except VOUT values, which can be LINEAR16 with the exponent of kVoutMode.
 */
#include "pmbus_psu.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace hwsim
{

namespace
{

// Both the 0x20 answer and every linear16 call use this mode, so a host decodes output voltages
// with the exponent it reads back; 12 V becomes 12 × 2^9 = 6144 (0x1800).
constexpr std::uint8_t kVoutMode = 0x17; // LINEAR16, exponent -9
constexpr std::size_t kBlackBoxBytes = 238;

// STATUS_WORD bits raised by a lost input.
constexpr std::uint16_t kStatusVout = 0x8000;
constexpr std::uint16_t kStatusInput = 0x2000;
constexpr std::uint16_t kStatusPowerGoodN = 0x0800;
constexpr std::uint16_t kStatusOff = 0x0040;
constexpr std::uint16_t kStatusVinUv = 0x0008;

// Maps the preset's family to its register address; None maps to 0, which both callers exclude, so
// register 0 never acts as a redundancy register.
std::uint8_t redundancyRegisterOf(RedundancyRegister family)
{
    switch (family)
    {
        case RedundancyRegister::D0:
            return 0xD0;
        case RedundancyRegister::E0:
            return 0xE0;
        case RedundancyRegister::FC:
            return 0xFC;
        case RedundancyRegister::None:
            break;
    }
    return 0;
}

// Copies the characters with no terminator and no count byte; onRead adds the count for Block
// registers.
Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Low byte first; for example 0x1234 becomes {0x34, 0x12}.
Bytes wordBytes(std::uint16_t word)
{
    return {static_cast<std::uint8_t>(word & 0xFF),
            static_cast<std::uint8_t>(word >> 8)};
}

} // namespace

// Tries exponents from -16 upward, so the first exponent whose rounded mantissa fits the signed
// 11-bit range gives the finest step. For 12.0, exponent -7 gives 1536 (too big) and -6 gives 768,
// which packs as (26 << 11) | 0x300 = 0xD300.
std::uint16_t linear11(double value)
{
    for (int exponent = -16; exponent <= 15; ++exponent)
    {
        const double mantissa = std::round(std::ldexp(value, -exponent));
        if (mantissa >= -1024.0 && mantissa <= 1023.0)
        {
            const auto m = static_cast<int>(mantissa);
            return static_cast<std::uint16_t>(
                ((static_cast<unsigned>(exponent) & 0x1F) << 11) |
                (static_cast<unsigned>(m) & 0x7FF));
        }
    }
    return 0x7BFF; // the largest value LINEAR11 holds
}

// The low five bits of the mode are a signed exponent: 0x17 is 23, and 23 - 32 = -9. The rounded
// mantissa is clamped and then masked to 16 bits.
std::uint16_t linear16(double value, std::uint8_t voutMode)
{
    int exponent = voutMode & 0x1F;
    if (exponent > 15)
    {
        exponent -= 32;
    }
    const double mantissa = std::round(std::ldexp(value, -exponent));
    return static_cast<std::uint16_t>(
        static_cast<long>(std::clamp(mantissa, -32768.0, 65535.0)) & 0xFFFF);
}

void PmbusPsu::configure(const nlohmann::json& patch)
{
    Device::configure(patch);
    if (patch.contains("preset"))
    {
        const auto name = patch.at("preset").get<std::string>();
        preset_ = findPreset(name);
        if (preset_ == nullptr)
        {
            throw std::runtime_error("unknown PSU preset: " + name);
        }
        // A new preset resets the load to its default; a "load" key in the same patch is applied
        // afterwards and wins.
        load_ = preset_->defaultLoad;
    }
    // preset_ stays set between calls, so only the first patch has to name a preset.
    if (preset_ == nullptr)
    {
        throw std::runtime_error("pmbus_psu needs a \"preset\"");
    }
    if (patch.contains("input"))
    {
        input_ = patch.at("input").get<bool>();
    }
    if (patch.contains("load"))
    {
        load_ = patch.at("load").get<double>();
    }
    if (!patch.contains("regs"))
    {
        return;
    }
    for (const auto& [key, value] : patch.at("regs").items())
    {
        const auto reg =
            static_cast<std::uint8_t>(jsonNumber(key, 0xFF, "register"));
        if (value.is_null())
        {
            overrides_.erase(reg);
            continue;
        }
        Register next;
        // A plain number, or an object with "byte", makes a Byte register. Otherwise "word" is
        // tried, then "raw"/"block", and the first key that matches decides the shape.
        if (!value.is_object() || value.contains("byte"))
        {
            next = {Shape::Byte,
                    {static_cast<std::uint8_t>(
                        jsonNumber(value.is_object() ? value.at("byte") : value,
                                   0xFF, "byte value"))}};
        }
        else if (value.contains("word"))
        {
            next = {Shape::Word,
                    wordBytes(static_cast<std::uint16_t>(
                        jsonNumber(value.at("word"), 0xFFFF, "word value")))};
        }
        else if (value.contains("block") || value.contains("raw"))
        {
            // When both keys are present, raw wins. A string gives its characters, and an array
            // gives one number per byte.
            const bool raw = value.contains("raw");
            const auto& bytes = value.at(raw ? "raw" : "block");
            next.shape = raw ? Shape::Raw : Shape::Block;
            if (bytes.is_string())
            {
                next.value = textBytes(bytes.get<std::string>());
            }
            else
            {
                for (const auto& byte : bytes)
                {
                    next.value.push_back(static_cast<std::uint8_t>(
                        jsonNumber(byte, 0xFF, "block byte")));
                }
            }
            // A Block's count is sent as one byte, so 255 is its limit; Raw sends no count and has
            // no limit.
            if (next.value.size() > 255 && !raw)
            {
                throw std::runtime_error("block longer than 255 bytes");
            }
        }
        else
        {
            throw std::runtime_error("register without byte, word, block or "
                                     "raw: " +
                                     value.dump());
        }
        // Replaces any earlier override at this register outright, shape included. Only
        // Byte-shaped overrides can later be written by onWrite.
        overrides_[reg] = next;
    }
}

// Zero while input is present. Without input, the five bits combine to 0xA848.
std::uint16_t PmbusPsu::statusWord() const
{
    if (input_)
    {
        return 0;
    }
    return kStatusVout | kStatusInput | kStatusPowerGoodN | kStatusOff |
           kStatusVinUv;
}

// The fill depends only on the index and the status high byte, so the block changes only with the
// input state. Without input, byte 2 is 14 + 0xA8 = 0xB6. Bytes 0 and 1 then carry the status
// word, low byte first.
Bytes PmbusPsu::blackBoxBlock() const
{
    Bytes block(kBlackBoxBytes);
    const std::uint16_t status = statusWord();
    for (std::size_t i = 0; i < block.size(); ++i)
    {
        block[i] = static_cast<std::uint8_t>((i * 7 + (status >> 8)) & 0xFF);
    }
    block[0] = static_cast<std::uint8_t>(status & 0xFF);
    block[1] = static_cast<std::uint8_t>(status >> 8);
    return block;
}

// An override can also supply a register the preset has no answer for.
std::optional<PmbusPsu::Register> PmbusPsu::lookup(std::uint8_t reg) const
{
    if (const auto found = overrides_.find(reg); found != overrides_.end())
    {
        return found->second;
    }
    return computed(reg);
}

std::optional<PmbusPsu::Register> PmbusPsu::computed(std::uint8_t reg) const
{
    const PsuPreset& p = *preset_;
    // Power, current and voltage readings drop to zero while input is lost. With input, a 200 W
    // load at efficiency 0.94 gives pin ≈ 212.8 W, so 0x89 reads about 0.93 A at 230 V and 0x8C
    // reads 200/12 ≈ 16.7 A.
    const double pout = input_ ? load_ : 0.0;
    const double pin = input_ ? load_ / p.efficiency : 0.0;
    const double vin = input_ ? p.vin : 0.0;
    const double vout = input_ ? p.vout : 0.0;
    const auto word = [](double value) {
        return Register{Shape::Word, wordBytes(linear11(value))};
    };
    const auto byte = [](unsigned value) {
        return Register{Shape::Byte, {static_cast<std::uint8_t>(value)}};
    };
    const auto block = [](const std::string& text) {
        return Register{Shape::Block, textBytes(text)};
    };
    const PsuRatings& r = p.ratings;
    switch (reg)
    {
        case 0x20:
            return byte(kVoutMode);
        case 0x79:
            return Register{Shape::Word, wordBytes(statusWord())};
        case 0x7A:
            return byte(input_ ? 0x00 : 0x10); // VOUT under-voltage
        case 0x7C:
            return byte(input_ ? 0x00 : 0x18); // VIN UV fault, off (low in)
        case 0x7B:
        case 0x7D:
        case 0x7E:
        case 0x81:
            // These four status bytes read zero in both input states.
            return byte(0);
        case 0x80:
            return byte(input_ ? p.inputType : 0);
        case 0x88:
            return word(vin);
        case 0x89:
            // The vin > 0 and vout > 0 tests keep the current readings from dividing by zero when
            // input is lost.
            return word(vin > 0 ? pin / vin : 0.0);
        case 0x8A:
            return word(vout);
        case 0x8B:
            return Register{Shape::Word, wordBytes(linear16(vout, kVoutMode))};
        case 0x8C:
            return word(vout > 0 ? pout / vout : 0.0);
        case 0x8D:
            return word(28.0);
        case 0x8E:
            return word(input_ ? 41.5 : 30.0);
        case 0x8F:
            return word(input_ ? 47.0 : 31.0);
        case 0x90:
            return word(input_ ? 9120.0 : 0.0);
        case 0x96:
            return word(pout);
        case 0x97:
            return word(pin);
        case 0x99:
            return block(p.mfrId);
        case 0x9A:
            return block(p.mfrModel);
        case 0x9B:
            // A one-byte revision takes precedence over the text revision.
            if (p.revisionByte)
            {
                return byte(*p.revisionByte);
            }
            return block(p.revision);
        case 0x9C:
            return block(p.location);
        case 0x9D:
            return block(p.date);
        case 0x9E:
            return block(p.serial);
        case 0xA0:
            return word(r.vinMin);
        case 0xA1:
            return word(r.vinMax);
        case 0xA2:
            return word(r.iinMax);
        case 0xA3:
            return word(r.pinMax);
        case 0xA4:
        case 0xA5:
        {
            // The preset picks the encoding: 12 V reads 0x1800 as LINEAR16 and 0xD300 as LINEAR11.
            const double value = reg == 0xA4 ? r.voutMin : r.voutMax;
            return Register{Shape::Word,
                            wordBytes(p.voutRatingsLinear16
                                          ? linear16(value, kVoutMode)
                                          : linear11(value))};
        }
        case 0xA6:
            return word(r.ioutMax);
        case 0xA7:
            return word(r.poutMax);
        case 0xA8:
            return word(r.tambientMax);
        case 0xA9:
            return word(r.tambientMin);
        case 0xB0:
            if (p.userPartNumber)
            {
                return block(*p.userPartNumber);
            }
            // nullopt makes onRead fail with EIO, as for any register this model lacks.
            return std::nullopt;
        case 0xF1:
            if (p.partNumberF1)
            {
                return block(*p.partNumberF1);
            }
            return std::nullopt;
        case 0xD9:
            return block(p.firmware);
        case 0xDC:
            if (p.blackBox)
            {
                // Raw, so onRead sends the 238 bytes without a count byte.
                return Register{Shape::Raw, blackBoxBlock()};
            }
            return std::nullopt;
        case 0xDF:
            if (p.blackBox)
            {
                return byte(1);
            }
            return std::nullopt;
        case 0xE5:
            return Register{Shape::Raw, {0x12, 0x34, 0x56, 0x78}};
        case 0xE6:
            return Register{Shape::Raw,
                            {static_cast<std::uint8_t>(input_ ? 0x01 : 0x00),
                             0x00, 0x9A, 0xBC}};
        default:
            break;
    }
    // Checked only after the switch; none of the D0, E0 or FC addresses is a case above. The value
    // is the last byte written there, 0 until then.
    if (reg != 0 && reg == redundancyRegisterOf(p.redundancy))
    {
        return byte(redundancy_);
    }
    return std::nullopt;
}

Status PmbusPsu::onWrite(std::span<const std::uint8_t> data)
{
    if (data.empty())
    {
        return 0;
    }
    // The pointer persists, so a one-byte write followed by a read selects the register that is
    // read.
    pointer_ = data[0];
    if (data.size() == 1)
    {
        return 0; // the register pointer only (or a send byte)
    }
    // Only data[1] is used; any further bytes in the write are ignored.
    if (pointer_ == redundancyRegisterOf(preset_->redundancy) && pointer_ != 0)
    {
        redundancy_ = data[1];
        return 0;
    }
    const auto found = overrides_.find(pointer_);
    if (found != overrides_.end() && found->second.shape == Shape::Byte)
    {
        // Computed byte registers have no entry here, so they stay read-only unless an override is
        // configured first.
        found->second.value = {data[1]};
        return 0;
    }
    return EIO; // read-only or unknown register
}

Status PmbusPsu::onRead(std::size_t /*count*/, Bytes& out)
{
    const auto reg = lookup(pointer_);
    if (!reg)
    {
        return EIO;
    }
    // Only Block registers get a leading count byte; for example a block {0x10, 0x20} goes out as
    // 0x02 0x10 0x20.
    if (reg->shape == Shape::Block)
    {
        out.push_back(static_cast<std::uint8_t>(reg->value.size()));
    }
    out.insert(out.end(), reg->value.begin(), reg->value.end());
    return 0;
}

} // namespace hwsim
