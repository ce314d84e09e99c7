// Black-box capture, one pass at a time, against simulated PSUs (this
// program runs under the hardware simulator's preload).
#include "black_box.h"
#include "psu_driver.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "sim_psu.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <testbench/file_modes.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

using powerunit::test::InProcessHardware;
using powerunit::test::psuDevice;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Simulated bus number; every PSU the fixture adds sits on it.
constexpr int kBus = 7;

// Splits on newlines; a trailing newline adds no empty last element, and an unterminated last line
// still counts.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// Each test starts from an empty PSU table, forgotten black-box state and a fresh root with
// /var/log made, so the first pass() records every captured PSU.
class BlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hw.addBus(kBus);
        // psu_table is global state shared with the daemon code; zeroing it drops the PSUs of an
        // earlier test.
        std::memset(&psu_table, 0, sizeof(psu_table));
        psu_black_box_forget();
        testbench::makeDirs(root.at("/var/log"));
    }

    // Adds the simulated device and its table entry together, so table index follows call order:
    // the first addPsu is index 0 and writes blackbox_log_psu0.
    void addPsu(uint16_t addr, const std::string& preset,
                const nlohmann::json& extra = nullptr)
    {
        hw.addDevice(kBus, psuDevice(addr, preset, extra));
        psu_info_t& psu = psu_table.psu[psu_table.count++];
        psu.bus = kBus;
        psu.addr = addr;
    }

    // Publishes the simulated hardware, then the config file. A null manufacturer leaves the key
    // out entirely, which the capture treats as nothing to capture.
    void configure(const char* manufacturer)
    {
        hw.writeDescription();
        nlohmann::json config = {{"psu", {{"count", "1"}}}};
        if (manufacturer != nullptr)
        {
            config["psu"]["manufacturer"] = manufacturer;
        }
        testbench::writeFile(root.at("/etc/default/obmc/psu/config.json"),
                             config.dump());
    }

    // One capture pass, called as the timer would call it but with no source, time or user data.
    static void pass()
    {
        psu_black_box_data_process(nullptr, 0, nullptr);
    }

    std::string file(int index) const
    {
        return testbench::readFile(
            root.at("/var/log/blackbox_log_psu" + std::to_string(index)));
    }

    // Sets a capture file's content before a pass, so trimming starts from a known history.
    void seed(int index, const std::string& content) const
    {
        testbench::writeFile(
            root.at("/var/log/blackbox_log_psu" + std::to_string(index)),
            content);
    }

    // One record of exactly PSU_BLACK_BOX_RECORD bytes, text then NUL padding, the size of a real
    // block record; three of them make 9000 bytes.
    static std::string oldRecord(int n)
    {
        std::string record = "old record " + std::to_string(n) + "\n";
        record.resize(PSU_BLACK_BOX_RECORD, '\0');
        return record;
    }

    // Members are built in declaration order: root and dir exist before hw, which uses dir, and
    // inProcess is built last from hw and destroyed first.
    testbench::TempRoot root;
    testbench::TempDir dir{"psu-blackbox"};
    hwsim::Control hw{dir.path()};
    InProcessHardware inProcess{hw};
};

// A black-box file gets the mode fopen(path, "ab+") leaves: 0666 less the
// umask when the first record makes it, its own when a record is added.
TEST_F(BlackBoxTest, TheFileGetsTheModeFopenLeaves)
{
    addPsu(0x58, "greatwall-gw-crps1600d2");
    configure("GreatWall");
    testbench::expectFopenModes(
        {{root.at("/var/log/blackbox_log_psu0"), "old record\n"}}, [&] {
            // Forgetting inside the checked call makes this pass record the PSU, so the file is
            // opened within it.
            psu_black_box_forget();
            pass();
        });
}

