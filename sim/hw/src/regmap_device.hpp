// The generic register-map device ("regmap").
//
// Registers are byte, word (two bytes, low byte first as SMBus sends it)
// or block (SMBus block: a count byte then the data). A read streams from
// the register pointer: byte registers auto-increment into the next
// register, a word or block register sends its bytes and then 0xFF.
// A write message sets the pointer (first byte) and stores the rest the
// same way. See README.md for the JSON keys.
#pragma once

#include "device.hpp"

#include <map>

namespace hwsim
{

class RegmapDevice : public Device
{
public:
    using Device::Device;

    void configure(const nlohmann::json& patch) override;

protected:
    Status onWrite(std::span<const std::uint8_t> data) override;
    Status onRead(std::size_t count, Bytes& out) override;

    // Kinds built on the register map (command-set models) read and change
    // the registers directly.
    enum class Shape
    {
        Byte,
        Word,
        Block,
    };
    struct Register
    {
        Shape shape = Shape::Byte;
        Bytes value;
        bool readonly = false;
    };

    // Applies one entry of "regs" (null removes the register).
    void configureRegister(std::uint8_t reg, const nlohmann::json& value);

    std::map<std::uint8_t, Register> registers_;
    std::uint8_t pointer_ = 0;

private:
    bool undefinedReadsFF_ = false;
};

} // namespace hwsim
