/*
 * Checks the alarm text tables and the name lookup. The level names must appear in the same order
 * in threshLvl and alarmInfo, a few sensorType entries sit at fixed indices, and every English and
 * Chinese format holds exactly three %s. getThreshTypeAndLvl is tried on known, unknown and
 * partial names.
 */
#include "tarnel/alarm_text.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(AlarmText, TablesHoldTheLevelsAndTypesInCodeOrder)
{
    const char* levels[] = {"WarningLow",        "WarningHigh",
                            "CriticalLow",       "CriticalHigh",
                            "NonrecoverableLow", "NonrecoverableHigh"};
    // Index i is the level code, so both tables must list the levels in this order.
    for (int i = 0; i < ALARM_LEVEL_COUNT; ++i)
    {
        EXPECT_STREQ(threshLvl[i], levels[i]);
        EXPECT_STREQ(alarmInfo[i].name, levels[i]);
    }
    EXPECT_STREQ(sensorType[0], "power");
    EXPECT_STREQ(sensorType[4], "fan_tach");
    EXPECT_STREQ(alarmInfo[3].eninfo,
                 "sensor %s crossed a critical high threshold going "
                 "high.Threshold=%s Reading=%s");
}

TEST(AlarmText, EveryFormatTakesThreeStrings)
{
    for (const alarm_info_t& info : alarmInfo)
    {
        for (const char* format : {info.eninfo, info.cninfo})
        {
            int strings = 0;
            // Scanning resumes two characters past each '%', skipping its conversion letter; every
            // '%' found must be followed by 's'.
            for (const char* p = std::strchr(format, '%'); p != nullptr;
                 p = std::strchr(p + 2, '%'))
            {
                EXPECT_EQ(p[1], 's') << format;
                ++strings;
            }
            EXPECT_EQ(strings, 3) << format;
        }
    }
}

// Type and level are looked up independently. An unknown type leaves its output at 99 but still
// returns 0 when the level is found (the humidity case). An unknown or partial level returns
// nonzero even when the type is found.
TEST(AlarmText, LookupFindsTypeAndLevel)
{
    struct Case
    {
        const char* type;
        const char* level;
        bool levelFound;
        uint8_t typeIndex;
        uint8_t levelIndex;
    };
    const Case cases[] = {
        {"temperature", "CriticalHigh", true, 1, 3},
        {"fan_tach", "WarningLow", true, 4, 0},
        {"humidity", "NonrecoverableHigh", true, 99, 5},
        {"power", "Warning", false, 0, 99},
        {"nothing", "", false, 99, 99},
    };
    for (const Case& c : cases)
    {
        // Preset to 99 so the test can tell an output that was left untouched.
        uint8_t type = 99;
        uint8_t level = 99;
        int result = getThreshTypeAndLvl(c.type, c.level, &type, &level);
        EXPECT_EQ(result == 0, c.levelFound) << c.type << " " << c.level;
        EXPECT_EQ(type, c.typeIndex) << c.type;
        EXPECT_EQ(level, c.levelIndex) << c.level;
    }
}

} // namespace
