// A voltage regulator controller of the XDPE152xx family ("xdpe152xx"):
// the PMBus commands that program its configuration into one-time-
// programmable memory (OTP).
//
// Commands (PMBus, no PEC needed):
//   00h PAGE            byte, 0 or 1
//   03h CLEAR_FAULTS    send byte (or a plain one-byte write): clears
//                       STATUS_CML
//   7Eh STATUS_CML      byte; bit 0 "memory or logic fault" reports a
//                       firmware command that failed, bit 7 an unknown one
//   CEh register pointer        block of 4: a 32-bit address, LSB first
//   DEh MFR_REG_WRITE           block of 4: one word at the pointer, which
//                               then moves on by 4; only the scratchpad
//                               (2005E000h, 1 KiB) takes writes
//   FDh MFR_FW_COMMAND_DATA     block of 4: the argument of the next
//                               firmware command, or the answer of the last
//   FEh MFR_FW_COMMAND          byte: runs a firmware command
//
// Firmware commands:
//   0Eh  reload the registers from OTP
//   10h  free bytes of the partition in argument byte 3 (answer: bytes 0-1)
//   12h  invalidate the stored sections of the code in argument byte 0 (XV
//        code in byte 1) and make it the section the next store writes
//   11h  store the first n scratchpad bytes (n: argument bytes 0-1) as that
//        section, in the first partition with room
//   2Dh  CRC-32 of the section of code (byte 0) and XV code (byte 1) (0
//        when none is stored), or for an argument of four zero bytes of the
//        whole configuration: the valid sections by ascending code, each
//        its latest store
// A command with another XV code than the controller's, a store without a
// section invalidated before it, of 0 or more than 1 KiB, or without room
// sets STATUS_CML bit 0 and changes nothing.
//
// JSON keys besides the common ones (README.md):
//   "xv": the controller's XV code (default 0),
//   "partitions": free bytes of OTP partitions 0, 1 and 2 (default 8192
//                 each),
//   "failStore": {"<code>": n}: the next n stores of that section fail
//                (STATUS_CML bit 0), 0 clears,
//   "refuse": {"<command>": n}: the next n transfers of that PMBus command
//             are refused on the bus (EIO), 0 clears,
//   "file": a JSON file that holds the OTP's sections ({"sections":
//           [{"code", "xv", "valid", "bytes": [...]}...]} in the order
//           stored): loaded at configuration when it exists, rewritten on
//           every invalidation and store, so a test reads what the
//           controller holds after the process under test ended.
#pragma once

#include "device.hpp"

#include <array>
#include <map>
#include <optional>

namespace hwsim
{

class VrController : public Device
{
public:
    using Device::Device;

    void configure(const nlohmann::json& patch) override;

protected:
    Status onWrite(std::span<const std::uint8_t> data) override;
    Status onRead(std::size_t count, Bytes& out) override;

private:
    struct Section
    {
        std::uint8_t code = 0;
        std::uint8_t xv = 0;
        Bytes bytes;
        bool valid = true;
    };

    // True when a refusal of `command` is pending (and uses it up).
    bool refused(std::uint8_t command);
    Status blockWrite(std::span<const std::uint8_t> data);
    void runCommand(std::uint8_t command);
    bool store();
    // The latest valid store of a section; nullptr when there is none.
    const Section* latest(std::uint8_t code) const;
    std::uint32_t configurationCrc() const;
    void answer(std::uint32_t value);
    void loadOtp();
    void keepOtp() const;

    std::uint8_t xv_ = 0;
    std::array<std::uint32_t, 3> partitions_{8192, 8192, 8192};
    std::map<std::uint8_t, int> failStore_;
    std::map<std::uint8_t, int> refuse_;

    std::uint8_t pointer_ = 0; // the command a read answers
    std::uint8_t page_ = 0;
    std::uint8_t statusCml_ = 0;
    std::uint32_t address_ = 0; // the register pointer
    std::array<std::uint8_t, 4> data_{};
    Bytes scratchpad_ = Bytes(1024);
    std::optional<std::uint8_t> invalidated_;
    std::vector<Section> otp_;
    std::string file_; // where the OTP is kept; empty: nowhere
};

} // namespace hwsim
