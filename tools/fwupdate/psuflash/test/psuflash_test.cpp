// psuflash end to end: powerunitd on the private bus serves simulated PSUs
// whose bootloaders take (or refuse) the image the tool sends.
#include "psuflash_fixture.hpp"

namespace
{

using namespace psuflash_test;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The 9B answer of a D-series firmware 02.05.09 (bytes 5, 3, 4).
const Bytes kDVersion = {7, 0, 0, 0x05, 0x09, 0x02, 0, 0};

std::string dImageText(const std::string& tag = "CRPS1600D2")
{
    return hexFile(firmwareImage(12, tag, kDVersion), 32,
                   "GW-CRPS1600D2 firmware package");
}

std::string fImageText(const std::string& tag = "U1A-D10800")
{
    return hexFile(firmwareImage(10, tag, textVersion("1.07")), 16);
}

class PsuFlashEndToEnd : public PsuFlashTest
{};

TEST_F(PsuFlashEndToEnd, ProgramsTheChosenDSeriesPsu)
{
    addPsus({dSeries(0x58), dSeries(0x59)});
    ASSERT_TRUE(startPowerunitd());
    setOption("PSU0");
    auto run = tool({"0", "--action-program", imageFile(dImageText())});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("flash_write_d_series_psu"));
    EXPECT_THAT(run.out,
                HasSubstr("full image received successfully, runstat is 0x1"));
    EXPECT_THAT(run.out, HasSubstr("Update Success! \n"));

    // The bootloader now runs the new firmware: its version was read back,
    // recorded at the PSU's index and published.
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_0", "02.05.09")));
    auto sets = versionSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].path, "/xyz/openbmc_project/software/PSU0");
    EXPECT_EQ(sets[0].args,
              json::array({"xyz.openbmc_project.Software.Version",
                           "Version",
                           {{"sig", "s"}, {"value", "02.05.09"}}}));

    // On the wire: D6 01 with its PEC (CRC-8 of B0 D6 01), twelve D7
    // blocks, D6 00; nothing for the other PSU.
    const auto wire = transfers(0x58);
    ASSERT_FALSE(wire.empty());
    const auto first = std::find_if(wire.begin(), wire.end(), [](auto& t) {
        return !t.written.empty() && t.written[0] == 0xD6 &&
               t.written.size() == 3;
    });
    ASSERT_NE(first, wire.end());
    EXPECT_EQ(first->written, (Bytes{0xD6, 0x01, 0x29}));
    EXPECT_EQ(writesOf(0x58, 0xD7), 12u);
    EXPECT_EQ(writesOf(0x58, 0xD6), 2u);
    EXPECT_EQ(writesOf(0x59, 0xD6), 0u);
    EXPECT_EQ(writesOf(0x59, 0xD7), 0u);
}

TEST_F(PsuFlashEndToEnd, TheDSeriesSkipsAFirstLineThatIsADataRecord)
{
    // A maker's image whose first line looks like data: it is not sent.
    addPsus({dSeries(0x58), dSeries(0x59)});
    serveManager(managerDescription(2));
    setOption("PSU1");
    const std::string text =
        hexRecord(0, 0, Bytes(32, 0x5A)) +
        hexFile(firmwareImage(4, "CRPS1600D2", kDVersion), 32);
    auto run = tool({"--action-program", imageFile(text)});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("first line is not includ.\r\n"));
    EXPECT_THAT(run.out,
                HasSubstr("full image received successfully, runstat is 0x1"));
    EXPECT_EQ(writesOf(0x59, 0xD7), 4u);
}

