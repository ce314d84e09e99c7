// The fan mode object's properties, the per-fan objects, their signals,
// and start-up: configuration, command line and bus failures.
#include "fanmoded_fixture.hpp"

#include <sys/wait.h>

namespace fantest
{
namespace
{

// Fixture for the tests on the fan mode object, the per-fan objects and start-up; it adds runToEnd
// for runs that must exit on their own instead of serving.
class Objects : public FanmodedTest
{
protected:
    // Result of a run that ended by itself: the exit code as runToEnd decodes it, and everything
    // the process printed.
    struct Ended
    {
        int code; // exit status; -1 when killed or still running
        std::string output;
    };

    // Runs the daemon until it ends by itself (it must not start serving).
    Ended runToEnd(std::vector<std::string> args = {})
    {
        auto p = makeDaemon();
        p->launch(args);
        // Waits at most 20 seconds. An empty status (still running at the deadline) or a status
        // that is not a normal exit (killed by a signal) becomes -1, so an EXPECT_EQ on a real
        // exit code fails in both cases.
        auto status = p->wait(std::chrono::seconds(20));
        int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return {code, p->output()};
    }
};

// Fans are listed sorted by name as strings, so "fan10" comes between "fan1" and "fan2", and every
// entry ends with '#'.
TEST_F(Objects, FanListAndRatesInNameOrder)
{
    auto config = fansConfig({"fan2", "fan10", "fan1"});
    // Only fan2, the first entry in the list given, gets a hardware text; fan1 has none and is
    // expected to show its own name.
    config["fans"][0]["hardware"] = "Fan board 2";
    writeConfig(config);
    ASSERT_TRUE(start());
    EXPECT_EQ(client().getString(modePath, modeIface, "fans"),
              "fan1#fan10#fan2#");
    // The expected rates equal PWM*100/255 rounded up: 127 gives 49.8 and reads as 50, 1 gives
    // 0.39 and reads as 1, and 255 gives 100.
    setPwm("fan1", "127");
    setPwm("fan2", "255");
    setPwm("fan10", "1");
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:50#fan10:1#fan2:100#");
    // Writing AllFanRate changes nothing a read returns.
    client().setString(modePath, modeIface, "AllFanRate", "fan1:1#");
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:50#fan10:1#fan2:100#");
    // With the configuration that fansConfig builds, minSetRate reads 20; the per-fan tests below
    // use this 20 % floor.
    EXPECT_EQ(client().getInt(modePath, modeIface, "minSetRate"), 20);
    EXPECT_EQ(client().getString(fanPath("fan2"), fanIface, "hardware"),
              "Fan board 2");
    EXPECT_EQ(client().getString(fanPath("fan1"), fanIface, "hardware"),
              "fan1");
    // Read-only properties are refused by the bus layer.
    EXPECT_THROW(client().setString(modePath, modeIface, "fans", "x#"),
                 BusError);
    EXPECT_THROW(client().setInt(modePath, modeIface, "minSetRate", 5),
                 BusError);
}

// AllFanRate reads every PWM file as it is at that read, whatever came to
// its path since the last one: a file put in its place, one removed (PWM
// 0), a FIFO (refused, logged, PWM 0), and a file back again.
TEST_F(Objects, AllFanRateReadsWhatIsAtEachPathNow)
{
    writeConfig(fansConfig({"fan1", "fan2", "fan10"}));
    ASSERT_TRUE(start());
    setPwm("fan1", "127");
    setPwm("fan2", "255");
    setPwm("fan10", "1");
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:50#fan10:1#fan2:100#");
    // The new content is written under another name and renamed over the path, so a different file
    // stands there. The read gives 100 only if the path is opened again, not if an earlier handle
    // is kept.
    const std::string fresh = pwmFiles.at("fan1") + ".new";
    testbench::writeFile(fresh, "255");
    std::filesystem::rename(fresh, pwmFiles.at("fan1"));
    // fan10's file is gone and reads as PWM 0; fan2's path becomes a FIFO, which is refused and
    // logged and also reads as 0.
    std::filesystem::remove(pwmFiles.at("fan10"));
    std::filesystem::remove(pwmFiles.at("fan2"));
    testbench::makeNotAFile(pwmFiles.at("fan2"), testbench::NotAFile::fifo);
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:100#fan10:0#fan2:0#");
    EXPECT_TRUE(logged("read file " + pwmFiles.at("fan2") +
                       " failed: a FIFO, not a regular file"));
    // The FIFO is removed first, so setPwm can put a regular file back at that path.
    std::filesystem::remove(pwmFiles.at("fan2"));
    setPwm("fan2", "64");
    setPwm("fan10", "128");
    setPwm("fan1", "0");
    // Same rounding up: 128 gives 50.2 and reads as 51, 64 gives 25.1 and reads as 26, and 0 stays
    // 0.
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:0#fan10:51#fan2:26#");

    // A file of any size is read for its first word.
    for (const char* fan : {"fan1", "fan10"})
    {
        // Each file gets "255\n" and is then grown to 4 MiB of zero bytes. Only the first word
        // counts, so fan1 and fan10 read 100, while fan2 keeps its 26.
        setPwm(fan, "255\n");
        std::filesystem::resize_file(pwmFiles.at(fan), std::size_t{4} << 20);
    }
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"),
              "fan1:100#fan10:100#fan2:26#");
    // value reports the raw PWM of that first word.
    EXPECT_EQ(client().getInt(fanPath("fan1"), fanIface, "value"), 255);
}

// Normal polarity: PWM 255 is full speed, and the 20 % floor is 255*20/100 = 51.
TEST_F(Objects, PerFanReadsAndWritesNormalPolarity)
{
    writeConfig(fansConfig({"fan1"}));
    ASSERT_TRUE(start());
    const auto path = fanPath("fan1");
    struct Write
    {
        const char* property;
        int32_t value;
        std::string pwm;
    };
    // Each row gives the property written, the value and the expected PWM file content. valuePwm
    // and valueRate stay between 51 and 255: 10 and -4 rise to 51, and 300 drops to 255. valueRate
    // turns percent into PWM rounding down, so 50 gives 127.5 and lands at 127. value writes 10
    // and -5 as given and lands 300 at 255.
    const std::vector<Write> writes = {
        {"valuePwm", 10, "51"},    {"valuePwm", 300, "255"},
        {"valuePwm", 128, "128"},  {"valuePwm", -4, "51"},
        {"valueRate", 0, "51"},    {"valueRate", 50, "127"},
        {"valueRate", 150, "255"}, {"value", 300, "255"},
        {"value", 10, "10"},       {"value", -5, "-5"},
    };
    // Rows run in order against the one fan, and each checks the file right after its own write.
    for (const auto& w : writes)
    {
        SCOPED_TRACE(std::string(w.property) + " = " + std::to_string(w.value));
        client().setInt(path, fanIface, w.property, w.value);
        EXPECT_EQ(pwm("fan1"), w.pwm);
    }
    // The log keeps both the request as received (rate 150, and the raw -5) and the PWM that went
    // to the file (255).
    EXPECT_TRUE(logged("dbus  fan1 set pwm : rate 150"));
    EXPECT_TRUE(logged("fan1   write pwm : 255"));
    EXPECT_TRUE(logged("dbus  fan1 set pwm : -5"));

    setPwm("fan1", "127");
    EXPECT_EQ(client().getInt(path, fanIface, "valuePwm"), 127);
    EXPECT_EQ(client().getInt(path, fanIface, "value"), 127);
    // PWM 127 reads back as rate 50, by the same rounding up as AllFanRate.
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 50);
    EXPECT_EQ(pwm("fan1"), "127"); // reads leave the file alone
    // Rate 0 is raised to the floor, PWM 51, which reads back as exactly 20.
    client().setInt(path, fanIface, "valueRate", 0);
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 20);

    // With the file gone, both readings fall to 0 and the calls still succeed.
    std::filesystem::remove(pwmFiles.at("fan1"));
    EXPECT_EQ(client().getInt(path, fanIface, "valuePwm"), 0);
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 0);
}