TEST_F(BlackBoxTest, BlockModelAppendsARecordOnlyWhenItsStatusChanges)
{
    addPsu(0x58, "greatwall-gw-crps1600d2");
    configure("GreatWall");
    // The first pass records the PSU whatever its status, giving exactly one record.
    pass();
    std::string content = file(0);
    ASSERT_EQ(size_t{PSU_BLACK_BOX_RECORD}, content.size());
    // Record layout: timestamp, the label 0xDC, then 238 (PSU_BLACK_BOX_BYTES) bytes in lower-case
    // hex without leading zeros, and a newline; the rest of the 3000 bytes is NUL padding, as the
    // last-byte check shows.
    const std::regex record(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 0xDC:( 0x[0-9a-f]{1,2}){238}\n)");
    EXPECT_TRUE(std::regex_search(content, record)) << content.substr(0, 80);
    EXPECT_EQ('\0', content.back());

    // Two passes with no change add nothing, so the size stays one record.
    pass();
    pass();
    EXPECT_EQ(size_t{PSU_BLACK_BOX_RECORD}, file(0).size());

    // Removing input is the status change that brings a second record.
    hw.patch(kBus, 0x58, {{"input", false}});
    pass();
    content = file(0);
    ASSERT_EQ(size_t{2 * PSU_BLACK_BOX_RECORD}, content.size());
    // The new record holds the block as the PSU now sends it (STATUS_WORD
    // 0xa848 in its first two bytes).
    EXPECT_THAT(content.substr(PSU_BLACK_BOX_RECORD),
                HasSubstr(" 0xDC: 0x48 0xa8 "));
}

TEST_F(BlackBoxTest, BlockFileKeepsTheNewestWholeRecords)
{
    addPsu(0x58, "greatwall-gw-crps1600d2");
    configure("GreatWall");
    // Three old records plus the new one would be four; the file keeps the newest three, so record
    // 1 goes.
    seed(0, oldRecord(1) + oldRecord(2) + oldRecord(3));
    // A temporary left behind by an interrupted trim is not carried over.
    testbench::writeFile(root.at("/var/log/blackbox_log_psu0.tmp"),
                         "stale copy\n");
    pass();
    const std::string content = file(0);
    ASSERT_EQ(size_t{3 * PSU_BLACK_BOX_RECORD}, content.size());
    // Record 2 moves to offset 0 and record 3 to offset 3000, so the trim drops whole records
    // only.
    EXPECT_THAT(content, StartsWith("old record 2\n"));
    EXPECT_EQ(size_t{PSU_BLACK_BOX_RECORD}, content.find("old record 3\n"))
        << content;
    // The new block record fills the last slot, bytes 6000 to 8999.
    EXPECT_THAT(content.substr(2 * PSU_BLACK_BOX_RECORD), HasSubstr(" 0xDC: "));
    // No temporary is left beside it.
    EXPECT_EQ("",
              testbench::readFile(root.at("/var/log/blackbox_log_psu0.tmp")));
}

TEST_F(BlackBoxTest, SnapshotHasTwentyOneLinesAndTheFileKeepsThree)
{
    // This preset takes the 21-line snapshot path rather than the block path of the crps1600d2
    // preset.
    addPsu(0x58, "greatwall-crps550n2");
    configure("GreatWall");
    pass();
    auto lines = linesOf(file(0));
    ASSERT_EQ(21u, lines.size()) << file(0);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    // Expected endings of the first eight snapshot lines, one register each from 0x79 to 0x81
    // (0x7F is not among them); only 0x79 carries two bytes.
    const std::vector<std::string> ends{
        " 0x79: 0x0 0x0", " 0x7A: 0x0", " 0x7B: 0x0", " 0x7C: 0x0",
        " 0x7D: 0x0",     " 0x7E: 0x0", " 0x80: 0x1", " 0x81: 0x0"};
    for (size_t i = 0; i < ends.size(); ++i)
    {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_THAT(lines[i], EndsWith(ends[i]));
    }
    // Only the 0x88 label is checked, since its value follows the simulated reading.
    EXPECT_THAT(lines[8], HasSubstr(" 0x88: 0x"));
    EXPECT_THAT(lines[19], EndsWith(" 0xE5: 0x12 0x34 0x56 0x78"));
    for (const auto& line : lines)
    {
        // Each line plus its newline fits in 49 characters.
        EXPECT_LE(line.size() + 1, 49u) << line;
    }

    pass(); // nothing changed
    EXPECT_EQ(21u, linesOf(file(0)).size()) << file(0);

    // 63 older lines: after the next snapshot the newest 63 remain.
    std::string old;
    for (int i = 0; i < 63; ++i)
    {
        old += "old line " + std::to_string(i) + "\n";
    }
    seed(0, old);
    testbench::writeFile(root.at("/var/log/blackbox_log_psu0.tmp"),
                         "stale copy\n");
    hw.patch(kBus, 0x58, {{"input", false}});
    pass();
    lines = linesOf(file(0));
    ASSERT_EQ(63u, lines.size()) << file(0);
    EXPECT_EQ("old line 21", lines[0]);
    EXPECT_EQ("old line 62", lines[41]);
    // The first snapshot line now shows STATUS_WORD 0xa848 with input removed, low byte first.
    EXPECT_THAT(lines[42], HasSubstr(" 0x79: 0x48 0xa8"));
}

