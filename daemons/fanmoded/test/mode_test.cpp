// Fan mode strings through the fanMode property: what each writes to the
// PWM files, the PID daemon's zones and the mode-history file, and how the
// extension script receives them.
#include "fanmoded_fixture.hpp"
#include "tarnel/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fantest
{
namespace
{

using Pwms = std::map<std::string, std::string>;

class Modes : public FanmodedTest
{
protected:
    void SetUp() override
    {
        FanmodedTest::SetUp();
        writeConfig(fansConfig({"fan1", "fan2", "fan10"}));
    }
};

struct ModeCase
{
    std::string mode;
    // PWM files after the write; empty: left as they were ("7").
    Pwms pwm;
    // The write is taken: fanMode reads it back and the history holds
    // `history` (the mode itself when empty).
    bool taken;
    std::string history = "";
    // Manual state of both zones afterwards, when taken.
    bool manual = true;
};

TEST_F(Modes, StringsTable)
{
    const Pwms all51 = {{"fan1", "51"}, {"fan2", "51"}, {"fan10", "51"}};
    const Pwms all255 = {{"fan1", "255"}, {"fan2", "255"}, {"fan10", "255"}};
    const Pwms all127 = {{"fan1", "127"}, {"fan2", "127"}, {"fan10", "127"}};
    const Pwms all102 = {{"fan1", "102"}, {"fan2", "102"}, {"fan10", "102"}};
    const Pwms all153 = {{"fan1", "153"}, {"fan2", "153"}, {"fan10", "153"}};
    const std::vector<ModeCase> cases = {
        {"manuAlls:60", all153, true},
        {"manuAlls:0", all51, true},
        {"manuAlls:5", all51, true},
        {"manuAlls:150", all255, true},
        {"manuAlls:99999999999999999999", all255, true},
        {"manuAlls:50abc", all127, true},
        {"manuAlls:abc", {}, false},
        {"manuAlls:", {}, false},
        {"manuAlls:-5", {}, false},
        {"manuAlls:-0", {}, false},
        {"manuAlls: 0", {}, false},
        {"manuOnly:40%fan1:80#fan2:10#",
         {{"fan1", "204"}, {"fan2", "51"}, {"fan10", "102"}},
         true,
         "manuOnly:40%fan1:80#fan10:40#fan2:20#"},
        // An item without its "#" is ignored.
        {"manuOnly:40%fan1:80", all102, true,
         "manuOnly:40%fan1:40#fan10:40#fan2:40#"},
        // Unknown fan names are skipped.
        {"manuOnly:40%ghost:90#fan10:100#",
         {{"fan1", "102"}, {"fan2", "102"}, {"fan10", "255"}},
         true,
         "manuOnly:40%fan1:40#fan10:100#fan2:40#"},
        {"manuOnly:60", all153, true, "manuOnly:60%fan1:60#fan10:60#fan2:60#"},
        {"manuOnly:40%fan1:x#", {}, false},
        {"manuOnly:abc%fan1:50#", {}, false},
        {"manuOnly:40%fan1:-1#", {}, false},
        // "NA" at run time leaves every PWM alone and records the rates
        // read back from the files (PWM 7 is rate 3).
        {"manuOnly:NA%", {}, true, "manuOnly:NA%fan1:3#fan10:3#fan2:3#"},
        {"manuOnly:NA%fan2:100#",
         {{"fan1", "7"}, {"fan2", "255"}, {"fan10", "7"}},
         true,
         "manuOnly:NA%fan1:3#fan10:3#fan2:100#"},
        {"autoMode:stand", {}, true, "", false},
        {"", {}, false},
        {"auto", {}, false},
        {"manual:50", {}, false},
        // Passes the keyword check but names no keyword in front: only
        // recorded.
        {"xxmanuAlls:50", {}, true, "", false},
        // Far longer than a mode of a board's fans, but what a property
        // answer carries.
        {"manuAlls:50" + std::string(64 * 1024, '#'), all127, true, "", true},
        // Longer than a property answer (GetAll) may be: refused before
        // the bus would disconnect the daemon for one.
        {"manuAlls:50" + std::string(32 * 1024 * 1024 - 65536, '#'), {}, false},
    };

    ASSERT_TRUE(start());
    std::string previous = client().fanMode();
    for (const auto& c : cases)
    {
        SCOPED_TRACE("mode \"" + c.mode + "\"");
        setAllPwm("7");
        // A known zone state before each case.
        client().setFanMode("autoMode:stand");
        setAllPwm("7");
        previous = client().fanMode();

        ASSERT_NO_THROW(client().setFanMode(c.mode));

        Pwms expected = c.pwm.empty()
                            ? Pwms{{"fan1", "7"}, {"fan2", "7"}, {"fan10", "7"}}
                            : c.pwm;
        EXPECT_EQ(allPwm(), expected);
        if (c.taken)
        {
            EXPECT_EQ(file("/etc/fanMode"),
                      c.history.empty() ? c.mode : c.history);
            EXPECT_EQ(client().fanMode(),
                      c.history.empty() ? c.mode : c.history);
            EXPECT_EQ(zonesManual(), std::vector<bool>(2, c.manual));
            EXPECT_EQ(exists("/run/fanFlag"), c.manual);
        }
        else
        {
            EXPECT_EQ(client().fanMode(), previous);
            EXPECT_EQ(file("/etc/fanMode"), "autoMode:stand");
            EXPECT_EQ(zonesManual(), std::vector<bool>(2, false));
        }
    }
    EXPECT_TRUE(daemon->running());
    EXPECT_TRUE(logged("fan mode set fail,not value"));
    EXPECT_TRUE(logged("fan mode set fail,wrong value format"));
    EXPECT_TRUE(logged("fan mode set fail,value too long"));
}

// A history file grown beyond what a reply carries is answered with an
// error, never sent: the bus would disconnect the daemon for it.
TEST_F(Modes, AHistoryTooLongForAReplyIsAnErrorAnswer)
{
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    testbench::writeFile(root.at("/etc/fanMode"),
                         "manuAlls:50" + std::string(32 << 20, '#'));
    try
    {
        client().fanMode();
        ADD_FAILURE() << "answered";
    }
    catch (const testbench::BusError& e)
    {
        EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.LimitsExceeded");
    }
    EXPECT_TRUE(daemon->running());
    testbench::writeFile(root.at("/etc/fanMode"), "manuAlls:60");
    EXPECT_EQ(client().fanMode(), "manuAlls:60");
}

TEST_F(Modes, ManualWritesLogLinesPerFan)
{
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(logged("fan1  manual set pwm : rate 50"));
    EXPECT_TRUE(logged("fan10  write pwm : 127"));
    client().setFanMode("manuOnly:30%fan2:90#");
    EXPECT_TRUE(logged("fan2  manual set pwm : rate 90"));
    EXPECT_TRUE(logged("fan2  write pwm : 229"));
    EXPECT_TRUE(logged("fan1  manual set pwm : rate 30"));
}

TEST_F(Modes, NewlineInTheModeForgesNoLogLine)
{
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:30\nrm -rf /x");
    EXPECT_TRUE(logged("fan1  manual set pwm : rate 30\\nrm -rf /x"));
    EXPECT_TRUE(logged("fan10  manual set pwm : rate 30\\nrm -rf /x"));
    for (const auto& line : logLines())
    {
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("rm -rf")));
    }
}

