// Time and NTP: the synchronisation method and NTP servers against the
// settings and network stand-ins, the clock texts and the setting-time
// conversion as tables.
#include "bus_suite.hpp"
#include "snmpcore/snmpcore.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using nlohmann::json;

constexpr const char* settingsService = "xyz.openbmc_project.Settings";
constexpr const char* syncInterface =
    "xyz.openbmc_project.Time.Synchronization";
constexpr const char* syncPath = "/xyz/openbmc_project/time/sync_method";
constexpr const char* networkService = "xyz.openbmc_project.Network";
constexpr const char* configPath = "/xyz/openbmc_project/network/config";
constexpr const char* systemConfig =
    "xyz.openbmc_project.Network.SystemConfiguration";
constexpr const char* ntpMethod =
    "xyz.openbmc_project.Time.Synchronization.Method.NTP";
constexpr const char* manualMethod =
    "xyz.openbmc_project.Time.Synchronization.Method.Manual";

json settings(const json& syncMethod)
{
    return {{"service", settingsService},
            {"objects",
             {{syncPath,
               {{syncInterface,
                 {{"properties", {{"TimeSyncMethod", syncMethod}}}}}}}}}};
}

// The network service's configuration object; a null list is left out.
json network(const json& servers, const json& fallback = json::array())
{
    json properties = json::object();
    if (!servers.is_null())
    {
        properties["NTPServers"] = {{"sig", "as"}, {"value", servers}};
    }
    if (!fallback.is_null())
    {
        properties["NTPFallbackServers"] = {{"sig", "as"}, {"value", fallback}};
    }
    return {{"service", networkService},
            {"objects",
             {{configPath,
               {{systemConfig,
                 {{"properties", properties},
                  {"methods", {{"setNTPconfig", {{"in", "tttas"}}}}}}}}}}}};
}