// With fanFullSpeedIsPwmLow the scale is reversed: 100 % is PWM 0, and the 20 % floor is 255 - 51
// = 204.
TEST_F(Objects, PerFanReadsAndWritesInvertedPolarity)
{
    auto config = fansConfig({"fan1"});
    config["fanFullSpeedIsPwmLow"] = true;
    writeConfig(config);
    ASSERT_TRUE(start());
    const auto path = fanPath("fan1");
    // Full speed is PWM 0; the minimum speed (20 %) is PWM 204, the
    // highest value valuePwm takes.
    const std::vector<std::pair<int32_t, std::string>> pwms = {
        {0, "0"}, {100, "100"}, {204, "204"}, {250, "204"}, {-3, "0"}};
    // Out-of-range writes are held inside 0..204: 250 drops to 204 and -3 rises to 0.
    for (const auto& [value, expected] : pwms)
    {
        SCOPED_TRACE("valuePwm = " + std::to_string(value));
        client().setInt(path, fanIface, "valuePwm", value);
        EXPECT_EQ(pwm("fan1"), expected);
    }
    client().setInt(path, fanIface, "valueRate", 100);
    EXPECT_EQ(pwm("fan1"), "0");
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 100);
    // Rate 5 is raised to the floor, PWM 204, which reads back as 20.
    client().setInt(path, fanIface, "valueRate", 5);
    EXPECT_EQ(pwm("fan1"), "204");
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 20);
    // A missing file reads as PWM 0, which under this polarity is full speed, so valueRate gives
    // 100.
    std::filesystem::remove(pwmFiles.at("fan1"));
    EXPECT_EQ(client().getInt(path, fanIface, "valueRate"), 100);
}

