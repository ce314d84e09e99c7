// Test-side helper for the simulated hardware: writes the description the
// preload library loads, changes device state while processes run (through
// the control journal) and reads the transaction log.
//
//   hwsim::Control hw(tempDir);
//   hw.addDevice(3, {{"addr", "0x58"},
//                    {"regs", {{"0x88", hwsim::word(0x1234)}}}});
//   hw.writeDescription();
//   Process daemon({...}, hw.env());
//   hw.setPresent(3, 0x58, false);     // seen at the next request
//   auto log = hw.transactions();
#pragma once

#include "hwsim/transaction.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hwsim
{

// The built preload library.
std::string libraryPath();
// The LD_PRELOAD value that puts the simulator in front of a program: the
// library, after the ASan runtime in a sanitizer build.
std::string preload();

// Register values of a "regmap" device.
nlohmann::json byte(std::uint8_t value, bool readonly = false);
nlohmann::json word(std::uint16_t value, bool readonly = false);
nlohmann::json block(const std::vector<std::uint8_t>& data,
                     bool readonly = false);
nlohmann::json block(const std::string& text, bool readonly = false);

class Control
{
public:
    // The files live in `directory`: hwsim.json (description),
    // hwsim.json.ctl (control journal), hwsim.log (transaction log).
    explicit Control(const std::string& directory);

    // --- Description, written before the process under test starts.
    void addBus(int bus);
    // `device` holds "addr", optionally "kind" (default "regmap") and the
    // kind's keys.
    void addDevice(int bus, const nlohmann::json& device);
    void writeDescription() const;
    nlohmann::json& description()
    {
        return description_;
    }

    const std::string& descriptionPath() const
    {
        return descriptionPath_;
    }
    const std::string& controlPath() const
    {
        return controlPath_;
    }
    const std::string& logPath() const
    {
        return logPath_;
    }
    // LD_PRELOAD, TARNEL_HWSIM, TARNEL_HWSIM_CONTROL and TARNEL_HWSIM_LOG
    // for a process under test: its journal is this one, whatever the test
    // inherited.
    std::map<std::string, std::string> env() const;

    // --- Runtime changes: appended to the journal, applied by every
    // simulating process at its next request on a bus.
    // `patch` takes the same keys as a device description.
    void patch(int bus, std::uint16_t addr, const nlohmann::json& patch) const;
    void setPresent(int bus, std::uint16_t addr, bool present) const;
    void setRegister(int bus, std::uint16_t addr, std::uint8_t reg,
                     const nlohmann::json& value) const;
    // Fails the next `count` transactions (0: all until cleared with
    // "none") with "nack", "io", "timeout", "busy" or "badpec".
    void fail(int bus, std::uint16_t addr, const std::string& error,
              int count = 0) const;
    // Appends one raw journal line (a JSON object).
    void appendControl(const nlohmann::json& line) const;

    // --- Transaction log.
    std::vector<Transaction> transactions() const;
    // Transactions with the op (e.g. "smbus_word_data", "rdwr").
    std::vector<Transaction> transactions(const std::string& op) const;
    void clearLog() const;

private:
    std::string descriptionPath_;
    std::string controlPath_;
    std::string logPath_;
    nlohmann::json description_;
};

} // namespace hwsim