// The zone of the process, as the BMC's local time.
void useZone(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

class NtpTest : public snmptest::BusSuite
{
protected:
    void serve(std::vector<json> services)
    {
        standin_.reset();
        standin_ = std::make_unique<platform::Standin>(
            platform::Descriptions{.inlined = std::move(services)});
    }

    std::string readServer(unsigned index)
    {
        char buffer[NTP_SERVER_TEXT_SIZE];
        std::memset(buffer, 'x', sizeof(buffer));
        testbench::StderrCapture capture;
        getNtpServers(buffer, index);
        stderr_ = capture.text();
        return std::string(buffer, strnlen(buffer, sizeof(buffer)));
    }

    int writeServer(const char* server, unsigned index)
    {
        testbench::StderrCapture capture;
        int result = setNtpServers(server, index);
        stderr_ = capture.text();
        return result;
    }

    // The lists written with Properties.Set, in order.
    std::vector<json> writtenLists() const
    {
        std::vector<json> lists;
        for (const auto& call :
             standin_->calls("org.freedesktop.DBus.Properties", "Set"))
        {
            lists.push_back(call.args.at(2).at("value"));
        }
        return lists;
    }
};

TEST_F(NtpTest, TimeModeFollowsTheSettingsService)
{
    struct Case
    {
        json value;
        int mode;
    };
    for (const auto& c : std::vector<Case>{
             {ntpMethod, NTP_TIME_MODE_NTP},
             {manualMethod, NTP_TIME_MODE_MANUAL},
             {"", NTP_TIME_MODE_OTHER},
             {"xyz.openbmc_project.Time.Synchronization.Method.PTP",
              NTP_TIME_MODE_OTHER},
             {{{"sig", "u"}, {"value", 1}}, NTP_TIME_MODE_OTHER}})
    {
        serve({settings(c.value)});
        EXPECT_EQ(getNTPTimeMode(), c.mode) << c.value.dump();
    }

    serve({network({"10.0.0.1"})}); // no settings service
    testbench::StderrCapture capture;
    EXPECT_EQ(getNTPTimeMode(), NTP_TIME_MODE_OTHER);
    EXPECT_EQ(capture.text(), "getNTPTimeMode: Get TimeSyncMethod fail.\n");
}

TEST_F(NtpTest, ReadsServersByPosition)
{
    serve({network({"10.0.0.1", "10.0.0.2", "10.0.0.3"})});
    EXPECT_EQ(readServer(0), "10.0.0.1");
    EXPECT_EQ(readServer(2), "10.0.0.3");
    EXPECT_EQ(readServer(3), "N/A");
    EXPECT_EQ(stderr_, "getNtpServers: NO NTPServer4.\n");

    serve({network(json::array())});
    EXPECT_EQ(readServer(0), "N/A");
    EXPECT_EQ(stderr_, "getNtpServers: NO NTPServer1.\n");

    serve({settings(ntpMethod)}); // no network service
    EXPECT_EQ(readServer(0), "N/A");
    EXPECT_EQ(stderr_, "getNtpServers: Get NTPServers fail.\n");
}

TEST_F(NtpTest, ServerCopyIsBoundedByItsBuffer)
{
    std::string longName(NTP_SERVER_TEXT_SIZE + 20, 'n');
    serve({network({longName})});
    char buffer[NTP_SERVER_TEXT_SIZE + 8];
    std::memset(buffer, 'x', sizeof(buffer));
    getNtpServers(buffer, 0);
    EXPECT_EQ(std::string(buffer, NTP_SERVER_TEXT_SIZE),
              std::string(NTP_SERVER_TEXT_SIZE, 'n'));
    EXPECT_EQ(std::string(buffer + NTP_SERVER_TEXT_SIZE, 8), "xxxxxxxx");
}

TEST_F(NtpTest, SetServerEditsTheListAsOneWrite)
{
    struct Case
    {
        json before;
        const char* server;
        unsigned index;
        json written;
    };
    for (const auto& c : std::vector<Case>{
             {{"10.0.0.1", "10.0.0.2", "10.0.0.3"},
              "",
              1,
              {"10.0.0.1", "10.0.0.3"}},
             {{"10.0.0.1"}, "10.0.0.2", 2, {"10.0.0.1", "10.0.0.2"}},
             {{"10.0.0.1", "10.0.0.2"}, "10.0.0.1", 1, {"10.0.0.1"}},
             {json::array(), "10.0.0.9", 0, {"10.0.0.9"}},
             {{"10.0.0.1", "10.0.0.2"},
              "10.0.0.7",
              0,
              {"10.0.0.7", "10.0.0.2"}}})
    {
        serve({settings(ntpMethod), network(c.before)});
        EXPECT_EQ(writeServer(c.server, c.index), 0) << stderr_;
        EXPECT_EQ(writtenLists(), std::vector<json>{c.written})
            << c.before.dump() << " " << c.index;
    }
    // Reading past the end after an append.
    serve({settings(ntpMethod), network({"10.0.0.1"})});
    ASSERT_EQ(writeServer("10.0.0.2", 2), 0);
    EXPECT_EQ(readServer(2), "N/A");
    EXPECT_EQ(readServer(1), "10.0.0.2");
}

TEST_F(NtpTest, SetServerRefusesWithoutWriting)
{
    struct Case
    {
        json method;
        json before;
        const char* server;
        unsigned index;
        int result;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {ntpMethod, {"10.0.0.1"}, "10.0.0.2", 3, -1, ""},
             {manualMethod,
              {"10.0.0.1"},
              "10.0.0.2",
              0,
              -1,
              "setNtpServers: TimeSyncMethod is not ntp, can not set ntp "
              "server.\n"},
             {ntpMethod,
              {"10.0.0.1", "ntp.example.com"},
              "10.0.0.5",
              0,
              -1,
              "setNtpServers: Ntp server is not ipv4 format.\n"},
             {ntpMethod,
              {"10.0.0.1"},
              "fe80::1",
              1,
              -1,
              "setNtpServers: Ntp server is not ipv4 format.\n"},
             {ntpMethod,
              {"10.0.0.1"},
              "",
              0,
              -1,
              "setNtpServers: Ntp server is null.\n"},
             {ntpMethod, nullptr, "10.0.0.1", 0, -1,
              "setNtpServers: Get NTPServers fail.\n"}})
    {
        serve({settings(c.method), network(c.before)});
        EXPECT_EQ(writeServer(c.server, c.index), c.result) << c.server;
        EXPECT_EQ(stderr_, c.message);
        EXPECT_TRUE(writtenLists().empty());
    }

    // Position 3 is refused before any bus traffic.
    serve({settings(ntpMethod), network({"10.0.0.1"})});
    writeServer("10.0.0.2", 3);
    EXPECT_TRUE(standin_->calls().empty());
    // Manual: only the method is read.
    serve({settings(manualMethod), network({"10.0.0.1"})});
    writeServer("10.0.0.2", 0);
    auto calls = standin_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, settingsService);
}

