// fantune as the client of fanmoded on a private bus: the fan sensors and
// the fan-control flag service are served by platform-standin, beside the
// PID daemon's zones and the systemd unit that fanmoded uses.
#include "fanmoded_fixture.hpp"
#include "fantune_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <testbench/raw_server.hpp>

namespace fantunetest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The service that fantune sets logflag on through the Properties interface.
constexpr const char* fanCtrlService = "xyz.openbmc_project.tarnel.FanCtrl";
constexpr const char* propertiesIface = "org.freedesktop.DBus.Properties";

// Tachometer readings for Fan1 and Fan2 only. Fan3 gets none, so getfan shows its RPM as -1.
json fanSensors()
{
    json objects = json::object();
    const std::pair<const char*, double> speeds[] = {{"Fan1", 4500.0},
                                                     {"Fan2", 7260.5}};
    for (const auto& [fan, rpm] : speeds)
    {
        // One object per fan, with Value typed as a double ("sig": "d") so that a fractional speed
        // such as 7260.5 survives.
        objects[std::string("/xyz/openbmc_project/sensors/fan_tach/") + fan] = {
            {"xyz.openbmc_project.Sensor.Value",
             {{"properties", {{"Value", {{"sig", "d"}, {"value", rpm}}}}}}}};
    }
    return {{"service", "xyz.openbmc_project.FanSensor"}, {"objects", objects}};
}

json fanCtrlFlag()
{
    // logflag starts as false, so the Set calls recorded later are the only changes made to it.
    return {{"service", fanCtrlService},
            {"objects",
             {{"/xyz/openbmc_project/tarnel/fanctrl",
               {{"xyz.openbmc_project.fanctrl.flag",
                 {{"properties", {{"logflag", false}}}}}}}}}};
}

// The logflag values the fan-control flag service was sent.
std::vector<bool> fanCtrlFlagSets(const platform::Standin& standin)
{
    std::vector<bool> values;
    for (const auto& call :
         standin.callsTo(fanCtrlService, propertiesIface, "Set"))
    {
        // A Properties Set carries interface, property and value, so index 2 is the value.
        values.push_back(call.args.at(2).at("value").get<bool>());
    }
    return values;
}

class FantuneFanMode : public fantest::FanmodedTest
{
protected:
    void SetUp() override
    {
        FanmodedTest::SetUp();
        // The fixture's standin is dropped before the replacement is made. The replacement also
        // serves the systemd units, the PID daemon, the fan sensors and the fan-control flag.
        standin.reset();
        standin = std::make_unique<platform::Standin>(platform::Descriptions{
            .files = {platform::serviceFile("systemd-units"),
                      platform::serviceFile("pid-control")},
            .inlined = {fanSensors(), fanCtrlFlag()}});
        // Fan3 has no tachometer sensor.
        writeConfig(fansConfig({"Fan1", "Fan2", "Fan3"}));
        // Starts fanmoded; every test needs it except where it is stopped.
        ASSERT_TRUE(start());
    }

    FantuneRun fantune{root};
};

struct ModeWordCase
{
    std::vector<std::string> args;
    std::string sent;
    // Maps each fan name to the pwm text expected after the run.
    std::map<std::string, std::string> pwm; // empty: not looked at
};

TEST_F(FantuneFanMode, SetfanModeWordsSendModeStrings)
{
    const std::map<std::string, std::string> all153 = {
        {"Fan1", "153"}, {"Fan2", "153"}, {"Fan3", "153"}};
    const ModeWordCase cases[] = {
        {{"setfan", "manual", "60"}, "manuAlls:60", all153},
        {{"setfan", "manual"}, "manuOnly:NA%", {}},
        {{"setfan", "auto"}, "autoMode:stand", {}},
        {{"setfan", "manual", "60"}, "manuAlls:60", all153},
        {{"setfan", "auto", "tuning_restart"}, "autoMode:tuning_restart", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sent);
        fantune.syslog.clear();
        // Each case starts from pwm 7, so a case that sets no rate shows up as an unchanged 7.
        setAllPwm("7");
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_THAT(fantune.syslog.lines(),
                    testing::Contains("150 set fanmode " + c.sent));
        // Only the first nine characters are compared, which is the mode word and its colon, such
        // as "manuAlls:".
        EXPECT_EQ(client().fanMode().substr(0, 9), c.sent.substr(0, 9));
        if (!c.pwm.empty())
        {
            // 60 % of 255 is 153, written to every fan.
            EXPECT_EQ(allPwm(), c.pwm);
        }
    }
    // Both PID zones end up not manual because the last case switches back to auto.
    EXPECT_EQ(zonesManual(), (std::vector<bool>{false, false}));
}