TEST_F(Objects, SignalsOnPublicationAndWrites)
{
    writeConfig(fansConfig({"fan1", "fan2"}));
    // Making the client first sets up its signal subscription before the daemon publishes
    // anything, so the start-up signals are caught.
    client(); // listening before the daemon starts
    ASSERT_TRUE(start());
    client().getInt(modePath, modeIface, "minSetRate");

    auto published = client().takeSignals();
    std::vector<std::string> seen;
    for (const auto& s : published)
    {
        // Only signals from paths under the daemon's prefix are kept; rfind at position 0 is a
        // starts-with test.
        if (s.path.rfind("/xyz/openbmc_project/tarnel/", 0) == 0)
        {
            seen.push_back(s.member + " " + s.path + " " + s.property);
        }
    }
    const std::string mode = modePath;
    const std::string fan1 = fanPath("fan1");
    // Expected order: the mode object is added and its six properties announced, then each fan in
    // name order with its four properties. InterfacesAdded carries no property name, which leaves
    // the trailing space.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "InterfacesAdded " + mode + " ",
                        "PropertiesChanged " + mode + " fanMode",
                        "PropertiesChanged " + mode + " fans",
                        "PropertiesChanged " + mode + " AllFanRate",
                        "PropertiesChanged " + mode + " minSetRate",
                        "PropertiesChanged " + mode + " logflag",
                        "PropertiesChanged " + mode + " fanModePermanentSave",
                        "InterfacesAdded " + fan1 + " ",
                        "PropertiesChanged " + fan1 + " valuePwm",
                        "PropertiesChanged " + fan1 + " valueRate",
                        "PropertiesChanged " + fan1 + " value",
                        "PropertiesChanged " + fan1 + " hardware",
                        "InterfacesAdded " + fanPath("fan2") + " ",
                        "PropertiesChanged " + fanPath("fan2") + " valuePwm",
                        "PropertiesChanged " + fanPath("fan2") + " valueRate",
                        "PropertiesChanged " + fanPath("fan2") + " value",
                        "PropertiesChanged " + fanPath("fan2") + " hardware",
                    }));

    // Drains the queued signals and returns the names of the changed properties under the daemon's
    // prefix, so each check sees only what happened since the call before it.
    auto changed = [this] {
        std::vector<std::string> names;
        for (const auto& s : client().takeSignals())
        {
            if (s.member == "PropertiesChanged" &&
                s.path.rfind("/xyz/openbmc_project/tarnel/", 0) == 0)
            {
                names.push_back(s.property);
            }
        }
        return names;
    };
    using Names = std::vector<std::string>;

    // A new mode is announced once, as fanMode.
    client().setFanMode("manuAlls:50");
    EXPECT_EQ(changed(), Names{"fanMode"});
    client().setFanMode("manuAlls:50"); // stored value unchanged
    EXPECT_EQ(changed(), Names{});
    client().setFanMode("manuAlls:abc"); // refused
    client().setFanMode("nothing");
    client().setFanMode("");
    // Neither the repeated mode nor the three refused values ("manuAlls:abc", "nothing", "") sends
    // any signal.
    EXPECT_EQ(changed(), Names{});

    // logflag writes take effect (true reads back) and write a log line, yet no signal is sent in
    // either direction.
    client().setBool(modePath, modeIface, "logflag", true);
    EXPECT_TRUE(client().getBool(modePath, modeIface, "logflag"));
    client().setBool(modePath, modeIface, "logflag", false);
    EXPECT_EQ(changed(), Names{});
    EXPECT_TRUE(logged("set fan mode test log 1"));

    // fanModePermanentSave signals only when its value changes, so the second true sends nothing.
    client().setBool(modePath, modeIface, "fanModePermanentSave", true);
    EXPECT_EQ(changed(), Names{"fanModePermanentSave"});
    client().setBool(modePath, modeIface, "fanModePermanentSave", true);
    EXPECT_EQ(changed(), Names{});

    // This write does signal, although reads of AllFanRate keep returning the measured rates.
    client().setString(modePath, modeIface, "AllFanRate", "x");
    EXPECT_EQ(changed(), Names{"AllFanRate"});

    // All three per-fan properties are written with 100, and none of these writes signals.
    for (const char* p : {"valuePwm", "valueRate", "value"})
    {
        client().setInt(fanPath("fan1"), fanIface, p, 100);
    }
    EXPECT_EQ(changed(), Names{});
}