TEST_F(NtpTest, SetServerReportsAFailedWrite)
{
    // A read-only property: the stand-in refuses the Set.
    json net = network({"10.0.0.1"});
    net["objects"][configPath][systemConfig]["properties"]["NTPServers"]
       ["readOnly"] = true;
    serve({settings(ntpMethod), net});
    EXPECT_EQ(writeServer("10.0.0.2", 1), -2);
    EXPECT_EQ(stderr_, "setNtpServers: Set NTPServers fail.\n");
}

TEST_F(NtpTest, NtpConfigPassesValuesInTheNetworkServicesOrder)
{
    serve({settings(ntpMethod),
           network({"10.0.0.1"}, {"0.pool.example", "1.pool.example"})});
    EXPECT_EQ(setNTPConfigInfo(1, 2, 3), 0);
    auto calls = standin_->calls(systemConfig, "setNTPconfig");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              json({3, 1, 2, {"0.pool.example", "1.pool.example"}}));

    serve({settings(manualMethod), network({"10.0.0.1"})});
    testbench::StderrCapture notNtp;
    EXPECT_EQ(setNTPConfigInfo(1, 2, 3), -1);
    EXPECT_EQ(notNtp.text(),
              "setNTPConfigInfo: TimeSyncMethod is not ntp, can not set ntp "
              "conf.\n");
    EXPECT_TRUE(standin_->calls(systemConfig, "setNTPconfig").empty());

    serve({settings(ntpMethod), network({"10.0.0.1"}, nullptr)});
    testbench::StderrCapture noFallback;
    EXPECT_EQ(setNTPConfigInfo(1, 2, 3), -2);
    EXPECT_EQ(noFallback.text(),
              "setNTPConfigInfo: Get NTPFallbackServers fail.\n");
    EXPECT_TRUE(standin_->calls(systemConfig, "setNTPconfig").empty());

    json failing = network({"10.0.0.1"});
    failing["objects"][configPath][systemConfig]["methods"]["setNTPconfig"] = {
        {"error", "xyz.openbmc_project.Common.Error.InternalFailure"}};
    serve({settings(ntpMethod), failing});
    testbench::StderrCapture setFails;
    EXPECT_EQ(setNTPConfigInfo(1, 2, 3), -2);
    EXPECT_EQ(setFails.text(), "setNTPConfigInfo: Set setNTPconfig fail.\n");
}

TEST(DateTime, TextEndsInTheOffsetWithAColon)
{
    struct Case
    {
        const char* zone;
        time_t when;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"UTC0", 0, "1970-01-01T00:00:00+00:00"},
             {"IST-5:30", 1704067200, "2024-01-01T05:30:00+05:30"},
             {"EST5EDT,M3.2.0,M11.1.0", 1719835200,
              "2024-07-01T08:00:00-04:00"},
             {"NPT-5:45", 1704067200, "2024-01-01T05:45:00+05:45"}})
    {
        useZone(c.zone);
        EXPECT_EQ(getDateTime(&c.when), c.text) << c.zone;
    }
    EXPECT_EQ(getDateTime(nullptr), "0000-00-00T00:00:00Z00:00");

    useZone("IST-5:30");
    auto [now, offset] = getDateTimeOffsetNow();
    EXPECT_EQ(offset, "+05:30");
    EXPECT_EQ(now.substr(now.size() - 6), "+05:30");
    useZone("UTC0");
    EXPECT_EQ(getDateTimeOffsetNow().second, "+00:00");
}