// The image file is read whole, whatever its size: here an image followed
// by 17 MiB of blank lines, which the format passes over.
TEST_F(PsuFlashEndToEnd, ALargeImageFileIsReadWhole)
{
    addPsus({fSeries(0x58), fSeries(0x59, {{"version", "1.00"}})});
    serveManager(managerDescription(2));
    setOption("PSU1");
    std::string text = fImageText();
    text += std::string(17 * 1024 * 1024, '\n');
    auto run = tool({"--action-program", imageFile(text)});
    EXPECT_EQ(run.status, 0) << run.out.substr(0, 4096);
    EXPECT_EQ(writesOf(0x59, 0xF2), 10u);
    // The PSU took the image: the version read back from it is recorded.
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_1", "1.07")));
}

TEST_F(PsuFlashEndToEnd, ProgramsAnFSeriesPsuOfAKnownVendor)
{
    addPsus({dSeries(0x58), fSeries(0x5a, {{"version", "1.00"}})});
    ASSERT_TRUE(startPowerunitd());
    setOption("PSU1");
    auto run = tool({"--action-program", imageFile(fImageText())});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("flash_write\n"));
    // Its first record (16 bytes) ends before the vendor name's bytes: the
    // empty name matches.
    EXPECT_THAT(run.out, HasSubstr(", vendor_name = \nmodule_name and "
                                   "vendor_name matched success."));
    EXPECT_THAT(run.out, HasSubstr("***psu send F1 03 id, size:3"));
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_1", "1.07")));
    auto sets = versionSets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].path, "/xyz/openbmc_project/software/PSU1");
    EXPECT_EQ(writesOf(0x5a, 0xF2), 10u);
    EXPECT_EQ(writesOf(0x5a, 0xF3), 1u);
    EXPECT_EQ(writesOf(0x58, 0xD6), 0u);
}

// A final F1 answer of 40h (the bootloader runs, no image taken) is one of
// the F-series routine's normal endings: cmdBootPM is sent and the routine
// ends with 0. The simulated bootloader keeps running then (it took no
// image), so the version read back afterwards fails and is not recorded.
struct NotTaken
{
    const char* name;
    std::string image;
};

class PsuFlashNotTaken :
    public PsuFlashEndToEnd,
    public ::testing::WithParamInterface<NotTaken>
{};

TEST_P(PsuFlashNotTaken, EndsTheRoutineNormally)
{
    addPsus({fSeries(0x58), fSeries(0x59, {{"version", "1.00"}})});
    serveManager(managerDescription(2));
    setOption("PSU1");
    auto run = tool({"--action-program", imageFile(GetParam().image)});
    EXPECT_THAT(run.out, HasSubstr("psu did not take the image, runStat 0x40\n"
                                   "PSU mode runStat=40, delay 360ms.\n"
                                   "***psu send F1 03 id, size:3, sendMsg: "));
    EXPECT_THAT(run.out, HasSubstr("Update Success! \n"));
    EXPECT_THAT(run.out, Not(HasSubstr("I2C Update PSU")));
    EXPECT_EQ(writesOf(0x59, 0xF2), 4u);
    std::size_t bootPm = 0;
    for (const auto& t : transfers(0x59))
    {
        bootPm += t.ok() && t.written.size() == 3 && t.written[0] == 0xF1 &&
                  t.written[1] == 0x03;
    }
    EXPECT_EQ(bootPm, 1u);
    // No version could be read back: none is recorded or published, and
    // the single-PSU run ends with that read's failure.
    EXPECT_THAT(run.out, HasSubstr("read back psu version failed, version "
                                   "not recorded\n"));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(store().count("Active_1"), 0u);
    EXPECT_TRUE(versionSets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, PsuFlashNotTaken,
    ::testing::Values(
        // The sum no longer matches.
        NotTaken{"BrokenSum",
                 [] {
                     Bytes image =
                         firmwareImage(4, "U1A-D10800", textVersion("1.07"));
                     image[100] ^= 0xFF;
                     return hexFile(image, 16);
                 }()},
        // With 16-byte records the first one ends before byte 21: the empty
        // vendor name matches, the image is sent and the PSU refuses it.
        NotTaken{
            "AnotherModelsImage",
            hexFile(firmwareImage(4, "CRPS2000D", textVersion("1.07")), 16)}),
    [](const auto& info) { return std::string(info.param.name); });

// In the run over every PSU the routine's result is each PSU's status: a
// PSU whose bootloader ended with 40h does not fail the run, and the PSU
// that took the image is recorded.
TEST_F(PsuFlashEndToEnd, AllRunTakesA40hEndingAsTheRoutinesSuccess)
{
    addPsus({fSeries(0x58, {{"version", "1.00"}}),
             {"psu_boot_f",
              0x59,
              "ASPOWER",
              "U1A-D20800-DRB",
              {{"version", "1.00"}}}});
    serveManager(managerDescription(2));
    setOption("All");
    auto run = tool({"--action-program", imageFile(fImageText())});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("psu did not take the image, runStat 0x40"));
    EXPECT_THAT(run.out, Not(HasSubstr("I2C Update PSU")));
    EXPECT_EQ(writesOf(0x58, 0xF2), 10u);
    EXPECT_EQ(writesOf(0x59, 0xF2), 10u);
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_0", "1.07")));
}