TEST_F(Objects, TestLoggingFlag)
{
    writeConfig(fansConfig({"fan1"}));
    // -k turns the test log on from the start: logflag reads true, and start-up and mode changes
    // write extra lines.
    ASSERT_TRUE(start({"-k"}));
    EXPECT_TRUE(client().getBool(modePath, modeIface, "logflag"));
    EXPECT_TRUE(logged("test Logging enabled------ "));
    EXPECT_TRUE(logged(" buildFanByJson fan: "));
    EXPECT_TRUE(logged("fan: fan1   path: " + pwmFiles.at("fan1")));
    client().setFanMode("manuAlls:50");
    EXPECT_TRUE(logged("set fan mode :manuAlls  value is: 50"));
    EXPECT_TRUE(logged("now fan ctrl  status: running"));
}

TEST_F(Objects, ConfigurationFileAndWildcards)
{
    // Two entries with the same name: the later one wins. A "**" outside
    // /sys/devices/platform/ stays as it is.
    testbench::writeFile(
        root.at("/sys/devices/platform/pwm-fan/hwmon/hwmon3/pwm1"), "0");
    testbench::writeFile(
        root.at("/sys/devices/platform/pwm-fan/hwmon/hwmon3/pwm2"), "0");
    // fanA takes the second entry's path, with hwmon3 found for "**", and its hardware falls back
    // to the name because that entry has none. fanC's "**" under /sys/devices/platform/ matches
    // nothing and is logged unchanged. manualMinFanPercentage 0 makes minSetRate 0.
    writeConfig({{"fans",
                  {{{"name", "fanA"},
                    {"path", "/sys/devices/platform/pwm-fan/hwmon/**/pwm1"},
                    {"hardware", "first"}},
                   {{"name", "fanA"},
                    {"path", "/sys/devices/platform/pwm-fan/hwmon/**/pwm2"}},
                   {{"name", "fanB"}, {"path", "/sys/class/hwmon/**/pwm1"}},
                   {{"name", "fanC"},
                    {"path", "/sys/devices/platform/missing/**/pwm1"}}}},
                 {"manualMinFanPercentage", 0}});
    ASSERT_TRUE(start({"-k"}));
    EXPECT_TRUE(
        logged("fan: fanA   path: " +
               root.at("/sys/devices/platform/pwm-fan/hwmon/hwmon3/pwm2")));
    EXPECT_TRUE(
        logged("fan: fanB   path: " + root.at("/sys/class/hwmon/**/pwm1")));
    EXPECT_TRUE(logged("fan: fanC   path: " +
                       root.at("/sys/devices/platform/missing/**/pwm1")));
    EXPECT_EQ(client().getString(fanPath("fanA"), fanIface, "hardware"),
              "fanA");
    EXPECT_TRUE(logged("fanMode: manualMinFanPercentage=0"));
    // Without fileModeFile, the history file is /etc/fanMode.
    EXPECT_TRUE(logged("fanMode: fileModeFile=/etc/fanMode"));
    EXPECT_EQ(client().getInt(modePath, modeIface, "minSetRate"), 0);
}

TEST_F(Objects, MissingConfigurationStartsWithoutFans)
{
    // With no configuration file, the daemon still starts and serves an empty fan list; AllFanRate
    // then reads "NoFan" instead of an empty string.
    ASSERT_TRUE(start());
    EXPECT_EQ(client().getString(modePath, modeIface, "fans"), "");
    EXPECT_EQ(client().getString(modePath, modeIface, "AllFanRate"), "NoFan");
    EXPECT_TRUE(
        logged("Failed json: " + root.at("/usr/share/swampd/manu_config.json") +
               " no exist!!"));
    EXPECT_TRUE(logged("start fan mode ctrl,version is 0.0.1"));
}

