// verprobe-smbus as a process against a simulated PSU: the maker check on
// MFR_ID, then an 8-byte version register recorded in the store.
#include "reader_bench.hpp"

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using verprobe_test::kBus;

constexpr std::uint16_t kPsu = 0x58;

class VerprobeSmbus : public verprobe_test::VersionReaderTest
{
protected:
    VerprobeSmbus() :
        VersionReaderTest("tools/fwupdate/verprobe-smbus/verprobe-smbus")
    {}

    // A PSU with MFR_ID `maker` and `version` in the byte registers from
    // 0xE0 on.
    void psu(const std::string& maker, const std::string& version)
    {
        // MFR_ID is set as a block, and the version goes one byte per register from 0xE0.
        nlohmann::json regs = {{"0x99", hwsim::block(maker)}};
        for (std::size_t i = 0; i < version.size(); ++i)
        {
            char reg[8];
            std::snprintf(reg, sizeof(reg), "0x%02zx", 0xE0 + i);
            regs[reg] = static_cast<std::uint8_t>(version[i]);
        }
        hw.addDevice(kBus, {{"addr", kPsu}, {"regs", regs}});
    }
    testbench::ToolRun probe(const std::string& format = "%s",
                             const std::string& index = "1")
    {
        // The ninth word only meets the argument count; the reader never reads it.
        return run({"PSU", "Active", index, "smbus", "3", "0x58", "0xe0",
                    format, "unused"});
    }
};

TEST_F(VerprobeSmbus, RecordsTheVersionOfAKnownMaker)
{
    psu("Great Wall", "V1.02.03");
    auto run = probe();
    EXPECT_EQ(run.status, 0) << run.out;
    // The echo labels its four values argv[0] to argv[3]: bus, address, register and format.
    EXPECT_THAT(run.out, HasSubstr("*** argv[0]=3, argv[1]=0x58, argv[2]=0xe0, "
                                   "argv[3]=%s.\n"));
    EXPECT_THAT(run.out, HasSubstr("---get [0x58] psu version: V1.02.03.---"));
    EXPECT_THAT(store("PSU"),
                UnorderedElementsAre(Pair("Active_count", "2"),
                                     Pair("Active_1", "V1.02.03")));
    const auto reads = hw.transactions("rdwr");
    ASSERT_EQ(reads.size(), 1U);
    // "w1r8" is one written register byte and an 8-byte read in one transfer.
    EXPECT_EQ(reads[0].msgs, "w1r8");
}

