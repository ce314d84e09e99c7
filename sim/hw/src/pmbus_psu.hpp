// A PMBus power supply ("pmbus_psu").
//
// The PSU computes its readings (input and output voltage, current and
// power, temperatures, fan) from its state: input present or lost, and the
// output load. Its status registers follow the input (STATUS_WORD,
// STATUS_INPUT, input type at 0x80). Inventory texts, ratings, the
// redundancy register and the black-box registers come from a maker
// preset (pmbus_presets.cpp) and may be overridden register by register.
//
// Registers are bytes, words (low byte first), SMBus blocks (count then
// data) or raw byte strings (no count: the black-box block 0xDC and the
// snapshot registers 0xE5/0xE6, read with plain I2C). A read streams the
// register at the pointer and then 0xFF; reads of a register the PSU does
// not have fail (EIO), as do writes to anything but the redundancy
// register and registers marked writable.
//
// JSON keys besides the common ones (README.md):
//   "preset": maker/model preset name (required on creation),
//   "input": true | false (AC input present),
//   "load": output power in watts,
//   "regs": register overrides, as for "regmap" plus {"raw": [bytes]};
//           null removes an override.
#pragma once

#include "device.hpp"
#include "pmbus_presets.hpp"

#include <map>

namespace hwsim
{

class PmbusPsu : public Device
{
public:
    using Device::Device;

    void configure(const nlohmann::json& patch) override;

protected:
    Status onWrite(std::span<const std::uint8_t> data) override;
    Status onRead(std::size_t count, Bytes& out) override;

    // Kinds built on the PSU (bootloader models) read its registers.
    enum class Shape
    {
        Byte,
        Word,
        Block,
        Raw,
    };
    struct Register
    {
        Shape shape = Shape::Byte;
        Bytes value;
    };

    // The register as the PSU would answer now; nullopt when it has none.
    std::optional<Register> lookup(std::uint8_t reg) const;

private:
    std::optional<Register> computed(std::uint8_t reg) const;
    std::uint16_t statusWord() const;
    Bytes blackBoxBlock() const;

    const PsuPreset* preset_ = nullptr;
    bool input_ = true;
    double load_ = 0.0;
    std::uint8_t redundancy_ = 0;
    std::map<std::uint8_t, Register> overrides_;
    std::uint8_t pointer_ = 0;
};

// PMBus LINEAR11 word of a value (mantissa of 11 bits, exponent chosen for
// the best precision).
std::uint16_t linear11(double value);
// LINEAR16 mantissa of a value with the exponent of VOUT_MODE.
std::uint16_t linear16(double value, std::uint8_t voutMode);

} // namespace hwsim