TEST_F(Objects, ConfigurationErrorsExitWithOne)
{
    struct Bad
    {
        std::string text;
        std::string logLine;
    };
    // Each row gives the file text and an extra log line to look for; an empty line means only
    // "Failed json: " is checked. The rows cover a parse failure, a JSON comment, a wrong
    // top-level type, fans missing or mistyped, missing or mistyped name and path, names unusable
    // in an object path, a mistyped fanModeHistory or manualMinFanPercentage, a percentage of
    // 1e12, and nesting deeper than 64.
    const std::vector<Bad> bad = {
        {"{ not json", "Invalid json - parse failed"},
        {"{\"fans\": [] /* comment */}", "Invalid json - parse failed"},
        {"[1, 2]", ""},
        {"{}", ""},
        {"{\"fans\": {}}", ""},
        {"{\"fans\": [{\"path\": \"/sys/x\"}]}", ""},
        {"{\"fans\": [{\"name\": \"fan1\"}]}", ""},
        {"{\"fans\": [{\"name\": \"fan1\", \"path\": 5}]}", ""},
        // Names that cannot be part of the fan's object path.
        {"{\"fans\": [{\"name\": \"fan-1\", \"path\": \"/sys/x\"}]}", ""},
        {"{\"fans\": [{\"name\": \"\", \"path\": \"/sys/x\"}]}", ""},
        {"{\"fans\": [], \"fanModeHistory\": \"yes\"}", ""},
        {"{\"fans\": [], \"manualMinFanPercentage\": \"20\"}", ""},
        {"{\"fans\": [], \"manualMinFanPercentage\": 1e12}", ""},
        {testbench::deeplyNestedJson(R"({"fans": [], "other": )", "}"),
         root.at("/usr/share/swampd/manu_config.json") +
             ": nested deeper than 64 levels"},
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.text);
        testbench::writeFile(root.at("/usr/share/swampd/manu_config.json"),
                             b.text);
        // The log is cleared before each run, so logged() sees only this row's lines.
        clearLog();
        auto ended = runToEnd();
        EXPECT_EQ(ended.code, 1);
        EXPECT_TRUE(logged("Failed json: "));
        if (!b.logLine.empty())
        {
            EXPECT_TRUE(logged(b.logLine));
        }
        // The failure is printed as well as logged, the service name is never taken, and no flag
        // file is left behind.
        EXPECT_THAT(ended.output, HasSubstr("Failed json: "));
        EXPECT_FALSE(bus.hasOwner(service));
        // Nothing written before the configuration was read.
        EXPECT_FALSE(exists("/var/lib/fan_fanMode_permanent"));
    }
    // An unreadable file.
    chmod(root.at("/usr/share/swampd/manu_config.json").c_str(), 0);
    // chmod 0 does not stop a privileged process from reading, so access() checks that the file
    // really is unreadable, and the case is skipped otherwise.
    if (access(root.at("/usr/share/swampd/manu_config.json").c_str(), R_OK) !=
        0)
    {
        clearLog();
        EXPECT_EQ(runToEnd().code, 1);
        EXPECT_TRUE(logged("Unable to open json file."));
    }
}

TEST_F(Objects, CommandLine)
{
    writeConfig(fansConfig({"fan1"}));
    // -c naming a missing file or a directory is refused.
    for (const std::string& arg : {root.at("/nonexistent.json"), root.path()})
    {
        auto ended = runToEnd({"-c", arg});
        // Any nonzero exit is accepted, and the bus name must stay free.
        EXPECT_GT(ended.code, 0);
        EXPECT_FALSE(bus.hasOwner(service));
    }
    // --help prints its text and exits 0 without serving.
    auto help = runToEnd({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_THAT(help.output, HasSubstr("tarnel Fan Control"));

    // -c with another file, in any order with -k.
    const std::string other = root.at("/etc/other.json");
    auto config = fansConfig({"fanX"});
    testbench::writeFile(other, config.dump());
    // -c comes before -k here; fanX, which exists only in the other file, shows that the default
    // file was not read.
    ASSERT_TRUE(start({"-c", other, "-k"}));
    EXPECT_EQ(client().getString(modePath, modeIface, "fans"), "fanX#");
}

TEST_F(Objects, BusFailuresEndTheDaemon)
{
    writeConfig(fansConfig({"fan1"}));
    ASSERT_TRUE(start());
    // The name is taken: a second daemon does not serve without it.
    auto second = runToEnd();
    EXPECT_EQ(second.code, 1);
    EXPECT_THAT(second.output, HasSubstr("xyz.openbmc_project.tarnel.fanMode"));

    // No bus at all.
    auto env = this->env();
    // Points the system bus at a socket path where nothing listens, so connecting fails.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + root.at("/run/no-bus");
    // Built directly instead of through the fixture, so that it runs with the changed environment.
    testbench::Daemon lonely(testbench::built("daemons/fanmoded/fanmoded"),
                             service, env);
    lonely.launch();
    auto status = lonely.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_THAT(lonely.output(), HasSubstr("cannot connect to the system bus"));
}

} // namespace
} // namespace fantest
