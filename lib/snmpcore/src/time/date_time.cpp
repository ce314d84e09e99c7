// The BMC's clock as text, and an operator's date and time as the
// microsecond count of a time setting.
#include "setting_time_text.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/log_text.h"

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

constexpr const char* unknownDateTime = "0000-00-00T00:00:00Z00:00";
constexpr int64_t microsPerSecond = 1000000;
// The earliest instant a time setting accepts: 1970-01-02 00:00:00 UTC.
constexpr int64_t earliestMicros = 86400 * microsPerSecond;

using boost::local_time::local_date_time;
using boost::posix_time::ptime;

// Reads a local date-time with the input facet of `format`; false when the
// stream failed or the facet gave a special value. The stream is left where
// the facet stopped reading.
bool readLocalTime(std::istringstream& stream, const char* format,
                   local_date_time& parsed)
{
    stream.imbue(
        std::locale(std::locale::classic(),
                    new boost::local_time::local_time_input_facet(format)));
    stream >> parsed;
    return !stream.fail() && !stream.bad() && !parsed.is_special();
}

// Parses "%Y-%m-%d %H:%M:%S%F %ZP" as the input facet reads it (a text that
// ends early stops it without failing, text after the zone is not read);
// false when the facet fails or gives a special value, when the date and
// time it read hold a field out of range (the facet rolls it over into the
// next), and when the zone it would read is not of the checked form (the
// zone parser aborts on rules it does not expect). The facet reads the
// date and time alone first, as the whole format reads them, which shows
// where they end.
bool parseSettingTime(const char* text, local_date_time& parsed)
{
    std::istringstream dateTime(text);
    if (!readLocalTime(dateTime, "%Y-%m-%d %H:%M:%S%F", parsed))
    {
        return false;
    }
    const std::string tail(std::istreambuf_iterator<char>(dateTime), {});
    const std::string_view whole(text);
    if (!snmpcore::isSettingDateTime(
            whole.substr(0, whole.size() - tail.size())) ||
        !snmpcore::isSettingTimeTail(tail))
    {
        return false;
    }
    std::istringstream stream(text);
    return readLocalTime(stream, "%Y-%m-%d %H:%M:%S%F %ZP", parsed);
}

// The instant in microseconds since the epoch. With a zone the text was
// local time of that zone; without one it is the BMC's local time, taken
// with the offset in force at that time (minutes included). False when the
// BMC's zone cannot place it.
bool toEpochMicros(const local_date_time& parsed, int64_t& micros)
{
    const ptime epoch(boost::gregorian::date(1970, 1, 1));
    if (parsed.zone() != nullptr)
    {
        micros = (parsed.utc_time() - epoch).total_microseconds();
        return true;
    }
    ptime local = parsed.local_time();
    std::tm fields = boost::posix_time::to_tm(local);
    fields.tm_isdst = -1;
    // -1 is also the answer for 1969-12-31 23:59:59 UTC; only a failed
    // mktime leaves the week day it never computed.
    fields.tm_wday = -1;
    std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) && fields.tm_wday == -1)
    {
        return false;
    }
    micros = static_cast<int64_t>(seconds) * microsPerSecond +
             local.time_of_day().fractional_seconds() *
                 (microsPerSecond /
                  boost::posix_time::time_duration::ticks_per_second());
    return true;
}

} // namespace

extern "C"
{
SNMPCORE_API std::string getDateTime(const time_t* when)
{
    std::string text = unknownDateTime;
    try
    {
        std::tm local{};
        char buffer[128];
        tzset(); // the zone in force now, not the one of the first call
        if (when == nullptr || localtime_r(when, &local) == nullptr)
        {
            return text;
        }
        size_t n = std::strftime(buffer, sizeof(buffer), "%FT%T%z", &local);
        if (n < 2)
        {
            return text;
        }
        std::string formatted(buffer, n);
        formatted.insert(formatted.size() - 2, ":");
        text = std::move(formatted);
    }
    catch (...)
    {}
    return text;
}

SNMPCORE_API std::pair<std::string, std::string> getDateTimeOffsetNow()
{
    std::time_t now = std::time(nullptr);
    std::string dateTime = getDateTime(&now);
    std::string offset = "Z00:00";
    if (dateTime.size() > 6)
    {
        offset = dateTime.substr(dateTime.size() - 6);
    }
    return {std::move(dateTime), std::move(offset)};
}

SNMPCORE_API int convertSettingTimeToMicroSecs(const char* text,
                                               uint64_t* microSecs)
{
    if (text == nullptr || microSecs == nullptr)
    {
        return -1;
    }
    int64_t micros = 0;
    try
    {
        local_date_time parsed(boost::local_time::not_a_date_time);
        if (!parseSettingTime(text, parsed) || !toEpochMicros(parsed, micros))
        {
            tarnel_print_text(stderr, "convertSettingTimeToMicroSecs: time "
                                      "format is error.\n");
            return -1;
        }
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr,
                          "convertSettingTimeToMicroSecs: time format is "
                          "error.\n");
        return -1;
    }
    if (micros < earliestMicros)
    {
        tarnel_print_text(stderr, "convertSettingTimeToMicroSecs: The lest "
                                  "support time is 1970-01-02 00:00:00.\n");
        return -1;
    }
    *microSecs = static_cast<uint64_t>(micros);
    return 0;
}

} // extern "C"