// A FIFO configured as a fan's PWM file holds neither the write nor the
// read of the daemon: the other fans are set, the mode is taken, and the
// FIFO stays a FIFO.
TEST_F(Modes, PwmFileThatIsAFifoHoldsNothing)
{
    std::filesystem::remove(pwmFiles.at("fan1"));
    testbench::makeNotAFile(pwmFiles.at("fan1"), testbench::NotAFile::fifo);
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(pwm("fan2"), "127");
    EXPECT_EQ(pwm("fan10"), "127");
    EXPECT_EQ(client().fanMode(), "manuAlls:50");
    EXPECT_TRUE(logged("read file " + pwmFiles.at("fan1") +
                       " failed: a FIFO, not a regular file"));
    EXPECT_EQ(std::filesystem::symlink_status(pwmFiles.at("fan1")).type(),
              std::filesystem::file_type::fifo);
}

// A PWM file is a device attribute, written in place only when it is
// one: a FIFO someone reads gets nothing, a missing file is not created,
// and the other fans are set.
TEST_F(Modes, OnlyAnExistingRegularPwmFileIsWritten)
{
    std::filesystem::remove(pwmFiles.at("fan1"));
    testbench::makeNotAFile(pwmFiles.at("fan1"), testbench::NotAFile::fifo);
    const tarnel::UniqueFd reader(
        ::open(pwmFiles.at("fan1").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    std::filesystem::remove(pwmFiles.at("fan2"));
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(pwm("fan10"), "127");
    EXPECT_EQ(client().fanMode(), "manuAlls:50");
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0)
        << "the PWM written into the FIFO";
    EXPECT_FALSE(std::filesystem::exists(pwmFiles.at("fan2")));
}

TEST_F(Modes, InvertedPolarityFullSpeedIsLowPwm)
{
    auto config = fansConfig({"fan1", "fan2", "fan10"});
    config["fanFullSpeedIsPwmLow"] = true;
    writeConfig(config);
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:100");
    EXPECT_EQ(pwm("fan1"), "0");
    client().setFanMode("manuOnly:20%fan2:50#");
    EXPECT_EQ(pwm("fan1"), "204");
    EXPECT_EQ(pwm("fan2"), "128");
    // Rates read back inverted: PWM 128 is 50 %.
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:20#fan10:20#fan2:50#");
}

// The extension script gets the mode string as its one argument: no shell
// sees it, whatever it holds.
TEST_F(Modes, ExtensionScriptGetsTheModeAsOneArgument)
{
    const std::string script = root.at("/usr/bin/fanModeExtendCtrl.sh");
    const std::string out = root.at("/tmp/extension.log");
    const std::string marker = root.at("/tmp/injected");
    testbench::makeDirs(root.at("/tmp"));
    testbench::writeFile(
        script, "#!/bin/sh\n"
                "printf 'argc=%s\\n' \"$#\" >> \"" +
                    out +
                    "\"\n"
                    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"" +
                    out + "\"; done\n");
    chmod(script.c_str(), 0755);
    ASSERT_TRUE(start());

    const std::vector<std::string> modes = {
        "autoMode:stand",
        "autoMode:x;touch " + marker,
        "autoMode:x && touch " + marker,
        "autoMode:$(touch " + marker + ")",
        "autoMode:`touch " + marker + "`",
        "manuAlls:50|touch " + marker,
        "manuOnly:40%fan1:60#'\"; touch " + marker + "\n",
    };
    std::string expected;
    for (const auto& mode : modes)
    {
        client().setFanMode(mode);
        expected += "argc=1\n[" + mode + "]\n";
    }
    EXPECT_EQ(testbench::readFile(out),
              "argc=1\n[autoMode:stand]\n" + expected); // start-up apply first
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The last mode still set the fans: fan1 60 %, the others 40 %.
    EXPECT_EQ(pwm("fan1"), "153");
    EXPECT_EQ(pwm("fan2"), "102");
}

TEST_F(Modes, ExtensionScriptThatCannotRunIsLogged)
{
    const std::string script = root.at("/usr/bin/fanModeExtendCtrl.sh");
    testbench::writeFile(script, "#!/bin/sh\nexit 0\n");
    chmod(script.c_str(), 0644); // not executable
    ASSERT_TRUE(start());
    client().setFanMode("manuAlls:60");
    EXPECT_TRUE(
        logged("cmd fail  is /usr/bin/fanModeExtendCtrl.sh manuAlls:60"));
    // The mode is applied all the same.
    EXPECT_EQ(client().fanMode(), "manuAlls:60");
    EXPECT_EQ(pwm("fan1"), "153");
}

TEST_F(Modes, RestartTagRestartsOnlyFromAutomaticAndOnlyOnChange)
{
    ASSERT_TRUE(start());
    ASSERT_THAT(systemctlCalls(), ::testing::IsEmpty());

    client().setFanMode("autoMode:a_restart");
    EXPECT_EQ(systemctlCalls(),
              std::vector<std::string>{"restart phosphor-pid-control"});
    EXPECT_EQ(file("/etc/fanMode"), "autoMode:a_restart");
    EXPECT_EQ(client().fanMode(), "autoMode:a_restart");

    // The same string again only switches to automatic.
    client().setFanMode("autoMode:a_restart");
    EXPECT_EQ(systemctlCalls().size(), 1u);

    // "_restart" alone is too short to count.
    client().setFanMode("autoMode:_restart");
    EXPECT_EQ(systemctlCalls().size(), 1u);

    // From manual mode a restart tag only returns to automatic.
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(zonesManual(), std::vector<bool>(2, true));
    client().setFanMode("autoMode:b_restart");
    EXPECT_EQ(systemctlCalls().size(), 1u);
    EXPECT_EQ(zonesManual(), std::vector<bool>(2, false));
}

} // namespace
} // namespace fantest