TEST_F(PsuFlashEndToEnd, OptionAllProgramsEveryPsu)
{
    addPsus({dSeries(0x58), dSeries(0x59)});
    ASSERT_TRUE(startPowerunitd());
    setOption("All");
    auto run = tool({"--action-program", imageFile(dImageText())});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(store(), UnorderedElementsAre(Pair("update_state", "Active"),
                                              Pair("Active_count", "2"),
                                              Pair("Active_0", "02.05.09"),
                                              Pair("Active_1", "02.05.09")));
    // Only the single-PSU run publishes the version.
    EXPECT_TRUE(versionSets().empty());
    EXPECT_EQ(writesOf(0x58, 0xD7), 12u);
    EXPECT_EQ(writesOf(0x59, 0xD7), 12u);
}

TEST_F(PsuFlashEndToEnd, ReadsVersionsOfOneOrAllPsus)
{
    addPsus({dSeries(0x58), fSeries(0x59, {{"version", "2.3"}})});
    ASSERT_TRUE(startPowerunitd());
    // Any argument that is no action selects the version; so does an
    // unreadable option (PSU 0).
    auto run = tool({"0"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("PSU version: 01.01.00\n"));

    setOption("PSU1");
    run = tool({"--action-program", "/nonexistent.hex", "0"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("PSU version: 2.3\n"));

    setOption("All");
    run = tool({"--action-version"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("PSU version: 01.01.00\n"));
    EXPECT_THAT(run.out, HasSubstr("PSU version: 2.3\n"));
    // Reading changes nothing.
    EXPECT_FALSE(
        std::filesystem::exists(root.at("/usr/share/firmware/version.json")));
}

TEST_F(PsuFlashEndToEnd, ABootloaderRefusingTheImageKeepsTheOldFirmware)
{
    // An image for another model (D-series: the bootloader refuses it at
    // the end), and a bootloader that fails mid-way.
    addPsus({dSeries(0x58), dSeries(0x59, {{"failAtBlock", 5}})});
    ASSERT_TRUE(startPowerunitd());

    setOption("PSU0");
    auto run = tool({"--action-program", imageFile(dImageText("CRPS2000D"))});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_THAT(run.out, HasSubstr("full image received failed"));
    EXPECT_THAT(run.out, Not(HasSubstr("Update Success!")));
    EXPECT_EQ(writesOf(0x58, 0xD6), 2u); // back to the main program

    setOption("PSU1");
    run = tool({"--action-program", imageFile(dImageText())});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_THAT(run.out, HasSubstr("Send D7 write data failed"));
    EXPECT_EQ(writesOf(0x59, 0xD7), 5u);

    EXPECT_FALSE(
        std::filesystem::exists(root.at("/usr/share/firmware/version.json")));
    EXPECT_TRUE(versionSets().empty());
}

} // namespace
