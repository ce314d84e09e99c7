/*
 * Checks the CSV line builder against fixed rows and their expected text. One table of whole lines
 * covers severities, separators, prefixes and quoting. The next test covers dates around the
 * epoch, a leap day and years past 2038, and the last covers the severity tables inside and
 * outside 0-7.
 */
#include "sel_line.hpp"

#include <climits>
#include <gtest/gtest.h>

using namespace seldump;

namespace
{

struct LineCase
{
    const char* what;
    SelRow row;
    const char* line;
};

// Rows follow SelRow's field order (id, tms, msg, res, sev, atl), and each expected line ends in
// CR LF as composeLine writes it.
const LineCase kLines[] = {
    {"plain event",
     {7, 0, "xyz.openbmc_project.Hw.Error.Presence", 0, 4,
      "CALLOUT_DEVICE_PATH=Slot / Connector:Raid1_Array_0|SENSOR_DATA=0"},
     "7,Medium,Warning,1970/01/01 08:00:00,Slot / Connector,Raid1_Array_0,"
     "Hw.Error.Presence,unsolved\r\n"},
    {"split at the first underscore",
     {1, 1500, "xyz.openbmc_project.Fan", 2, 0,
      "CALLOUT_DEVICE_PATH=Service_Fan_Status"},
     "1,High,Emergency,1970/01/01 08:00:01,Service,Fan_Status,Fan,"
     "solved\r\n"},
    {"no separator: the reference twice",
     {2, 0, "org.open_power.Host.Boot.Error.Checkstop", 1, 6,
      "CALLOUT_DEVICE_PATH=CPU0"},
     "2,Low,Informational,1970/01/01 08:00:00,CPU0,CPU0,Checkstop,"
     "solved\r\n"},
    {"unknown severity, no callout, unknown namespace",
     {3, 0, "my.Own.Message", 0, 9, "SENSOR_DATA=1"},
     "3,,,1970/01/01 08:00:00,,,my.Own.Message,unsolved\r\n"},
    {"a comma in the message is quoted",
     {4, 0, "xyz.openbmc_project.A,B", 0, 3, ""},
     "4,High,Error,1970/01/01 08:00:00,,,\"A,B\",unsolved\r\n"},
    {"quotes doubled, line breaks kept inside quotes",
     {5, 0, "xyz.openbmc_project.say \"hi\"\r\nnext", 0, 7,
      "CALLOUT_DEVICE_PATH=a,b:c\"d"},
     "5,Low,Debug,1970/01/01 08:00:00,\"a,b\",\"c\"\"d\","
     "\"say \"\"hi\"\"\r\nnext\",unsolved\r\n"},
    {"the callout key alone",
     {6, 0, "x", 0, 1, "CALLOUT_DEVICE_PATH="},
     "6,High,Alert,1970/01/01 08:00:00,,,x,unsolved\r\n"},
};

TEST(SelLine, ComposesTheLinesOfTheCsv)
{
    std::string line;
    for (const auto& c : kLines)
    {
        // One string is reused across all cases, so composeLine must clear whatever the previous
        // case left in it.
        composeLine(c.row, line);
        EXPECT_EQ(line, c.line) << c.what;
    }
}

// The -999 case shows truncation: -999 / 1000 is 0, so the time stays 08:00:00, where floor
// division would give 07:59:59.
TEST(SelLine, DatesAreUtcPlusEightIn64Bits)
{
    const struct
    {
        std::int64_t tms;
        const char* date;
    } cases[] = {
        {0, "1970/01/01 08:00:00"},
        {1500, "1970/01/01 08:00:01"},
        {-999, "1970/01/01 08:00:00"}, // truncated toward zero
        {-28800000, "1970/01/01 00:00:00"},
        {-28801000, "1969/12/31 23:59:59"},
        {951782400000, "2000/02/29 08:00:00"},
        {1781244060000, "2026/06/12 14:01:00"},
        // Past 2038: a 32-bit count of seconds would wrap here.
        {2147483648000, "2038/01/19 11:14:08"},
        {4102444800000, "2100/01/01 08:00:00"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(dateText(c.tms), c.date) << c.tms;
    }
    // At the extremes the result only has to be non-empty text; no particular date is expected.
    EXPECT_FALSE(dateText(LLONG_MAX).empty());
    EXPECT_FALSE(dateText(LLONG_MIN).empty());
}

TEST(SelLine, SeverityMapsCoverZeroToSevenOnly)
{
    const char* levels[] = {"High",   "High",   "High", "High",
                            "Medium", "Medium", "Low",  "Low"};
    const char* types[] = {"Emergency", "Alert",  "Critical",      "Error",
                           "Warning",   "Notice", "Informational", "Debug"};
    for (int sev = 0; sev < 8; ++sev)
    {
        EXPECT_EQ(severityLevel(sev), levels[sev]);
        EXPECT_EQ(eventType(sev), types[sev]);
    }
    // Values far outside 0-7 check that the range test rejects them before any cast to an index.
    for (std::int64_t sev : {-1LL, 8LL, 9LL, LLONG_MAX, LLONG_MIN})
    {
        EXPECT_EQ(severityLevel(sev), "");
        EXPECT_EQ(eventType(sev), "");
    }
}

} // namespace
