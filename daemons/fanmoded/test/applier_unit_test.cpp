// The rate conversions and the mode parser in-process: the round trip of
// every rate through a PWM value, the "manuOnly:" argument's plan, mode
// strings too short for their keyword, and the order in which the PID
// daemon's zones are switched.
#include "config.hpp"
#include "json_file.hpp"
#include "mode_applier.hpp"
#include "per_fan_plan.hpp"
#include "pid_control.hpp"
#include "rates.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace fanmoded
{
namespace
{

TEST(RateScale, EveryRateSurvivesTheRoundTripInBothPolarities)
{
    for (bool inverted : {false, true})
    {
        Settings settings;
        settings.fanFullSpeedIsPwmLow = inverted;
        RateScale scale(settings);
        for (int rate = 0; rate <= 100; ++rate)
        {
            int pwm = scale.rateToPwm(rate);
            ASSERT_GE(pwm, 0);
            ASSERT_LE(pwm, 255);
            EXPECT_EQ(scale.pwmToRate(pwm), rate)
                << "inverted " << inverted << " rate " << rate;
        }
    }
}

TEST(RateScale, ParsesDecimalPercentages)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"50", 50},
        {"0", 0},
        {"0x", 0},
        {"007", 7},
        {"50abc", 50},
        {" 50", 50},
        {"", -1},
        {"abc", -1},
        {" 0", -1},
        {"-0", -1},
        {"-5", -1},
        {"+5", 5},
        {"99999999999999999999", INT_MAX},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(RateScale::parseRatePercent(text), expected)
            << "\"" << text << "\"";
    }
}

// The minimum rate is not bounded by the configuration and a PWM file may
// hold any number: the conversions are exact where an int holds the
// result and saturate where it does not.
TEST(RateScale, ConvertsLargeValuesWithoutOverflow)
{
    struct Case
    {
        bool inverted;
        int in;
        int pwm;  // rateToPwm(in)
        int rate; // pwmToRate(in)
    };
    const std::vector<Case> cases = {
        {false, 9000000, 22950000, 3529412},
        {true, 9000000, -22949745, -3529310},
        {false, 842150450, INT_MAX, 330255079},
        {false, 842150451, INT_MAX, 330255079},
        {false, INT_MAX, INT_MAX, 842150450},
        {true, INT_MAX, INT_MIN, -842150348},
        {false, INT_MIN, INT_MIN, -842150449},
        {true, INT_MIN, INT_MAX, 842150551},
    };
    for (const Case& c : cases)
    {
        Settings settings;
        settings.fanFullSpeedIsPwmLow = c.inverted;
        RateScale scale(settings);
        EXPECT_EQ(scale.rateToPwm(c.in), c.pwm)
            << "inverted " << c.inverted << " in " << c.in;
        EXPECT_EQ(scale.pwmToRate(c.in), c.rate)
            << "inverted " << c.inverted << " in " << c.in;
    }
    // The minimum PWM of a minimum rate of 9 million, as start-up applies it.
    Settings settings;
    settings.manualMinFanPercentage = 9000000;
    EXPECT_EQ(RateScale(settings).minPwm(), 22950000);
    EXPECT_EQ(RateScale(settings).rateTextToPwm("50"), 22950000);
}

