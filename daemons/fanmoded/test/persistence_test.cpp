// The fan mode across restarts and reboots: the permanent flag file
// /var/lib/fan_fanMode_permanent, the mode-history file and fanModeHistory.
#include "fanmoded_fixture.hpp"
#include "testbench/file_modes.hpp"

#include <filesystem>
#include <functional>
#include <unistd.h>
#include <vector>

namespace fantest
{
namespace
{

constexpr const char* flagFile = "/var/lib/fan_fanMode_permanent";

class Persistence : public FanmodedTest
{
protected:
    void SetUp() override
    {
        FanmodedTest::SetUp();
        config = fansConfig({"fan1", "fan2"});
        writeConfig(config);
    }

    // A reboot: the run-time files are gone, the PID daemon starts again
    // in automatic mode, the fans run at whatever the hardware starts with.
    void reboot()
    {
        stop();
        std::filesystem::remove_all(root.at("/run"));
        testbench::makeDirs(root.at("/run"));
        testbench::writeFile(root.at("/run/pidbuildRunEnd"), "ok");
        startPlatform();
        setAllPwm("0");
    }

    json config;
};

TEST_F(Persistence, FirstStartWritesTheFlagFromTheConfiguration)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(file(flagFile), "onlyone");
    EXPECT_FALSE(client().getBool(modePath, modeIface, "fanModePermanentSave"));
    stop();

    std::filesystem::remove(root.at(flagFile));
    config["fanModeHistory"] = true;
    writeConfig(config);
    testbench::writeFile(root.at("/etc/fanMode"), "manuAlls:60");
    ASSERT_TRUE(start());
    EXPECT_EQ(file(flagFile), "permanent");
    EXPECT_TRUE(client().getBool(modePath, modeIface, "fanModePermanentSave"));
    EXPECT_EQ(pwm("fan1"), "153");
    EXPECT_TRUE(logged("restore history fan mode is : manuAlls:60"));
    EXPECT_THAT(daemon->output(), HasSubstr("restore history fan mode is : "
                                            "manuAlls:60\n"));
}

TEST_F(Persistence, PermanentModeSurvivesRestartAndReboot)
{
    ASSERT_TRUE(start());
    client().setBool(modePath, modeIface, "fanModePermanentSave", true);
    EXPECT_EQ(file(flagFile), "permanent");
    client().setFanMode("manuOnly:30%fan2:90#");

    // Restart of the daemon alone.
    stop();
    setAllPwm("0");
    ASSERT_TRUE(start());
    EXPECT_EQ(pwm("fan1"), "76");
    EXPECT_EQ(pwm("fan2"), "229");
    EXPECT_EQ(client().fanMode(), "manuOnly:30%fan1:30#fan2:90#");

    // Reboot: /run wiped, PID daemon back in automatic mode.
    reboot();
    ASSERT_TRUE(start());
    EXPECT_EQ(pwm("fan1"), "76");
    EXPECT_EQ(pwm("fan2"), "229");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{true, true}));
    EXPECT_EQ(file("/run/fanFlag"), "manual");
}