TEST_F(BlackBoxTest, EachCaptureReplacesTheFileWhole)
{
    // Never appended in place: a capture killed half-way leaves the file
    // as it was, and a second name of the old file keeps the old content.
    addPsu(0x58, "greatwall-crps550n2");     // snapshots into file 0
    addPsu(0x59, "greatwall-gw-crps1600d2"); // block records into file 1
    configure("GreatWall");
    std::string oldLines;
    for (int i = 0; i < 63; ++i)
    {
        oldLines += "old line " + std::to_string(i) + "\n";
    }
    const std::string old[] = {oldLines, oldRecord(1) + oldRecord(2)};
    for (int index : {0, 1})
    {
        seed(index, old[index]);
        const std::string path =
            root.at("/var/log/blackbox_log_psu" + std::to_string(index));
        const std::string oldName =
            root.at("/var/log/old-name" + std::to_string(index));
        // A hard link to each file before the pass: a capture written in place would show through
        // the old name too, while replacing the file leaves the link with the old bytes.
        ASSERT_EQ(::link(path.c_str(), oldName.c_str()), 0);
    }
    pass();
    for (int index : {0, 1})
    {
        SCOPED_TRACE(index);
        EXPECT_NE(file(index), old[index]);
        EXPECT_EQ(testbench::readFile(
                      root.at("/var/log/old-name" + std::to_string(index))),
                  old[index]);
    }
    // Listing /var/log afterwards shows neither capture path leaves a temporary behind.
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(root.at("/var/log")))
    {
        names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blackbox_log_psu0",
                                               "blackbox_log_psu1", "old-name0",
                                               "old-name1"}));
}