// Integer settings hold what an int can: fractions are cut off, numbers
// out of range are refused.
TEST(FanModeSettings, IntegerSettingsRefuseWhatNoIntHolds)
{
    struct Case
    {
        const char* json;
        int expected; // -1: refused
    };
    const std::vector<Case> cases = {
        {R"({"manualMinFanPercentage": 30})", 30},
        {R"({"manualMinFanPercentage": 30.9})", 30},
        {R"({"manualMinFanPercentage": -5})", -5},
        {R"({"manualMinFanPercentage": 2147483647})", INT_MAX},
        {R"({"manualMinFanPercentage": 2147483647.5})", INT_MAX},
        {R"({"manualMinFanPercentage": -2147483648})", INT_MIN},
        {R"({"manualMinFanPercentage": 2147483648})", -1},
        {R"({"manualMinFanPercentage": -2147483649})", -1},
        {R"({"manualMinFanPercentage": 1e12})", -1},
        {R"({"manualMinFanPercentage": -1e300})", -1},
        {R"({"manualMinFanPercentage": 18446744073709551615})", -1},
        {R"({"manualModeDefPercentage": 3000000000})", -1},
        {R"({"manualModeDefPercentage": 1e12})", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        Settings settings;
        if (c.expected == -1)
        {
            EXPECT_THROW(
                loadFanModeSettings(nlohmann::json::parse(c.json), settings),
                ConfigError);
            continue;
        }
        loadFanModeSettings(nlohmann::json::parse(c.json), settings);
        EXPECT_EQ(settings.manualMinFanPercentage, c.expected);
    }
}

// The "manuOnly:" argument read into a plan: base, items, what ends the
// scan and what refuses the whole string. Rates are not clamped here.
TEST(PerFanPlan, ParsesBaseAndItems)
{
    using Items = std::vector<std::pair<std::string, int>>;
    struct Case
    {
        const char* argument;
        bool refused;
        const char* base;
        std::optional<int> baseRate; // nullopt: "NA"
        Items items;
    };
    const Case cases[] = {
        {"40%fan1:80#fan2:10#", false, "40", 40, {{"fan1", 80}, {"fan2", 10}}},
        {"NA%", false, "NA", std::nullopt, {}},
        {"NA%fan2:100#", false, "NA", std::nullopt, {{"fan2", 100}}},
        {"NA", false, "NA", std::nullopt, {}},
        // No '%': the whole argument is the base, and scanned for items.
        {"60", false, "60", 60, {}},
        {"60:70#", false, "60:70#", 60, {{"60", 70}}},
        // The scan stops at an item without its '#' or ':'.
        {"40%fan1:80", false, "40", 40, {}},
        {"40%a:1#b:2", false, "40", 40, {{"a", 1}}},
        {"40%a:1#b#", false, "40", 40, {{"a", 1}}},
        // A name runs to the next ':', '#' included.
        {"40%fan1#fan2:5#", false, "40", 40, {{"fan1#fan2", 5}}},
        {"40%:50#", false, "40", 40, {{"", 50}}},
        {"0x%fan1:150#fan1:0#", false, "0x", 0, {{"fan1", 150}, {"fan1", 0}}},
        {"40%fan1:x#", true, "", std::nullopt, {}},
        {"40%fan1:80#fan2:-1#", true, "", std::nullopt, {}},
        {"abc%fan1:50#", true, "", std::nullopt, {}},
        {"-5%", true, "", std::nullopt, {}},
        {"%fan1:50#", true, "", std::nullopt, {}},
        {"", true, "", std::nullopt, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.argument);
        const auto plan = parsePerFanArgument(c.argument, false);
        ASSERT_EQ(plan.has_value(), !c.refused);
        if (!plan)
        {
            continue;
        }
        EXPECT_EQ(plan->base, c.base);
        EXPECT_EQ(plan->baseRate, c.baseRate);
        EXPECT_EQ(plan->fanRates, c.items);
    }
}

// With test logging the lines come as the argument is read, up to the item
// that refuses it; without, none.
TEST(PerFanPlan, TestLinesUpToTheRefusal)
{
    testbench::SyslogCapture syslog{testbench::Scope::thisProcess};
    const std::string refused = "40%fan1:80#fan2:x#fan3:5#";
    EXPECT_FALSE(parsePerFanArgument(refused, false));
    EXPECT_EQ(syslog.lines(), std::vector<std::string>{});
    EXPECT_FALSE(parsePerFanArgument(refused, true));
    EXPECT_EQ(syslog.lines(), (std::vector<std::string>{
                                  "150 fanBaseDateStr: 40",
                                  "150 Prepare set fan: fan1 is rate 80 ",
                                  "150 Prepare set fan: fan2 is rate x ",
                              }));
}

class ShortModes : public testbench::BusTest
{};

// Strings shorter than "keyword:" reach the parser only from a caller that
// skipped the keyword check; they are refused or only recorded, never
// thrown on.
TEST_F(ShortModes, AreRefusedOrRecordedWithoutThrowing)
{
    testbench::makeDirs(root.at("/etc"));
    auto connection = sdbus::createSystemBusConnection();
    State state;
    state.fanTable["fan1"] = {root.at("/pwm1"), 0, "fan1"};
    PidControl pid(*connection, state);
    ModeApplier applier(state, pid);

    const std::vector<std::pair<std::string, int>> cases = {
        {"manuAlls", -1}, {"manuAlls:", -1}, {"manuOnly", -1},
        {"manu", 0},      {"", 0},           {"x", 0},
    };
    for (const auto& [mode, expected] : cases)
    {
        int result = 1;
        EXPECT_NO_THROW(result = applier.setFanMode(mode)) << mode;
        EXPECT_EQ(result, expected) << "\"" << mode << "\"";
    }
    EXPECT_EQ(state.currentFanMode, "x");
    EXPECT_EQ(testbench::readFile(root.at("/etc/fanMode")), "x");
    EXPECT_EQ(testbench::readFile(root.at("/pwm1")), "");
}

// A PID daemon that lists its zones in an order of its own (not sorted),
// with one zone that refuses Set. Plain sd-bus: the bus library would not
// let a vtable answer ObjectManager calls.
class UnsortedZones
{
public:
    UnsortedZones(std::vector<std::string> order, std::string refusing) :
        order_(std::move(order)), refusing_(std::move(refusing))
    {
        for (const auto& zone : order_)
        {
            manual_[zone] = false;
        }
        sd_bus* raw = nullptr;
        int r = sd_bus_open_system(&raw);
        bus_.reset(raw);
        if (r < 0 ||
            sd_bus_request_name(bus_.get(), "xyz.openbmc_project.State.FanCtrl",
                                0) < 0 ||
            sd_bus_add_fallback(bus_.get(), nullptr, managerPath,
                                &UnsortedZones::onMessage, this) < 0)
        {
            throw std::runtime_error("cannot serve the zones");
        }
        thread_ = std::thread([this] {
            while (!stop_)
            {
                if (sd_bus_process(bus_.get(), nullptr) == 0)
                {
                    sd_bus_wait(bus_.get(), 50000);
                }
            }
        });
    }
    ~UnsortedZones()
    {
        stop_ = true;
        thread_.join();
    }
    UnsortedZones(const UnsortedZones&) = delete;
    UnsortedZones& operator=(const UnsortedZones&) = delete;

    // Read after the client's calls have returned.
    std::map<std::string, bool> manual()
    {
        std::lock_guard lock(mutex_);
        return manual_;
    }

private:
    static constexpr const char* managerPath =
        "/xyz/openbmc_project/settings/fanctrl";

    static int onMessage(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* zones = static_cast<UnsortedZones*>(self);
        std::lock_guard lock(zones->mutex_);
        std::string path = sd_bus_message_get_path(m);
        if (sd_bus_message_is_method_call(
                m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects") &&
            path == managerPath)
        {
            return zones->listZones(m);
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties",
                                          "Set"))
        {
            std::string zone = path.substr(path.rfind('/') + 1);
            if (zone == zones->refusing_)
            {
                return sd_bus_reply_method_errorf(
                    m, "org.freedesktop.DBus.Error.AccessDenied", "refused");
            }
            const char* iface = nullptr;
            const char* property = nullptr;
            int value = 0;
            sd_bus_message_read(m, "ss", &iface, &property);
            sd_bus_message_read(m, "v", "b", &value);
            zones->manual_[zone] = value != 0;
            return sd_bus_reply_method_return(m, "");
        }
        return 0;
    }

    int listZones(sd_bus_message* m)
    {
        sd_bus_message* raw = nullptr;
        sd_bus_message_new_method_return(m, &raw);
        tarnel::sd::MessagePtr reply(raw);
        sd_bus_message_open_container(reply.get(), 'a', "{oa{sa{sv}}}");
        for (const auto& zone : order_)
        {
            std::string path = std::string(managerPath) + "/" + zone;
            sd_bus_message_append(reply.get(), "{oa{sa{sv}}}", path.c_str(), 1,
                                  "xyz.openbmc_project.Control.Mode", 1,
                                  "Manual", "b", manual_.at(zone) ? 1 : 0);
        }
        sd_bus_message_close_container(reply.get());
        int r = sd_bus_send(nullptr, reply.get(), nullptr);
        return r < 0 ? r : 1;
    }

    std::vector<std::string> order_;
    std::string refusing_;
    std::mutex mutex_;
    std::map<std::string, bool> manual_;
    tarnel::sd::BusPtr bus_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

class ZoneOrder : public testbench::BusTest
{};

// The zones are switched in the order the PID daemon lists them, up to the
// first that refuses.
TEST_F(ZoneOrder, ZonesAreSwitchedInTheOrderOfTheReply)
{
    testbench::makeDirs(root.at("/run"));
    testbench::writeFile(root.at("/run/pidbuildRunEnd"), "ok");
    UnsortedZones pidDaemon({"zoneC", "zoneB", "zoneA"}, "zoneB");
    auto connection = sdbus::createSystemBusConnection();
    State state;
    PidControl pid(*connection, state);

    EXPECT_EQ(pid.set_pid_manual(true), -1);
    EXPECT_EQ(pidDaemon.manual(),
              (std::map<std::string, bool>{
                  {"zoneA", false}, {"zoneB", false}, {"zoneC", true}}));
}

} // namespace
} // namespace fanmoded