// snprintf defines a format without %s (its fixed text) and widths and
// precisions of three digits; the version is cut to 8 characters.
TEST_F(VerprobeSmbus, FormatsAsSnprintfDefinesThem)
{
    const struct
    {
        const char* format;
        const char* recorded;
    } cases[] = {
        {"FW-1.0.0", "FW-1.0.0"},   {"FW 1.00%%", "FW 1.00%"},
        {"%-100s", "V1.02.03"},     {"%.100s", "V1.02.03"},
        {"%-999.100s", "V1.02.03"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        // Buses are rebuilt for each case, so every run meets a fresh simulated PSU.
        hw.description()["buses"] = nlohmann::json::object();
        hw.addBus(kBus);
        psu("GreatWall", "V1.02.03");
        auto run = probe(c.format);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(store("PSU")["Active_1"], c.recorded) << run.out;
    }
}

TEST_F(VerprobeSmbus, MakerFoundInAFullBlockWithoutBlanks)
{
    // 32 bytes and no blank: the maker text still ends after them.
    psu("ABCDEFGHIJKLMNOPQRSTUVWGreatWall", "12345678");
    auto run = probe("%s");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(store("PSU")["Active_1"], "12345678");
}

TEST_F(VerprobeSmbus, FailuresRecordNoVersionMarker)
{
    struct Case
    {
        std::string name;
        nlohmann::json patch;
        std::vector<std::string> messages;
    } cases[] = {
        {"another maker",
         {{"regs", {{"0x99", hwsim::block("Delta Electronics")}}}},
         {"PSU Manufacturer is not match\n",
          "PSU[3, 0x58] firmware is not match\n"}},
        {"MFR_ID does not answer",
         {{"regs", {{"0x99", nullptr}}}},
         {"Get PSU brand failed.\n", "PSU[3, 0x58] firmware is not match\n"}},
        {"no version register",
         {{"regs", {{"0xe0", nullptr}}}},
         {"Get PSU reg 0xe0 failed.\n"}},
        {"absent PSU", {{"present", false}}, {"Get PSU brand failed.\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        hw.description()["buses"] = nlohmann::json::object();
        hw.addBus(kBus);
        psu("GreatWall", "V1.02.03");
        // A JSON merge patch: null removes that register, and "present": false takes the PSU off
        // the bus.
        hw.description()["buses"]["3"][0].merge_patch(c.patch);
        auto run = probe("%s", "0");
        EXPECT_EQ(run.status, 0) << run.out;
        for (const auto& message : c.messages)
        {
            EXPECT_THAT(run.out, HasSubstr(message));
        }
        // Every failure, whether at the maker check or at the version read, records "---" at index
        // 0 and exits 0.
        EXPECT_THAT(run.out, HasSubstr("Get version from i2c failed\n"));
        EXPECT_THAT(store("PSU"),
                    UnorderedElementsAre(Pair("Active_count", "1"),
                                         Pair("Active_0", "---")));
    }
}

TEST_F(VerprobeSmbus, AShortVersionIsReadAgainThenGivenUp)
{
    psu("LiteonPower", "1.2");
    auto run = probe();
    EXPECT_EQ(run.status, 0) << run.out;
    // Each of the 5 attempts makes one successful read of a version only 3 characters long.
    EXPECT_EQ(hw.transactions("rdwr").size(), 5U);
    EXPECT_THAT(run.out, HasSubstr("---get [0x58] psu version: 1.2"));
    EXPECT_EQ(store("PSU")["Active_1"], "---");
}

TEST_F(VerprobeSmbus, TooManyArgumentsRecordNoVersionMarker)
{
    psu("ASPOWER", "A0000001");
    std::vector<std::string> args{"PSU",  "Active", "0",  "smbus", "3",
                                  "0x58", "0xe0",   "%s", "unused"};
    // 27 words reach the too-many count. The marker is recorded before any transfer, even the
    // maker check.
    args.resize(27, "x");
    auto run = this->run(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("too many version data!\n"));
    EXPECT_EQ(store("PSU")["Active_0"], "---");
    EXPECT_TRUE(hw.transactions().empty());
}

TEST_F(VerprobeSmbus, RefusesBadCommandLinesBeforeAnyIo)
{
    psu("GreatWall", "V1.02.03");
    auto smbus = [](std::string bus, std::string address, std::string reg,
                    std::string format) {
        // Builds a full 9-word smbus command line with only the four checked words varying.
        return std::vector<std::string>{"PSU",   "Active", "0",    "smbus", bus,
                                        address, reg,      format, "unused"};
    };
    const verprobe_test::Refusal cases[] = {
        {{"PSU", "Active"}, "parameter less than 4"},
        {{"PSU", "Active", "0x1", "smbus"}, "invalid index 0x1"},
        {{"PSU", "Active", "0", "i2c"}, "not support channel type i2c"},
        {{"PSU", "Active", "0", "smbus", "3", "0x58", "0xe0", "%s"},
         "parameter less than 10 in i2c mode"},
        {smbus("bus3", "0x58", "0xe0", "%s"), "invalid bus bus3"},
        {smbus("3", "0x158", "0xe0", "%s"), "invalid address 0x158"},
        {smbus("3", "0x58", "256", "%s"), "invalid register 256"},
        {smbus("3", "0x58", "0xe0", "%s%s"), "takes one %s at most"},
        {smbus("3", "0x58", "0xe0", "%1000s"),
         "width of more than three digits"},
        {smbus("3", "0x58", "0xe0", "%d"), "only the conversion s"},
        {smbus("3", "0x58", "0xe0", "%s%n"), "%n is not allowed"},
        {smbus("3", "0x58", "0xe0", "%*s"), "'*' is not allowed"},
        {smbus("3", "0x58", "0xe0", "%08s"), "the flag 0"},
        // Arguments are printed with their control characters escaped.
        {smbus("3\x1b[2J", "0x58", "0xe0", "%s"), "invalid bus 3\\x1b[2J\n"},
        {smbus("3", "0x58", "0xe0", "%s\n%s"),
         "invalid version format %s\\n%s: a control character\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = this->run(c.args);
        EXPECT_EQ(run.status, 255);
        EXPECT_THAT(run.out, HasSubstr(c.message));
        // No refused command line reaches the echo, and no raw escape byte reaches the output.
        EXPECT_THAT(run.out, Not(HasSubstr("***")));
        EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
    }
    // Refusals leave no store and make no bus transfer.
    EXPECT_FALSE(storeExists());
    EXPECT_TRUE(hw.transactions().empty());
}

} // namespace
