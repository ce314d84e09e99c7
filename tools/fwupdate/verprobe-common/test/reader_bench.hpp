// The bench of the version readers' tests: the tool runs as a process with
// the simulated I2C devices and GPIO chip preloaded, the version store under
// a temporary root and a private system bus (which the firmware state
// library connects to).
#pragma once

#include "store_support.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gpiosim/gpiosim.hpp>
#include <gtest/gtest.h>
#include <hwsim/control.hpp>
#include <memory>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace verprobe_test
{

// This is the bus the simulated I2C devices sit on, and the refusal cases pass it as "3".
constexpr int kBus = 3;
// One chip of 16 lines: the system-wide line numbers are its offsets.
constexpr const char* kChip = "gpiochip0";
constexpr unsigned kChipLines = 16;

class VersionReaderTest : public testbench::BusTest
{
protected:
    // Adds the bus and writes the GPIO chip description under the temporary directory. The gpio
    // control is built from that description.
    explicit VersionReaderTest(std::string program) :
        program_(std::move(program))
    {
        hw.addBus(kBus);
        gpioDescription_ =
            gpiosim::writeDescription(simDir_.path(), {{kChip, kChipLines}});
        gpio = std::make_unique<gpiosim::Control>(gpioDescription_);
    }

    // Writes the hardware description at each call, after whatever the test set up on hw. It then
    // starts the built tool with both preloads.
    testbench::ToolRun run(std::vector<std::string> args)
    {
        hw.writeDescription();
        auto env = hw.env();
        // The two preload libraries are joined with ':'. TARNEL_GPIOSIM carries the path of the
        // chip description written in the constructor.
        env["LD_PRELOAD"] = hwsim::preload() + ":" + gpiosim::preloadPath();
        env["TARNEL_GPIOSIM"] = gpioDescription_;
        // The built tool's path goes first, becoming argv[0].
        args.insert(args.begin(), testbench::built(program_));
        return testbench::runTool(std::move(args), env);
    }

    // Reads one firmware's section of the version store under the temporary root. The default
    // "CPLD" matches the firmware the refusal cases use.
    fwstate_test::Section store(const std::string& firmware = "CPLD") const
    {
        return fwstate_test::readSection(
            root.at("/usr/share/firmware/version.json"), firmware);
    }
    // Lets a test check that a refused run left no version store behind.
    bool storeExists() const
    {
        return std::filesystem::exists(
            root.at("/usr/share/firmware/version.json"));
    }

private:
    // simDir_ is declared before hw, so it is built first and hw's initializer gets its path.
    testbench::TempDir simDir_{"verprobe"};
    std::string program_;
    std::string gpioDescription_;

protected:
    hwsim::Control hw{simDir_.path()};
    // This is a pointer because it can only be made in the constructor body, once the description
    // has been written.
    std::unique_ptr<gpiosim::Control> gpio;
};

// A command line that must be refused before anything is touched, and a
// piece of the message that says why.
struct Refusal
{
    std::vector<std::string> args;
    std::string message;
};

// Refusals shared by the byte and i2c tools (the frame, the "gpio" channel
// and the "i2c" channel's checks); `countLimit` is the tool's largest byte
// count.
inline std::vector<Refusal> byteAndI2cRefusals(unsigned countLimit)
{
    // Every case shares firmware CPLD, state Active and index 0. Only the channel part varies.
    const std::vector<std::string> frame{"CPLD", "Active", "0"};
    auto i2c = [&](std::vector<std::string> channel) {
        std::vector<std::string> args = frame;
        args.push_back("i2c");
        args.insert(args.end(), channel.begin(), channel.end());
        return args;
    };
    auto gpio = [&](std::vector<std::string> channel) {
        std::vector<std::string> args = frame;
        args.push_back("gpio");
        args.insert(args.end(), channel.begin(), channel.end());
        return args;
    };
    auto format = [&](const std::string& text) {
        // An otherwise valid i2c line (4 bytes, one field at offset 0 with width 8), so only the
        // format can be what is refused.
        return i2c({"3", "0x40", "0x10", "4", text, "0", "8"});
    };
    // Limits are probed one step past: index 65535, address 0x80, register 0x100, count countLimit
    // + 1 and width or precision 1000. "%d" repeated nine times is one past 8.
    std::vector<Refusal> cases{
        {{}, "parameter less than 4"},
        {{"CPLD", "Active", "0"}, "parameter less than 4"},
        {{"CPLD", "Active", "x", "i2c"}, "invalid index x"},
        {{"CPLD", "Active", "-1", "gpio"}, "invalid index -1"},
        {{"CPLD", "Active", "65535", "gpio"}, "invalid index 65535"},
        {{"CPLD", "Active", "0", "spi", "3"}, "not support channel type spi"},
        {{"CPLD", "Active", "0", "I2C", "3"}, "not support channel type I2C"},
        {i2c({"3x", "0x40", "0x10", "4", "%d", "0", "8"}), "invalid bus 3x"},
        {i2c({"3", "0x80", "0x10", "4", "%d", "0", "8"}),
         "invalid address 0x80"},
        {i2c({"3", "0x40", "0x100", "4", "%d", "0", "8"}),
         "invalid register 0x100"},
        {i2c({"3", "0x40", "0x10", "0", "%d"}), "byte count must be 1 to"},
        {i2c({"3", "0x40", "0x10", std::to_string(countLimit + 1), "%d"}),
         "byte count must be 1 to " + std::to_string(countLimit)},
        {format("%s"), "invalid version format %s: only the integer"},
        {format("%n"), "%n is not allowed"},
        {format("%d%n"), "%n is not allowed"},
        {format("%*d"), "'*' is not allowed"},
        {format("%.*d"), "'*' is not allowed"},
        {format("%1$d"), "positional arguments are not allowed"},
        {format("%lld"), "only the integer conversions"},
        {format("%hc"), "the length h does not go with c"},
        {format("%f"), "only the integer conversions"},
        {format("%1000d"), "width of more than three digits"},
        {format("%.1000d"), "precision of more than three digits"},
        {format("%d%d%d%d%d%d%d%d%d"), "more than 8 conversions"},
        {format("v%"), "conversion without its letter"},
        {format(""), "empty format"},
        {format("v\n%d"), "invalid version format v\\n%d: a control "
                          "character"},
        {i2c({"3", "0x40", "0x10", "1", "%d", "8", "4"}),
         "bit offset 8 lies beyond the 1 bytes read"},
        {i2c({"3", "0x40", "0x10", "4", "%d", "0", "4", "31", "1", "32", "1"}),
         "bit offset 32 lies beyond the 4 bytes read"},
        {i2c({"3", "0x40", "0x10", "4", "%d", "x", "4"}),
         "invalid bit offset x"},
        {i2c({"3", "0x40", "0x10", "4", "%d", "0", "-4"}),
         "invalid bit width -4"},
        {gpio({}), "no version format given"},
        {gpio({"%d"}), "no GPIO line given"},
        {gpio({"%n", "1"}), "%n is not allowed"},
        {gpio({"%d", "1", "two"}), "invalid GPIO line two"},
        // Arguments are printed with their control characters escaped.
        {{"CPLD", "Active", "\x1b[2J", "gpio"}, "invalid index \\x1b[2J\n"},
        {{"CPLD", "Active", "0", "sp\ni"}, "not support channel type sp\\ni\n"},
        {i2c({"3", "0x40", "0x10", "4\x1b", "%d"}),
         "byte count must be 1 to " + std::to_string(countLimit) +
             ": 4\\x1b\n"},
        {i2c({"3\r", "0x40", "0x10", "4", "%d", "0", "8"}),
         "invalid bus 3\\r\n"},
        {gpio({"%d", "1", "tw\to"}), "invalid GPIO line tw\\to\n"},
    };
    // There are 33 lines after a valid "%x", one over 32, so the line-count check refuses the
    // command before any line is parsed.
    std::vector<std::string> lines(33, "1");
    lines.insert(lines.begin(), "%x");
    cases.push_back({gpio(lines), "too many GPIO lines (at most 32)"});
    return cases;
}

} // namespace verprobe_test
