// The rate conversions and the mode parser in-process: the round trip of
// every rate through a PWM value, and mode strings too short for their
// keyword.
#include "mode_applier.hpp"
#include "pid_control.hpp"
#include "rates.hpp"
#include "testbench/testbench.hpp"

#include <climits>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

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

} // namespace
} // namespace fanmoded
