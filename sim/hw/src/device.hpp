// A simulated I2C/SMBus slave.
//
// A device sees the bus the way real hardware does: write messages (the
// bytes after the address byte; the first one is the command or register
// pointer) and read messages (a stream of bytes it sends back). The bus
// adapter (bus_ops.cpp) maps every SMBus transaction onto such messages,
// as the kernel's SMBus emulation does, and handles the PEC byte of reads.
//
// The base class keeps what every kind of device shares: presence, a
// kernel driver claim (I2C_SLAVE refused), the PEC mode and injected
// faults. A kind derives from it, overrides onWrite()/onRead() (and
// configure() for its own JSON keys) and is listed in kinds.cpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

namespace hwsim
{

using Bytes = std::vector<std::uint8_t>;

// Result of a bus operation: 0, or a positive errno value.
using Status = int;

// How the device takes part in packet error checking.
enum class PecMode
{
    Supported, // checks a PEC byte when one comes, sends a correct one
    Required,  // refuses writes without a (correct) PEC byte
    None,      // neither checks nor sends one (a PEC read then fails)
};

class Device
{
public:
    explicit Device(std::uint16_t address) : address_(address)
    {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::uint16_t address() const
    {
        return address_;
    }
    bool present() const
    {
        return present_;
    }
    // A kernel driver owns the address: I2C_SLAVE fails, I2C_SLAVE_FORCE
    // works.
    bool driverBound() const
    {
        return driverBound_;
    }

    // Applies the device's description, or a later patch of it. Throws
    // std::runtime_error on a malformed value. Kinds call the base first.
    virtual void configure(const nlohmann::json& patch);

    // The address phase of a transaction: ENXIO when the device is absent,
    // or the injected fault. Called once per transaction.
    Status begin();

    // A write message of an SMBus transaction; with `withPec` its last byte
    // is the PEC the adapter appended.
    Status receiveSmbus(std::span<const std::uint8_t> bytes, bool withPec);
    // A write message of a plain I2C transfer. A device that requires PEC
    // takes its last byte as the PEC.
    Status receiveRaw(std::span<const std::uint8_t> bytes);
    // A read message of `count` bytes.
    Status transmit(std::size_t count, Bytes& out);
    // The PEC byte the device sends after the read `frame` (every byte of
    // the transaction, address bytes included).
    std::uint8_t replyPec(std::span<const std::uint8_t> frame) const;
    // An SMBus quick command.
    virtual Status quick(bool read);

protected:
    // The bytes of a write message, PEC removed; data[0] is the command.
    virtual Status onWrite(std::span<const std::uint8_t> data) = 0;
    // Fills `out` with up to `count` bytes (the base pads with 0xFF).
    virtual Status onRead(std::size_t count, Bytes& out) = 0;

private:
    Status checkedWrite(std::span<const std::uint8_t> bytes, bool withPec);

    std::uint16_t address_;
    bool present_ = true;
    bool driverBound_ = false;
    PecMode pecMode_ = PecMode::Supported;
    // Injected fault: errno value (0: none, EBADMSG: corrupt read PEC)
    // and the transactions left (-1: until cleared).
    int faultError_ = 0;
    int faultLeft_ = 0;
    bool corruptPec_ = false;
};

// Number parsing shared by the JSON readers: integers or "0x.." / decimal
// strings. Throws std::runtime_error naming `what` when out of range.
unsigned long jsonNumber(const nlohmann::json& value, unsigned long max,
                         const char* what);

} // namespace hwsim
