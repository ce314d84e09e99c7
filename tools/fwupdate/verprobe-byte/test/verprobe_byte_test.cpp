// verprobe-byte as a process: registers of a simulated I2C device read one
// by one (or simulated GPIO lines) become a version record in the store.
#include "reader_bench.hpp"

namespace
{

using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using verprobe_test::kBus;

// This is 0x40, the address the tests pass both as "0x40" and as decimal "64".
constexpr std::uint16_t kCpld = 0x40;

class VerprobeByte : public verprobe_test::VersionReaderTest
{
protected:
    VerprobeByte() :
        VersionReaderTest("tools/fwupdate/verprobe-byte/verprobe-byte")
    {}

    // Adds the simulated device at kCpld on kBus. `regs` maps hex register names to byte values,
    // and registers missing from the map fail when read.
    void cpld(const nlohmann::json& regs)
    {
        hw.addDevice(kBus, {{"addr", kCpld}, {"regs", regs}});
    }
    // Each rdwr transaction must be a one-byte write followed by a one-byte read. The written byte
    // is the register asked for, so the result lists the registers in the order they were read.
    std::vector<std::uint8_t> registersRead() const
    {
        std::vector<std::uint8_t> registers;
        for (const auto& t : hw.transactions("rdwr"))
        {
            EXPECT_EQ(t.msgs, "w1r1");
            registers.push_back(t.written.at(0));
        }
        return registers;
    }
};

TEST_F(VerprobeByte, ReadsRegisterByRegisterAndWrapsAfterFf)
{
    cpld({{"0xfe", 0x21}, {"0xff", 0x43}, {"0x00", 0x05}});
    // Three registers starting at 0xFE are read as FE, FF, 00 because the register number is
    // masked to one byte. The bytes 21, 43 and 05 are formatted into 1.4.5-2 in slot 0.
    auto run =
        this->run({"CPLD", "Active", "0", "i2c", "3", "64", "0xFE", "3",
                   "%d.%d.%d-%x", "0", "4", "12", "4", "16", "8", "4", "32"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("Active_count", "1"),
                                              Pair("Active_0", "1.4.5-2")));
    EXPECT_EQ(registersRead(), (std::vector<std::uint8_t>{0xFE, 0xFF, 0x00}));
}

TEST_F(VerprobeByte, GpioVersionOfThreeLines)
{
    gpio->drive(verprobe_test::kChip, 2, 1);
    gpio->drive(verprobe_test::kChip, 4, 1);
    auto run = this->run({"CPLD", "Active", "1", "gpio", "%x", "2", "3", "4"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("Active_count", "2"),
                                              Pair("Active_1", "5")));

    // A format in UTF-8 text, with a long conversion.
    run = this->run({"CPLD", "Active", "1", "gpio",
                     "\xE7\x89\x88\xE6\x9C\xAC %lu", "2", "3", "4"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(store()["Active_1"], "\xE7\x89\x88\xE6\x9C\xAC 5");
}

// An exit status of 255 is the -1 of the test's name, seen as an 8-bit exit status.
TEST_F(VerprobeByte, FailuresRecordNothingAndEndWithMinusOne)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> messages;
        // This is the number of register reads the case must reach before it stops. 0 means the
        // case was refused before any bus traffic.
        std::size_t reads;
    } cases[] = {
        {"the second register is undefined",
         {"CPLD", "Active", "0", "i2c", "3", "0x40", "0x10", "2", "%d", "0",
          "8"},
         {"Read i2c data failed! i2c-3 0x40 0x11 : 0\n",
          "Get version from i2c failed\n"},
         2},
        {"nine pairs",
         {"CPLD", "Active", "0", "i2c", "3", "0x40", "0x10", "1", "%d",
          "0",    "1",      "1", "1",   "2", "1",    "3",    "1", "4",
          "1",    "5",      "1", "6",   "1", "7",    "1",    "0", "1"},
         {"too many version data!\n", "Get version from i2c failed\n"},
         0},
        // The same bytes would be formatted again: one look only.
        {"not printable",
         {"CPLD", "Active", "0", "i2c", "3", "0x40", "0x10", "1", "%c", "0",
          "8"},
         {"version \\x01 is not printable", "Get version from i2c failed\n"},
         1},
    };
    // Only register 0x10 is defined, and it holds 0x01. That is why the second read, of 0x11,
    // fails, and why %c meets an unprintable byte.
    cpld({{"0x10", 0x01}});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clearing the log makes registersRead count only the current case's transactions.
        hw.clearLog();
        auto run = this->run(c.args);
        EXPECT_EQ(run.status, 255);
        for (const auto& message : c.messages)
        {
            EXPECT_THAT(run.out, HasSubstr(message));
        }
        EXPECT_EQ(registersRead().size(), c.reads);
    }
    EXPECT_FALSE(storeExists());
}

TEST_F(VerprobeByte, TooFewArgumentsOnTheI2cChannelRecordNoVersionMarker)
{
    // Only six arguments are given on the i2c channel. The tool still exits 0 and records the
    // "---" marker, and it never touches the bus.
    auto run = this->run({"CPLD", "Active", "0", "i2c", "3", "0x40"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("parameter less than 10 in i2c mode\n"));
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("Active_count", "1"),
                                              Pair("Active_0", "---")));
    EXPECT_TRUE(hw.transactions().empty());
}

TEST_F(VerprobeByte, RefusesBadCommandLinesBeforeAnyIo)
{
    cpld({{"0x10", 0x21}});
    // This uses the refusal cases shared with other readers, with this tool's failure status of
    // 255 passed in.
    for (const auto& c : verprobe_test::byteAndI2cRefusals(255))
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = this->run(c.args);
        EXPECT_EQ(run.status, 255);
        EXPECT_THAT(run.out, HasSubstr(c.message));
    }
    EXPECT_FALSE(storeExists());
    EXPECT_TRUE(hw.transactions().empty());
    EXPECT_EQ(gpio->consumer(verprobe_test::kChip, 1), "-");
}

} // namespace