// A file linked to a character device is switched off: the record goes
// nowhere, silently, and the file counts no lines. A FIFO there is refused
// without blocking: the record is reported as not saved, and its lines are
// not counted.
TEST_F(BlackBoxTest, AFileLinkedToADeviceOrAFifoIsLeftAlone)
{
    addPsu(0x58, "greatwall-crps550n2");
    configure("GreatWall");
    const std::string path = root.at("/var/log/blackbox_log_psu0");
    const std::string fifo = root.at("/var/log/fifo");
    testbench::makeNotAFile(fifo, testbench::NotAFile::fifo);
    struct Case
    {
        std::string target;
        bool switchedOff;
    };
    // /dev/null and /dev/zero are character devices; the FIFO has no reader, and the pass must
    // still return.
    for (const Case& c :
         {Case{"/dev/null", true}, Case{"/dev/zero", true}, Case{fifo, false}})
    {
        SCOPED_TRACE(c.target);
        // Forgotten before each case so every pass tries to write a record.
        psu_black_box_forget();
        std::filesystem::remove(path);
        // The capture file is a symlink, so opening it by its path reaches the target.
        std::filesystem::create_symlink(c.target, path);
        struct stat before
        {};
        ASSERT_EQ(::stat(c.target.c_str(), &before), 0);
        testing::internal::CaptureStdout();
        pass();
        const std::string printed = testing::internal::GetCapturedStdout();
        // 77 is a sentinel: it stays when blackbox_line_count cannot open the path, and becomes 0
        // when the file opens but yields no reads.
        int count = 77;
        EXPECT_EQ(0, blackbox_line_count(&count, path.c_str()));
        if (c.switchedOff)
        {
            EXPECT_EQ(printed, "");
            EXPECT_EQ(count, 0);
        }
        else
        {
            EXPECT_THAT(printed, HasSubstr("open file " + path + " failed!\n"));
            EXPECT_THAT(printed,
                        HasSubstr("save psu0 black box data failed\n"));
            EXPECT_EQ(count, 77);
        }
        struct stat after
        {};
        ASSERT_EQ(::stat(c.target.c_str(), &after), 0);
        // Same mode and inode on the target, and the path still a symlink: the capture neither
        // replaced the link with a regular file nor changed the device or FIFO.
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
}

// Lines are counted as reads of at most 249 characters, a newline ending
// a read early; a missing file leaves the count alone.
TEST_F(BlackBoxTest, LinesAreCountedAsReadsOf249Characters)
{
    const std::string path = root.at("/var/log/count");
    // Worked counts: 249 x's plus a newline are one full read and one read of the newline, giving
    // 2; 500 characters are 249 + 249 + 2, giving 3; 3000 NULs are twelve reads of 249 (2988) plus
    // one of 12, giving 13.
    const std::vector<std::pair<std::string, int>> cases{
        {"", 0},
        {"a\nb\n", 2},
        {"a\nb", 2},
        {std::string(248, 'x') + "\n", 1},
        {std::string(249, 'x') + "\n", 2},
        {std::string(500, 'x'), 3},
        {std::string(3000, '\0'), 13},
    };
    for (const auto& [text, lines] : cases)
    {
        testbench::writeFile(path, text);
        int count = -1;
        EXPECT_EQ(0, blackbox_line_count(&count, path.c_str()));
        EXPECT_EQ(lines, count) << text.size();
    }
    int count = 77;
    // A missing file still returns 0, but count keeps 77.
    EXPECT_EQ(0, blackbox_line_count(&count, (path + "-missing").c_str()));
    EXPECT_EQ(77, count);
}

TEST_F(BlackBoxTest, OnlyTheConfiguredMakerAndTheFirstTwoPsus)
{
    // Index 0 is another maker, so its file stays empty; index 2 matches the maker but lies past
    // the first two PSUs.
    addPsu(0x58, "liteon");              // another maker
    addPsu(0x59, "greatwall-crps550n2"); // captured
    addPsu(0x5a, "greatwall-crps550n2"); // index 2: never captured
    configure("GreatWall");
    pass();
    EXPECT_EQ("", file(0));
    EXPECT_EQ(21u, linesOf(file(1)).size()) << file(1);
    EXPECT_EQ("", file(2));

    // Without a configured manufacturer nothing is captured.
    psu_black_box_forget();
    configure(nullptr);
    // An empty file shows whether the pass adds anything without a manufacturer.
    seed(1, "");
    pass();
    EXPECT_EQ("", file(1));
}

TEST_F(BlackBoxTest, DisabledBlockSendsTheNextPsuDownTheBlockPath)
{
    // 0xDF set to 0 disables block capture on the first PSU; the test then expects the second PSU
    // to go down the block path and fail its 0xDF read.
    addPsu(0x58, "greatwall-gw-crps1600d2", {{"regs", {{"0xdf", 0}}}});
    addPsu(0x59, "greatwall-crps550n2"); // has no 0xDF: its read fails
    configure("GreatWall");
    testing::internal::CaptureStdout();
    pass();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", file(0));
    EXPECT_EQ("", file(1));
    EXPECT_THAT(printed,
                HasSubstr("Black Box psu:1, read black_box_config_reg[0xDF] "
                          "failed"));
}

TEST_F(BlackBoxTest, FailedSelectionOrInventoryKeepsDriverAndTexts)
{
    addPsu(0x58, "greatwall-crps550n2");
    configure("GreatWall");
    pass();
    psu_info_t& psu = psu_table.psu[0];
    ASSERT_NE(nullptr, psu.driver);
    ASSERT_STREQ("GreatWall", psu.inventory.id.text);
    const psu_driver_t* driver = psu.driver;

    // MFR_MODEL unreadable: the selection fails.
    hw.patch(kBus, 0x58, {{"regs", {{"0x9a", 0}}}});
    // With MFR_MODEL unreadable, the pass must leave the driver and model text from the first pass
    // in place.
    pass();
    EXPECT_EQ(driver, psu.driver);
    EXPECT_STREQ("CRPS550N2", psu.inventory.model.text);

    // MFR_SERIAL unreadable: the inventory read fails.
    hw.patch(kBus, 0x58, {{"regs", {{"0x9a", nullptr}, {"0x9e", 0}}}});
    // With MFR_SERIAL unreadable the inventory read fails, and the id and serial texts from the
    // first pass must survive.
    pass();
    EXPECT_EQ(driver, psu.driver);
    EXPECT_STREQ("GreatWall", psu.inventory.id.text);
    EXPECT_STREQ("GW550N2A2403180001", psu.inventory.serial.text);
}

} // namespace