TEST_F(Persistence, KeptFilesAreReplacedWholeNeverTruncated)
{
    // A kill between truncating a file and writing it would leave the mode
    // empty: each file is replaced whole, so a second name of the old file
    // keeps the old content and no temporary stays beside it.
    ASSERT_TRUE(start());
    struct Case
    {
        const char* file;
        std::function<void()> change;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/run/fanFlag", [&] { client().setFanMode("manuAlls:50"); }, "manual"},
        {"/etc/fanMode", [&] { client().setFanMode("manuAlls:40"); },
         "manuAlls:40"},
        {flagFile,
         [&] {
             client().setBool(modePath, modeIface, "fanModePermanentSave",
                              true);
         },
         "permanent"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = root.at(c.file);
        const std::string oldName = path + "-old";
        testbench::writeFile(path, "old");
        ASSERT_EQ(::link(path.c_str(), oldName.c_str()), 0);
        c.change();
        EXPECT_EQ(file(c.file), c.expected);
        EXPECT_EQ(testbench::readFile(oldName), "old");
        std::filesystem::remove(oldName);
        for (const auto& e : std::filesystem::directory_iterator(
                 std::filesystem::path(path).parent_path()))
        {
            EXPECT_THAT(e.path().string(), ::testing::Not(HasSubstr(".tmp.")));
        }
    }
}

// The kept files get the modes fopen() leaves: 0666 less the
// daemon's umask when made, their own when rewritten. Old files restore a
// manual mode at start, which rewrites the manual flag.
TEST_F(Persistence, KeptFilesGetTheModesFopenLeaves)
{
    testbench::expectFopenModes({{root.at(flagFile), "permanent"},
                                 {root.at("/etc/fanMode"), "manuAlls:30"},
                                 {root.at("/run/fanFlag"), "old"}},
                                [&] {
                                    ASSERT_TRUE(start());
                                    client().setFanMode("manuAlls:50");
                                    client().setBool(modePath, modeIface,
                                                     "fanModePermanentSave",
                                                     false);
                                    stop();
                                });
}

TEST_F(Persistence, OnlyOneStartsAutomatic)
{
    testbench::writeFile(root.at(flagFile), "onlyone");
    testbench::writeFile(root.at("/etc/fanMode"), "manuAlls:60");
    ASSERT_TRUE(start());
    EXPECT_EQ(pwm("fan1"), "0");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{false, false}));
    EXPECT_EQ(file("/etc/fanMode"), "autoMode:stand");
    EXPECT_FALSE(logged("restore history fan mode is : manuAlls:60"));

    // Set, then the flag switched to onlyone: the next reboot starts in
    // automatic mode although the history holds the manual mode.
    client().setBool(modePath, modeIface, "fanModePermanentSave", true);
    client().setFanMode("manuAlls:70");
    client().setBool(modePath, modeIface, "fanModePermanentSave", false);
    EXPECT_EQ(file(flagFile), "onlyone");
    EXPECT_EQ(client().fanMode(), "manuAlls:70");
    reboot();
    ASSERT_TRUE(start());
    EXPECT_EQ(pwm("fan1"), "0");
    EXPECT_EQ(zonesManual(), (std::vector<bool>{false, false}));
}

TEST_F(Persistence, NaBaseIsTheDefaultRateOnlyAtStart)
{
    testbench::writeFile(root.at(flagFile), "permanent");
    testbench::writeFile(root.at("/etc/fanMode"), "manuOnly:NA%fan1:70#");
    ASSERT_TRUE(start());
    EXPECT_EQ(pwm("fan1"), "178");
    EXPECT_EQ(pwm("fan2"), "127"); // manualModeDefPercentage 50
    EXPECT_EQ(file("/etc/fanMode"), "manuOnly:NA%fan1:70#fan2:50#");

    setPwm("fan2", "7");
    client().setFanMode("manuOnly:NA%fan1:70#");
    EXPECT_EQ(pwm("fan2"), "7");
    EXPECT_EQ(file("/etc/fanMode"), "manuOnly:NA%fan1:70#fan2:3#");
}

TEST_F(Persistence, UnusableHistoryStartsAutomatic)
{
    testbench::writeFile(root.at(flagFile), "permanent");
    for (const char* history : {"", "garbage"})
    {
        SCOPED_TRACE(std::string("history ") + history);
        testbench::writeFile(root.at("/etc/fanMode"), history);
        ASSERT_TRUE(start());
        EXPECT_TRUE(logged("restore history fan mode is : autoMode:stand"));
        EXPECT_EQ(client().fanMode(), "autoMode:stand");
        stop();
        clearLog();
    }
}