struct RateCase
{
    std::vector<std::string> args;
    std::string out;
    std::map<std::string, std::string> pwm;
};

TEST_F(FantuneFanMode, SetfanRatesGoToTheFans)
{
    // The rate becomes pwm as percent of 255 with the fraction dropped: 70 gives 178 (178.5), 50
    // gives 127 (127.5), and 45 gives 114 (114.75).
    const RateCase cases[] = {
        {{"setfan", "Fan1", "70"},
         "set Fan1 = 70%\n",
         {{"Fan1", "178"}, {"Fan2", "7"}, {"Fan3", "7"}}},
        {{"setfan", "all", "50"},
         "set Fan1 = 50%\nset Fan2 = 50%\nset Fan3 = 50%\n",
         {{"Fan1", "127"}, {"Fan2", "127"}, {"Fan3", "127"}}},
        {{"setfan", "All", "100", "-z", "3"},
         "set Fan1 = 100%\nset Fan2 = 100%\nset Fan3 = 100%\n",
         {{"Fan1", "255"}, {"Fan2", "255"}, {"Fan3", "255"}}},
        {{"setfan", "Fan2", " 45abc"},
         "set Fan2 = 45%\n",
         {{"Fan1", "7"}, {"Fan2", "114"}, {"Fan3", "7"}}},
        // No number: 0, which fanmoded raises to its minimum (20 %).
        {{"setfan", "Fan3", "abc"},
         "set Fan3 = 0%\n",
         {{"Fan1", "7"}, {"Fan2", "7"}, {"Fan3", "51"}}},
        {{"setfan", "Fan1"}, "", {{"Fan1", "7"}, {"Fan2", "7"}, {"Fan3", "7"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.out);
        setAllPwm("7");
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(allPwm(), c.pwm);
    }
    // This checks the exact log text, double space included, once for the single 45 % case.
    EXPECT_EQ(fantune.syslog.count("150 set  Fan2 : rate 45\n"), 1)
        << fantune.syslog.text();
}

TEST_F(FantuneFanMode, FanNamesThatAreNoPathElementAreSkipped)
{
    setAllPwm("7");
    // Each pair is the fan name and the escaped form in which the message shows it, so a newline
    // appears as "\n".
    const std::pair<std::string, std::string> names[] = {
        {"../Fan1", "../Fan1"},
        {"Fan1/x", "Fan1/x"},
        {"Fan1\nset Fan2 = 99%", "Fan1\\nset Fan2 = 99%"},
        {"fan-1", "fan-1"},
        {"", ""},
    };
    for (const auto& [name, shown] : names)
    {
        SCOPED_TRACE(shown);
        for (const auto& args : {std::vector<std::string>{"setfan", name, "90"},
                                 std::vector<std::string>{"getfan", name}})
        {
            auto run = fantune.run(args);
            EXPECT_EQ(run.status, 0);
            if (name.empty() && args[0] == "getfan")
            {
                // getfan with an empty name lists every fan instead of refusing the name.
                continue; // no name: every fan
            }
            EXPECT_THAT(run.out, Not(HasSubstr("set ")));
            EXPECT_THAT(run.out, Not(HasSubstr("RPM")));
            EXPECT_THAT(run.err, HasSubstr("invalid fan name \"" + shown +
                                           "\", skipped\n"));
        }
    }
    // No refused name reached a fan.
    EXPECT_EQ(allPwm(), (std::map<std::string, std::string>{
                            {"Fan1", "7"}, {"Fan2", "7"}, {"Fan3", "7"}}));
    // The log keeps the escaped form, so the embedded newline cannot start a separate log line.
    EXPECT_THAT(fantune.syslog.text(),
                HasSubstr("invalid fan name \"Fan1\\nset Fan2 = 99%\""));
}

TEST_F(FantuneFanMode, GetfanShowsModeSpeedsAndRates)
{
    ASSERT_EQ(fantune.run({"setfan", "auto"}).status, 0);
    setPwm("Fan1", "255");
    setPwm("Fan2", "128");
    setPwm("Fan3", "0");

    auto all = fantune.run({"getfan"});
    // Fan1 at pwm 255 is 100 %, and Fan3 has no tachometer, so its RPM is -1 and one error line
    // goes to stderr.
    EXPECT_EQ(all.out, " fan mode is auto \n"
                       "Fan1 RPM:4500 Rate:100%\n"
                       "Fan2 RPM:7260.5 Rate:51%\n"
                       "Fan3 RPM:-1 Rate:0%\n");
    EXPECT_EQ(all.err, " fan RPM get fail!! \n");

    ASSERT_EQ(fantune.run({"setfan", "manual", "100"}).status, 0);
    // -k after the fan name is accepted here, and its trace shows the mode string that was read.
    auto one = fantune.run({"getfan", "Fan1", "-k"});
    EXPECT_EQ(one.out, " fan mode is manual \nFan1 RPM:4500 Rate:100%\n");
    EXPECT_THAT(one.err, HasSubstr("get fanMode  manuAlls:100\n"));
}

TEST_F(FantuneFanMode, LogFlagsFollowTheMode)
{
    ASSERT_EQ(fantune.run({"setfan", "auto"}).status, 0);
    auto on = fantune.run({"logon"});
    EXPECT_EQ(on.out + on.err, "");
    EXPECT_TRUE(logged("set fan mode test log 1"));
    // logon in auto mode also sets the fan-control flag, and syslog shows both the manager line
    // and the auto-mode line.
    EXPECT_EQ(fanCtrlFlagSets(*standin), std::vector<bool>{true});
    EXPECT_THAT(fantune.syslog.lines(),
                testing::IsSupersetOf({"150 set fan mode log enable 1 ",
                                       "150 set fan auto mode log enable 1 "}));

    ASSERT_EQ(fantune.run({"setfan", "manual", "40"}).status, 0);
    EXPECT_EQ(fantune.run({"logoff"}).err, "");
    EXPECT_TRUE(logged("set fan mode test log 0"));
    // logoff in manual mode adds a false Set to the fan-control flag after the earlier true.
    EXPECT_EQ(fanCtrlFlagSets(*standin), (std::vector<bool>{true, false}));
}

TEST_F(FantuneFanMode, WithoutTheManagerEveryRequestFailsQuietly)
{
    // With fanmoded stopped, every request fails, but each run still exits with status 0.
    stop();
    struct Case
    {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"setfan", "manual"}, "", " fan set fail!! \n"},
        {{"setfan", "Fan1", "50"}, "set Fan1 = 50%\n", " fan set fail!! \n"},
        {{"setfan", "all", "50"}, "", " fan  get fail!! \n"},
        {{"getfan"}, "", " log set fail!! \n"},
        {{"logon"}, "", " log set fail!! \n"},
        {{"logoff"}, "", " log set fail!! \n"},
        {{"-k", "getfan", "Fan1"},
         "",
         "----debug fan test Logging enabled------ \nVersion is 0.0.1\n"
         "get fanmode fail\n log set fail!! \n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    const auto log = fantune.syslog.text();
    // The attempt is logged first, then its failure, as two lines.
    EXPECT_THAT(log, HasSubstr("150 set fanmode manuOnly:NA%\n"
                               "150 set fanmode manuOnly:NA% fail!!\n"));
    EXPECT_THAT(log, HasSubstr("150 set  Fan1 : rate 50 faill !!\n"));
    // No run reached the fan-control flag service.
    EXPECT_THAT(fanCtrlFlagSets(*standin), IsEmpty());
}

// The fan mode manager stood in, for answers fanmoded never gives: a fan
// list with an empty name and text after the last '#', and a mode string
// of no known kind.
class FantuneStoodInManager : public testbench::BusTest
{
protected:
    platform::Standin standin{platform::Descriptions{
        .inlined = {
            fanCtrlFlag(),
            {{"service", "xyz.openbmc_project.tarnel.fanMode"},
             {"objects",
              {{"/xyz/openbmc_project/tarnel/fanMode",
                {{"xyz.openbmc_project.fanMode",
                  {{"properties",
                    {{"fanMode", "testMode:1"},
                     {"fans", "Fan1##Fan2#tail"},
                     {"logflag", false}}}}}}},
               {"/xyz/openbmc_project/tarnel/Fan1",
                {{"xyz.openbmc_project.fan",
                  {{"properties",
                    {{"valueRate", {{"sig", "i"}, {"value", 0}}}}}}}}},
               {"/xyz/openbmc_project/tarnel/Fan2",
                {{"xyz.openbmc_project.fan",
                  {{"properties",
                    {{"valueRate", {{"sig", "i"}, {"value", 0}}}}}}}}}}}}}}};
    FantuneRun fantune{root};

    // Object paths and values of the Set calls the manager received.
    std::vector<std::pair<std::string, json>> managerSets() const
    {
        // Collects every Set on the manager's service, in the order received.
        std::vector<std::pair<std::string, json>> sets;
        for (const auto& call : standin.callsTo(
                 "xyz.openbmc_project.tarnel.fanMode", propertiesIface, "Set"))
        {
            sets.emplace_back(call.path, call.args.at(2).at("value"));
        }
        return sets;
    }
};

TEST_F(FantuneStoodInManager, AllSetsEachNameEndedByHash)
{
    auto run = fantune.run({"setfan", "all", "30"});
    EXPECT_EQ(run.out, "set Fan1 = 30%\nset Fan2 = 30%\n");
    // Only names ended by '#' are used, so "tail" is not set and the empty name is reported and
    // skipped. The rate goes out as the integer 30.
    EXPECT_EQ(run.err, "invalid fan name \"\", skipped\n");
    using Set = std::pair<std::string, json>;
    EXPECT_EQ(managerSets(),
              (std::vector<Set>{{"/xyz/openbmc_project/tarnel/Fan1", 30},
                                {"/xyz/openbmc_project/tarnel/Fan2", 30}}));
}

TEST_F(FantuneStoodInManager, ModeStringsAreSentAsTyped)
{
    // The text after the mode word goes out unchanged, spaces, ':', '%' and '#' included.
    ASSERT_EQ(fantune.run({"setfan", "auto", "a b:c%"}).status, 0);
    ASSERT_EQ(fantune.run({"setfan", "manual", "x#y"}).status, 0);
    using Set = std::pair<std::string, json>;
    EXPECT_EQ(managerSets(),
              (std::vector<Set>{
                  {"/xyz/openbmc_project/tarnel/fanMode", "autoMode:a b:c%"},
                  {"/xyz/openbmc_project/tarnel/fanMode", "manuAlls:x#y"}}));
}

TEST_F(FantuneStoodInManager, LogonInAnUnknownModeSetsOnlyTheManagersFlag)
{
    auto run = fantune.run({"logon"});
    EXPECT_EQ(run.out + run.err, "");
    using Set = std::pair<std::string, json>;
    // With the mode "testMode:1", logon sets only the manager's logflag and sends no Set to the
    // fan-control flag.
    EXPECT_EQ(
        managerSets(),
        (std::vector<Set>{{"/xyz/openbmc_project/tarnel/fanMode", true}}));
    EXPECT_THAT(fanCtrlFlagSets(standin), IsEmpty());
}

// A fan mode manager that answers every call with a plain string where a
// Get returns a variant: each read fails as a call that went wrong does,
// and nothing is read as an empty mode, list or rate.
int answerPlainString(sd_bus_message* m, void*, sd_bus_error*)
{
    // Messages other than method calls get 0, which sd-bus takes as not handled.
    uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 ||
        type != SD_BUS_MESSAGE_METHOD_CALL)
    {
        return 0;
    }
    // Replies "s" where a Properties Get is answered with a variant "v".
    return sd_bus_reply_method_return(m, "s", "no variant");
}

TEST(FantuneOddManager, ReadsAnsweredWithoutAVariantFail)
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::RawServer manager(
        "xyz.openbmc_project.tarnel.fanMode", [](sd_bus* b) {
            // A fallback handler answers every object path under /xyz/openbmc_project/tarnel,
            // fanMode and each fan included.
            return sd_bus_add_fallback(b, nullptr,
                                       "/xyz/openbmc_project/tarnel",
                                       answerPlainString, nullptr);
        });
    FantuneRun fantune{root};
    struct Case
    {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"getfan"}, " log set fail!! \n"},
        {{"logon"}, " log set fail!! \n"},
        {{"setfan", "all", "50"}, " fan  get fail!! \n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0]);
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0);
        // A read that fails prints nothing on stdout, so no empty mode, list or rate is shown.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

} // namespace
} // namespace fantunetest
