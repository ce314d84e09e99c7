// verprobe-i2c as a process: a block of registers of a simulated I2C device
// (or simulated GPIO lines) becomes a version record in the store.
#include "reader_bench.hpp"

namespace
{

using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using verprobe_test::kBus;

constexpr std::uint16_t kCpld = 0x40;

class VerprobeI2c : public verprobe_test::VersionReaderTest
{
protected:
    VerprobeI2c() :
        VersionReaderTest("tools/fwupdate/verprobe-i2c/verprobe-i2c")
    {}

    // A device whose registers from 0x10 hold `bytes`.
    void cpld(const std::vector<std::uint8_t>& bytes)
    {
        // Register keys are decimal texts, 16 upward, and the device answers at kCpld.
        nlohmann::json regs = nlohmann::json::object();
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            regs[std::to_string(0x10 + i)] = bytes[i];
        }
        hw.addDevice(kBus, {{"addr", kCpld}, {"regs", regs}});
    }
    std::vector<std::string> i2cArgs(std::vector<std::string> pairs,
                                     const std::string& format = "%d.%d")
    {
        // The command reads: component, slot, index, channel, bus, address, first register, count
        // of registers, format, then {bit offset, width} pairs.
        std::vector<std::string> args{"CPLD", "Active", "0", "i2c", "3",
                                      "0x40", "0x10",   "4", format};
        args.insert(args.end(), pairs.begin(), pairs.end());
        return args;
    }
};

TEST_F(VerprobeI2c, RecordsTheVersionCutFromOneBlockRead)
{
    // With the pairs {0,4} and {4,4}, the byte 0x21 gives 1 and 2, hence "1.2". The count is the
    // index plus one.
    cpld({0x21, 0x00, 0x00, 0x00});
    auto run = this->run(i2cArgs({"0", "4", "4", "4"}));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("Active_count", "1"),
                                              Pair("Active_0", "1.2")));

    // One write of the first register and one read of the count.
    const auto reads = hw.transactions("rdwr");
    ASSERT_EQ(reads.size(), 1U);
    // "w1r4" is one message writing the register number and one reading the 4 bytes, in a single
    // combined transfer.
    EXPECT_EQ(reads[0].msgs, "w1r4");
    EXPECT_EQ(reads[0].written, std::vector<std::uint8_t>{0x10});
    EXPECT_TRUE(reads[0].force);
}

TEST_F(VerprobeI2c, FormatsWithLongConversions)
{
    cpld({0x21, 0x00, 0xAB, 0x00});
    // The pair {16,8} takes the byte 0xAB whole. The fourth conversion has no pair and prints 0.
    auto run =
        this->run(i2cArgs({"0", "4", "4", "4", "16", "8"}, "%ld.%lu-%02lx.%x"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("Active_count", "1"),
                                              Pair("Active_0", "1.2-ab.0")));
}

TEST_F(VerprobeI2c, ReadFailuresRecordNoVersionMarker)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> messages;
    } cases[] = {
        {"absent device",
         {"CPLD", "Active", "2", "i2c", "3", "0x41", "0x10", "4", "%d", "0",
          "8"},
         {"Read i2c data failed!\n", "Get version from i2c failed\n"}},
        {"nine pairs",
         i2cArgs({"0", "1", "1", "1", "2", "1", "3", "1", "4", "1", "5", "1",
                  "6", "1", "7", "1", "8", "1"}),
         {"too many version data!\n", "Get version from i2c failed\n"}},
    };
    cpld({0x21, 0x00, 0x00, 0x00});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string index = c.args[2];
        auto run = this->run(c.args);
        // Both failures still exit 0 and record the marker "---" at the index, unlike refusals,
        // which exit 255.
        EXPECT_EQ(run.status, 0) << run.out;
        for (const auto& message : c.messages)
        {
            EXPECT_THAT(run.out, HasSubstr(message));
        }
        EXPECT_EQ(store()["Active_" + index], "---");
        EXPECT_EQ(store()["Active_count"],
                  std::to_string(std::stoi(index) + 1));
    }
}

TEST_F(VerprobeI2c, AVersionThatStaysUnprintableIsReadFiveTimes)
{
    // %c of the low nibble 1: a control character every time.
    cpld({0x21, 0x00, 0x00, 0x00});
    auto run = this->run(i2cArgs({"0", "4"}, "v%c"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("version v\\x01 is not printable"));
    // Each of the five attempts makes one read, and the message shows the control byte escaped as
    // \x01.
    EXPECT_EQ(hw.transactions("rdwr").size(), 5U);
    EXPECT_EQ(store()["Active_0"], "---");
}

TEST_F(VerprobeI2c, TooFewArgumentsOnTheI2cChannelRecordNothing)
{
    cpld({0x21});
    auto run =
        this->run({"CPLD", "Active", "0", "i2c", "3", "0x40", "0x10", "4"});
    // With fewer words than the i2c channel needs, the reader exits 255 before any store write or
    // bus transfer.
    EXPECT_EQ(run.status, 255);
    EXPECT_THAT(run.out, HasSubstr("parameter less than 10 in i2c mode\n"));
    EXPECT_FALSE(storeExists());
    EXPECT_TRUE(hw.transactions().empty());
}

TEST_F(VerprobeI2c, GpioLinesMostSignificantFirst)
{
    gpio->drive(verprobe_test::kChip, 4, 1);
    gpio->drive(verprobe_test::kChip, 6, 1);
    gpio->drive(verprobe_test::kChip, 7, 1);
    auto run = this->run(
        {"BMC", "Backup", "3", "gpio", "rev %02x", "4", "0x5", "6", "7"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store("BMC"), UnorderedElementsAre(Pair("Backup_count", "4"),
                                                   Pair("Backup_3", "rev 0b")));
    EXPECT_EQ(gpio->direction(verprobe_test::kChip, 5), 1); // input
}

TEST_F(VerprobeI2c, RefusesBadCommandLinesBeforeAnyIo)
{
    cpld({0x21, 0x00, 0x00, 0x00});
    for (const auto& c : verprobe_test::byteAndI2cRefusals(8192))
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