// What boost.date_time 1.74 makes of the texts, then the BMC's zone (the
// process's TZ) for texts without a zone of their own. Boost reads a POSIX
// zone's offset with the sign as written: "CST-8" is UTC-8.
TEST(SettingTime, ConversionTable)
{
    constexpr uint64_t s = 1000000;
    const std::string formatError =
        "convertSettingTimeToMicroSecs: time format is error.\n";
    const std::string tooEarly = "convertSettingTimeToMicroSecs: The lest "
                                 "support time is 1970-01-02 00:00:00.\n";
    struct Case
    {
        const char* zone; // the BMC's
        const char* text;
        int result;
        uint64_t micros;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             // Without a zone: BMC local time, the offset in force then.
             {"UTC0", "2024-01-01 08:00:00", 0, 1704096000 * s, ""},
             {"CST-8", "2024-01-01 08:00:00", 0, 1704067200 * s, ""},
             {"CST-8", "2024-01-01 08:00:00.25", 0, 1704067200 * s + 250000,
              ""},
             {"IST-5:30", "2024-01-01 08:00:00", 0, 1704076200 * s, ""},
             {"EST5EDT,M3.2.0,M11.1.0", "2024-01-01 08:00:00", 0,
              1704114000 * s, ""},
             {"EST5EDT,M3.2.0,M11.1.0", "2024-07-01 08:00:00", 0,
              1719835200 * s, ""},
             // The last day of a month (February 29 in leap years only),
             // the last second of a day.
             {"UTC0", "2024-02-29 12:00:00", 0, 1709208000 * s, ""},
             {"UTC0", "2000-02-29 00:00:00", 0, 951782400 * s, ""},
             {"UTC0", "2023-02-28 23:59:59", 0, 1677628799 * s, ""},
             {"UTC0", "2024-04-30 00:00:00", 0, 1714435200 * s, ""},
             {"UTC0", "2024-12-31 23:59:59.999999", 0, 1735689599 * s + 999999,
              ""},
             {"CST-8", "2024-03-01 23:59:59 CST-8", 0, 1709366399 * s, ""},
             // With a zone: that zone only, the BMC's is not applied too.
             {"CST-8", "2024-01-01 08:00:00 CST-8", 0, 1704124800 * s, ""},
             {"CST-8", "2024-01-01 08:00:00 CST+8", 0, 1704067200 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 IST+05:30", 0, 1704076200 * s, ""},
             {"UTC0", "2024-07-01 08:00:00 EST-5EDT,M3.2.0,M11.1.0", 0,
              1719835200 * s, ""},
             {"CST-8", "2024-01-01 08:00:00 XYZ", 0, 1704096000 * s, ""},
             // The earliest instant, counted in UTC.
             {"UTC0", "1970-01-02 00:00:00", 0, 86400 * s, ""},
             {"UTC0", "1970-01-01 23:59:59.999999", -1, 0, tooEarly},
             {"UTC0", "1969-12-31 12:00:00", -1, 0, tooEarly},
             {"CST-8", "1970-01-02 06:00:00", -1, 0, tooEarly},
             // The one local time whose instant is -1 seconds.
             {"UTC0", "1969-12-31 23:59:59", -1, 0, tooEarly},
             {"CST-8", "1970-01-01 07:59:59", -1, 0, tooEarly},
             // The date and time are read as the facet always read them: a
             // one-digit month where digits follow, blanks before the date,
             // any one character between the fields.
             {"UTC0", "2020-1-27 02:30:01", 0, 1580092201 * s, ""},
             {"UTC0", "2020-1-27 02:30:01 CST-8", 0, 1580121001 * s, ""},
             {"UTC0", " 2024-01-01 08:00:00", 0, 1704096000 * s, ""},
             {"UTC0", "2024x01x01 08:00:00", 0, 1704096000 * s, ""},
             // A text that ends before the seconds: the facet stops there
             // without failing, and the fields not read are 0 (a date, the
             // first day of the first month).
             {"UTC0", "2019", 0, 1546300800 * s, ""},
             {"UTC0", "2024-01-01", 0, 1704067200 * s, ""},
             {"UTC0", "2024-03-01 12", 0, 1709294400 * s, ""},
             {"UTC0", "2024-03-01 12:30", 0, 1709296200 * s, ""},
             {"UTC0", "2024-03-01 12:30:", 0, 1709296200 * s, ""},
             {"CST-8", "2024-01-01 08:00", 0, 1704067200 * s, ""},
             // The second 60, a leap second, is the next minute's first;
             // 24:00:00 is the next day's first instant.
             {"UTC0", "2024-01-01 23:59:60", 0, 1704153600 * s, ""},
             {"UTC0", "2024-01-01 24:00:00", 0, 1704153600 * s, ""},
             {"UTC0", "2024-01-01 24:00:00.000", 0, 1704153600 * s, ""},
             {"UTC0", "2024-01-01 24", 0, 1704153600 * s, ""},
             {"UTC0", "2024-01-01 24:00:00 CST-8", 0, 1704182400 * s, ""},
             // A field out of range, which the facet rolled over into the
             // next.
             {"UTC0", "2024-03-01 99:99:99", -1, 0, formatError},
             {"UTC0", "2024-01-01 25:00:00", -1, 0, formatError},
             {"UTC0", "2024-01-01 24:00:01", -1, 0, formatError},
             {"UTC0", "2024-01-01 24:01", -1, 0, formatError},
             {"UTC0", "2024-01-01 24:00:00.5", -1, 0, formatError},
             {"UTC0", "2024-01-01 23:60:00", -1, 0, formatError},
             {"UTC0", "2024-01-01 23:59:61", -1, 0, formatError},
             {"UTC0", "2024-01-01 12:60", -1, 0, formatError},
             {"UTC0", "2023-02-29 12:00:00", -1, 0, formatError},
             {"UTC0", "1900-02-29 12:00:00", -1, 0, formatError},
             {"UTC0", "2024-04-31 00:00:00", -1, 0, formatError},
             {"UTC0", "2024-04-31", -1, 0, formatError},
             {"UTC0", "2024-00-10 00:00:00", -1, 0, formatError},
             {"UTC0", "2024-01-00 00:00:00", -1, 0, formatError},
             // Texts the facet refuses.
             {"UTC0", "2024-01-01 8:00:00", -1, 0, formatError},
             {"UTC0", "2024-1-1 08:00:00", -1, 0, formatError},
             {"UTC0", "2024-01-01 08:00 CST-8", -1, 0, formatError},
             {"UTC0", "2024-13-01 00:00:00", -1, 0, formatError},
             {"UTC0", "2024-02-30 00:00:00", -1, 0, formatError},
             {"UTC0", "", -1, 0, formatError},
             {"UTC0", "2024-01-01 08:00:00 !!!", -1, 0, formatError},
             // What follows the time: blanks, or none, then the zone up to
             // the next blank; what follows the zone is not read.
             {"UTC0", "2024-01-01 08:00:00 UTC0 junk", 0, 1704096000 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 CST-8 EST5EDT,M3.2", 0,
              1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 ", 0, 1704096000 * s, ""},
             {"UTC0", "2024-01-01 08:00:00CST-8", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00  CST-8", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00.5\tCST-8", 0,
              1704124800 * s + 500000, ""},
             {"UTC0", "2024-01-01 00:00:00garbage", 0, 1704067200 * s, ""},
             // Zones the zone parser aborts on (a rule with pieces missing)
             // or reads a field of as another value, or fails itself:
             // refused before it sees them, or by it.
             {"UTC0", "2020-1-27 02:30:013T,M,1", -1, 0, formatError},
             {"UTC0", "2020-01-27 02:30:01 EST5EDT,M3.2,M11.1.0", -1, 0,
              formatError},
             {"UTC0", "2024-01-01 08:00:00 EST5EDT,M10.2025.0,M3.2.0", -1, 0,
              formatError},
             {"UTC0", "2024-01-01 08:00:00 EST5EDT,J366,J1", -1, 0,
              formatError},
             {"UTC0", "2024-01-01 08:00:00 EST5EDT", -1, 0, formatError},
             {"UTC0", "2024-01-01 08:00:00 EST-5EDT,M3.0.0,M11.1.0", -1, 0,
              formatError},
             {"UTC0", "2024-01-01 08:00:00 \xC3\x89ST-5", -1, 0, formatError},
             // Names of any length, the standard one may be left out
             // before an offset.
             {"UTC0", "2024-01-01 08:00:00 Z", 0, 1704096000 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 Z-8", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 UT+1", 0, 1704092400 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 -8", 0, 1704124800 * s, ""},
             {"UTC0", "2024-07-01 08:00:00 E-5D,M3.2.0,M11.1.0", 0,
              1719835200 * s, ""},
             // Offsets with one-digit minutes; what follows a "," after
             // the last field the zone parser reads is not read.
             {"UTC0", "2024-01-01 08:00:00 EST5:3", 0, 1704077820 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 EST-5:3:7", 0, 1704114187 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 CST-8,", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 CST-8,M3.2", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 CST,x", 0, 1704096000 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 ESTEDT,M3.2.0,M11.1.0", 0,
              1704096000 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 -5,M3.2.0,M11.1.0", 0,
              1704114000 * s, ""},
             {"UTC0", "2024-07-01 08:00:00 EST-5EDT,M3.2.0,M11.1.0,J1", 0,
              1719835200 * s, ""},
             {"UTC0", "2024-07-01 08:00:00 EST-5EDT,M3.2.0,M11.1.0,", 0,
              1719835200 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 EST5:60", -1, 0, formatError},
             {"UTC0", "2024-01-01 08:00:00 EST5EDT,", -1, 0, formatError},
             // Empty fields are dropped, what follows the daylight offset
             // is not read.
             {"UTC0", "2024-01-01 08:00:00 ,CST-8", 0, 1704124800 * s, ""},
             {"UTC0", "2024-01-01 08:00:00 EST-5EDT-1X,M3.2.0,M11.1.0", 0,
              1704114000 * s, ""},
             // The rule's other date forms and times are POSIX's.
             {"UTC0", "2024-07-01 08:00:00 EST-5EDT,J60/2,J300/2:00:00", 0,
              1719835200 * s, ""},
             {"UTC0", "2024-07-01 08:00:00 EST-5EDT1:00,59,299", 0,
              1719835200 * s, ""},
             // The zone parser reads the second date in the form of the
             // first.
             {"UTC0", "2024-07-01 08:00:00 EST5EDT,M3.2.0,300", -1, 0,
              formatError},
             // Local times the zone's rules skip or repeat.
             {"UTC0", "2024-03-10 02:30:00 EST-5EDT,M3.2.0,M11.1.0", -1, 0,
              formatError},
             {"UTC0", "2024-11-03 01:30:00 EST-5EDT,M3.2.0,M11.1.0", -1, 0,
              formatError}})
    {
        useZone(c.zone);
        uint64_t result = 7;
        testbench::StderrCapture capture;
        EXPECT_EQ(convertSettingTimeToMicroSecs(c.text, &result), c.result)
            << c.zone << " [" << c.text << "]";
        EXPECT_EQ(capture.text(), c.message) << c.text;
        EXPECT_EQ(result, c.result == 0 ? c.micros : 7) << c.text;
    }
    useZone("UTC0");
}

} // namespace
