// Every refusal of psuflash ends with status 255 and leaves the PSUs alone
// (or, where the PSU itself refuses, keeps its firmware). The PSU manager
// is a stand-in here: it gives answers powerunitd never gives (too many
// PSUs, odd addresses, a PSU that stops supplying during the run).
#include "psuflash_fixture.hpp"

#include <functional>

namespace
{

using namespace psuflash_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

const Bytes kDVersion = {7, 0, 0, 0x05, 0x09, 0x02, 0, 0};
const std::string kHeader = "GW-CRPS1600D2 firmware package";

std::string dImage()
{
    return hexFile(firmwareImage(4, "CRPS1600D2", kDVersion), 32, kHeader);
}

std::string fImage(const std::string& tag = "U1A-D10800",
                   std::size_t perRecord = 16)
{
    return hexFile(firmwareImage(4, tag, textVersion("1.07")), perRecord);
}

json& info(json& manager, int index)
{
    return manager["objects"]["/xyz/openbmc/psu/" + std::to_string(index)]
                  ["xyz.openbmc.psu.info"]["properties"];
}

struct Refusal
{
    const char* name;
    std::vector<Psu> psus;
    std::string option;
    std::vector<std::string> args; // "IMAGE" stands for the image's path
    std::string image = "";
    std::string says = "";
    // Changes the PSU manager's description (by default: the PSUs, count
    // their number).
    std::function<void(json&)> manager = nullptr;
    // No transfer at all reaches a PSU; otherwise none of `command` to
    // `addr`.
    bool untouched = true;
    std::uint16_t addr = 0;
    std::uint8_t command = 0;
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

const std::vector<std::string> kProgram = {"--action-program", "IMAGE"};
const std::vector<std::string> kVersion = {"--action-version"};

const Refusal kRefusals[] = {
    {.name = "OnePsu",
     .psus = {dSeries(0x58)},
     .option = "PSU0",
     .args = kVersion,
     .says = "Only one power,and supplying, can't upgrade \n"},
    {.name = "MoreThanFourPsus",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = kVersion,
     .says = "psu count 5 is above 4",
     .manager =
         [](json& m) {
             m["objects"]["/xyz/openbmc/psu"]["xyz.openbmc.psu.info"]
              ["properties"]["count"]["value"] = 5;
         }},
    {.name = "AddressWithoutAddr",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = dImage(),
     .says = "psu address has no bus or addr",
     .manager = [](json& m) { info(m, 0)["address"]["value"].erase("addr"); }},
    {.name = "AddressOfAnotherType",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU1",
     .args = kVersion,
     .says = "psu address has no bus or addr",
     .manager =
         [](json& m) {
             info(m, 1)["address"]["value"]["bus"] = {{"sig", "u"},
                                                      {"value", 7}};
         }},
    {.name = "AddressBeyondSevenBits",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = kVersion,
     .says = "out of range",
     .manager =
         [](json& m) {
             info(m, 0)["address"]["value"]["addr"]["value"] = 0x158;
         }},
    {.name = "OnlyOneSupplying",
     .psus = {dSeries(0x58),
              {"psu_boot_d", 0x59, "Great Wall", "GW-CRPS1600D2",
               json::object(), true, false}},
     .option = "PSU0",
     .args = kProgram,
     .image = dImage(),
     .says = "Only one power supply or not psu supply, can't upgrade \n"},
    {.name = "ChosenPsuNotSupplying",
     .psus = {dSeries(0x58),
              dSeries(0x59),
              {"psu_boot_d", 0x5a, "Great Wall", "GW-CRPS1600D2",
               json::object(), true, false}},
     .option = "PSU2",
     .args = kProgram,
     .image = dImage(),
     .says = "psu is not supply\n"},
    {.name = "ChosenPsuAbsent",
     .psus = {dSeries(0x58),
              {"psu_boot_d", 0x59, "Great Wall", "GW-CRPS1600D2",
               json::object(), false}},
     .option = "PSU1",
     .args = kVersion,
     .says = "psu is not present\n"},
    {.name = "UnknownVendor",
     .psus = {{"psu_boot_d", 0x58, "ACME Power", "GW-CRPS1600D2"},
              dSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = dImage(),
     .says = "psu is not found\n"},
    // The PSU's id is printed with its control characters escaped.
    {.name = "UnknownVendorWithATerminalEscape",
     .psus = {{"psu_boot_d", 0x58, "ACME\x1b[2J", "GW-CRPS1600D2"},
              dSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = dImage(),
     .says = "string buff : ACME\\x1b[2J\npsu is not found\n"},
    {.name = "CorruptImage",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image =
         [] {
             std::string text = dImage();
             text[text.find('\n', text.find('\n') + 1) - 1] ^= 1; // a checksum
             return text;
         }(),
     .says = "checksum mismatch"},
    // Paths that hold no image: refused before any I2C access (and before
    // a byte of an endless file is read).
    {.name = "ImageIsADirectory",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = {"--action-program", "/"},
     .says = "Image / refused: a directory, not a regular file"},
    // "FIFO" stands for a FIFO without a writer made at the image's path:
    // opening it for reading would block.
    {.name = "ImageIsAFifo",
     .psus = {fSeries(0x58), fSeries(0x59)},
     .option = "PSU1",
     .args = {"--action-program", "FIFO"},
     .says = "image.fifo refused: a FIFO, not a regular file"},
    {.name = "EndlessImageFile",
     .psus = {fSeries(0x58), fSeries(0x59)},
     .option = "PSU1",
     .args = {"--action-program", "/dev/zero"},
     .says = "Image /dev/zero refused: a character device, not a regular "
             "file"},
    {.name = "TruncatedImage",
     .psus = {fSeries(0x58), fSeries(0x59)},
     .option = "PSU1",
     .args = kProgram,
     .image =
         [] {
             std::string text = fImage();
             return text.substr(0, text.rfind(':'));
         }(),
     .says = "no end-of-file record"},
    // The vendor name comes with the first record (32 bytes here): the
    // PSU is never switched to its bootloader.
    {.name = "ImageForAnotherFSeriesModel",
     .psus = {fSeries(0x58), fSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = fImage("CRPS2000D", 32),
     .says = "module_name and vendor_name matched fail.\n",
     .untouched = false,
     .addr = 0x58,
     .command = 0xF3},
    // An image without a whole block is refused before the PSU is driven
    // into its bootloader (a PSU left there would be programmed without
    // the switch and its vendor name check).
    {.name = "FSeriesImageWithoutAWholeBlock",
     .psus = {fSeries(0x58, {{"bootloader", true}}), fSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = hexFile(Bytes(24, 0x11), 16),
     .says = "holds 24 data bytes, not one whole 32-byte block"},
    {.name = "DSeriesImageWithoutAWholeBlock",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU1",
     .args = kProgram,
     .image = hexFile(Bytes(31, 0x11), 16, kHeader),
     .says = "holds 31 data bytes, not one whole 32-byte block"},
    // The skipped first line is a data record: what is left is no block.
    {.name = "DSeriesImageWithoutAWholeBlockAfterItsFirstLine",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "PSU0",
     .args = kProgram,
     .image = hexFile(Bytes(63, 0x11), 32),
     .says = "holds 31 data bytes, not one whole 32-byte block"},
    {.name = "LastSupplyingPsuInTheAllRun",
     .psus = {dSeries(0x58), dSeries(0x59)},
     .option = "All",
     .args = kProgram,
     .image = dImage(),
     // PSU 0 stops supplying once it was programmed (it restarts).
     .says = "Only one power supply or not psu supply, can't upgrade \n",
     .manager =
         [](json& m) {
             info(m, 0)["supply"] = {
                 {"sig", "u"}, {"value", 0}, {"reads", {1, 1}}};
         },
     .untouched = false,
     .addr = 0x59,
     .command = 0xD6},
    {.name = "AllRunWithAnUnknownVendor",
     .psus = {dSeries(0x58),
              {"psu_boot_d", 0x59, "ACME Power", "GW-CRPS1600D2"}},
     .option = "All",
     .args = kProgram,
     .image = dImage(),
     .says = "psu is not found\n",
     .untouched = false,
     .addr = 0x59,
     .command = 0xD6},
    {.name = "AllRunWithAnAbsentPsu",
     .psus = {dSeries(0x58),
              {"psu_boot_d", 0x59, "Great Wall", "GW-CRPS1600D2",
               json::object(), false}},
     .option = "All",
     .args = kVersion,
     .says = "PSU version: 01.01.00\npsu is not present\n",
     .untouched = false},
};

class PsuFlashRefusal :
    public PsuFlashTest,
    public ::testing::WithParamInterface<Refusal>
{};

TEST_P(PsuFlashRefusal, EndsWith255)
{
    const Refusal& c = GetParam();
    addPsus(c.psus);
    json description = managerDescription(c.psus.size());
    if (c.manager)
    {
        c.manager(description);
    }
    serveManager(description);
    setOption(c.option);
    std::vector<std::string> args = c.args;
    for (auto& arg : args)
    {
        if (arg == "FIFO")
        {
            arg = dir.path() + "/image.fifo";
            testbench::makeNotAFile(arg, testbench::NotAFile::fifo);
        }
        arg = arg == "IMAGE" ? imageFile(c.image) : arg;
    }

    auto run = tool(args);
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.says));
    if (c.untouched)
    {
        EXPECT_TRUE(hw.transactions().empty()) << run.out;
    }
    else if (c.command != 0)
    {
        EXPECT_EQ(writesOf(c.addr, c.command), 0u) << run.out;
    }
    // Whatever was done before, no version of a refused PSU is recorded
    // or published.
    EXPECT_TRUE(versionSets().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, PsuFlashRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PsuFlashTest, AllRunRecordsThePsusProgrammedBeforeARefusal)
{
    addPsus(
        {dSeries(0x58), {"psu_boot_d", 0x59, "ACME Power", "GW-CRPS1600D2"}});
    serveManager(managerDescription(2));
    setOption("All");
    auto run = tool({"--action-program", imageFile(dImage())});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_0", "02.05.09")));
}

TEST_F(PsuFlashTest, AShortTailOfTheImageIsNotSent)
{
    // 100 data bytes: three blocks go out, the last 4 bytes do not; the
    // bootloader then finds the image incomplete.
    addPsus({dSeries(0x58), dSeries(0x59)});
    serveManager(managerDescription(2));
    setOption("PSU0");
    Bytes image = firmwareImage(4, "CRPS1600D2", kDVersion);
    image.resize(100);
    auto run =
        tool({"--action-program", imageFile(hexFile(image, 16, kHeader))});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_THAT(run.out, HasSubstr("full image received failed"));
    EXPECT_EQ(writesOf(0x58, 0xD7), 3u);
}

TEST_F(PsuFlashTest, UsageAndActionsThatDoNothing)
{
    addPsus({dSeries(0x58), dSeries(0x59)});
    serveManager(managerDescription(2));
    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "\nI2C Update PSU - Morvex.\n"},
        {{"--action-program"}, "Usage : i2cupdate <psunumber> <command> \n"},
        {{"0", "--action-verify"}, "Erase and Program the Eflash\n\n"},
        {{"--action-verify", "image.hex"}, "Invalid i2c Function Call\n"},
        {{"--action-erase"}, "Invalid i2c Function Call\n"},
        // Arguments are printed with their control characters escaped.
        {{"\x1b[2J", "--action-verify", "im\nage.hex"},
         "argv[1]=\\x1b[2J, argv[2]=--action-verify\n"},
        {{"--action-verify", "im\nage.hex"},
         "argv[1]=--action-verify, argv[2]=im\\nage.hex\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = tool(c.args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.says));
        EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
    }
    EXPECT_EQ(writesOf(0x58, 0xD6), 0u);
    EXPECT_FALSE(
        std::filesystem::exists(root.at("/usr/share/firmware/version.json")));
}

} // namespace