TEST_F(Persistence, HistoryIsPrintedEscapedOnOneLine)
{
    // A word of the history file ends at white space, not at a terminal
    // escape.
    testbench::writeFile(root.at(flagFile), "permanent");
    testbench::writeFile(root.at("/etc/fanMode"), "manuAlls:60\x1b[2J\x07");
    ASSERT_TRUE(start());
    EXPECT_THAT(daemon->output(), HasSubstr("restore history fan mode is : "
                                            "manuAlls:60\\x1b[2J\\x07\n"));
}

TEST_F(Persistence, FlagFileReadsAndHistoryFileLocation)
{
    config["fileModeFile"] = "/var/lib/fanModeHistory";
    writeConfig(config);
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:40");
    EXPECT_EQ(file("/var/lib/fanModeHistory"), "manuAlls:40");
    EXPECT_FALSE(exists("/etc/fanMode"));

    // Read from the file on every read; letter case counts.
    testbench::writeFile(root.at(flagFile), "Permanent");
    EXPECT_FALSE(client().getBool(modePath, modeIface, "fanModePermanentSave"));
    testbench::writeFile(root.at(flagFile), "permanent extra");
    EXPECT_TRUE(client().getBool(modePath, modeIface, "fanModePermanentSave"));
    // No file: fanModeHistory decides (false here).
    std::filesystem::remove(root.at(flagFile));
    EXPECT_FALSE(client().getBool(modePath, modeIface, "fanModePermanentSave"));

    // fanMode reads the history file first, the stored value without it.
    testbench::writeFile(root.at("/var/lib/fanModeHistory"), "manuAlls:77 x");
    EXPECT_EQ(client().fanMode(), "manuAlls:77");
    std::filesystem::remove(root.at("/var/lib/fanModeHistory"));
    EXPECT_EQ(client().fanMode(), "manuAlls:40");
}

// What stands at the flag and history paths in place of a file is refused
// with its reason and left as it is: the daemon starts (never waiting on a
// FIFO, never reading the zero device without end) and goes on as without
// the files.
TEST_F(Persistence, KeptFilesThatAreNoFilesAreRefused)
{
    const std::vector<std::string> paths = {root.at(flagFile),
                                            root.at("/etc/fanMode")};
    for (const auto& row : testbench::refusedFiles(std::size_t{64} << 10))
    {
        if (!row.thing)
        {
            continue; // a file of any size is read (below)
        }
        SCOPED_TRACE(row.name);
        for (const auto& path : paths)
        {
            testbench::placeRefusedFile(path, row, "permanent");
        }
        clearLog();
        ASSERT_TRUE(start());
        EXPECT_EQ(client().fanMode(), "autoMode:stand");
        EXPECT_TRUE(logged("read file " + paths[0] + " failed: " + row.reason));
        EXPECT_TRUE(logged("read file " + paths[1] + " failed: " + row.reason));
        for (const auto& path : paths)
        {
            EXPECT_NE(std::filesystem::symlink_status(path).type(),
                      std::filesystem::file_type::regular)
                << path;
        }
        stop();
    }
}

// The flag and history files are read for their first word whatever their
// size: the kept mode comes back.
TEST_F(Persistence, KeptFilesOfAnySizeAreReadForTheirFirstWord)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {root.at(flagFile), "permanent\n"},
        {root.at("/etc/fanMode"), "manuAlls:60\n"}};
    for (const auto& [path, word] : files)
    {
        testbench::writeFile(path, word);
        std::filesystem::resize_file(path, std::size_t{4} << 20);
    }
    ASSERT_TRUE(start());
    EXPECT_TRUE(client().getBool(modePath, modeIface, "fanModePermanentSave"));
    EXPECT_TRUE(logged("restore history fan mode is : manuAlls:60"));
    EXPECT_EQ(pwm("fan1"), "153");
    EXPECT_EQ(client().fanMode(), "manuAlls:60");
}

} // namespace
} // namespace fantest
