/*
 * Turns one event row into a CSV line. Severity becomes two table lookups, and milliseconds become
 * a UTC+08:00 date using integer arithmetic only. The callout text is split into a sensor type and
 * name, and the message loses a known prefix. composeLine joins these in column order, and only
 * the sensor and message fields go through appendField's quoting. The returned string_views point
 * into the row's text, so that text must outlive them.
 */
#include "sel_line.hpp"

#include <array>
#include <cstdio>

namespace seldump
{
namespace
{

// Indexed by syslog severity: 0-3 give High, 4-5 Medium, 6-7 Low.
constexpr std::array<std::string_view, 8> kSeverityLevel = {
    "High", "High", "High", "High", "Medium", "Medium", "Low", "Low"};
constexpr std::array<std::string_view, 8> kEventType = {
    "Emergency", "Alert",  "Critical",      "Error",
    "Warning",   "Notice", "Informational", "Debug"};

// A fixed offset added to every timestamp; no daylight rule is applied.
constexpr std::int64_t kUtcPlus8 = 8 * 3600;
constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::string_view kCalloutKey = "CALLOUT_DEVICE_PATH=";
constexpr std::string_view kOpenBmcPrefix = "xyz.openbmc_project.";
constexpr std::string_view kHostBootPrefix = "org.open_power.Host.Boot.Error.";

// Rounds toward negative infinity, where / truncates toward zero: floorDiv(-1, 86400) has q = 0
// and remainder -1 with differing signs, so it returns -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate
{
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a count of days since 1970-01-01.
CivilDate civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = floorDiv(days, 146097);
    // era comes from floor division, so dayOfEra stays in 0-146096 even for days before the epoch,
    // and the unsigned arithmetic below never sees a negative value.
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) /
        365;
    const unsigned dayOfYear =
        dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: 0-9 are March to December, and 10-11 are January and February
    // of the following year, hence the year + 1 below.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year =
        static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

std::string_view lookup(const std::array<std::string_view, 8>& table,
                        std::int64_t sev)
{
    // The range check comes before the cast, so negative severities and those past 7 give an empty
    // field, not an index outside the table.
    return sev >= 0 && sev < static_cast<std::int64_t>(table.size())
               ? table[static_cast<std::size_t>(sev)]
               : std::string_view{};
}

bool needsQuotes(std::string_view field)
{
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

} // namespace

std::string_view severityLevel(std::int64_t sev)
{
    return lookup(kSeverityLevel, sev);
}

std::string_view eventType(std::int64_t sev)
{
    return lookup(kEventType, sev);
}

std::string dateText(std::int64_t tms)
{
    // Truncating division, as the stored milliseconds always were read.
    const std::int64_t seconds = tms / 1000 + kUtcPlus8;
    // Floor division keeps inDay in 0-86399 before 1970: tms = -28801000 gives seconds -1, days -1
    // and inDay 86399, so 1969/12/31 23:59:59.
    const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    const std::int64_t inDay = seconds - days * kSecondsPerDay;
    const CivilDate date = civilFromDays(days);
    char text[64];
    std::snprintf(text, sizeof text, "%lld/%02u/%02u %02lld:%02lld:%02lld",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60),
                  static_cast<long long>(inDay % 60));
    return text;
}

SensorReference sensorReference(std::string_view atl)
{
    if (!atl.starts_with(kCalloutKey))
    {
        return {};
    }
    std::string_view reference = atl.substr(kCalloutKey.size());
    // Only the text before the first '|' is the reference, and a colon is preferred to an
    // underscore, so Connector:Raid1_Array_0 splits at the colon and keeps its underscores.
    reference = reference.substr(0, reference.find('|'));
    std::size_t split = reference.find(':');
    if (split == std::string_view::npos)
    {
        split = reference.find('_');
    }
    if (split == std::string_view::npos)
    {
        // With neither separator, the whole reference serves as both type and name.
        return {reference, reference};
    }
    return {reference.substr(0, split), reference.substr(split + 1)};
}

std::string_view messageText(std::string_view msg)
{
    if (msg.starts_with(kOpenBmcPrefix))
    {
        return msg.substr(kOpenBmcPrefix.size());
    }
    if (msg.starts_with(kHostBootPrefix))
    {
        return msg.substr(kHostBootPrefix.size());
    }
    return msg;
}

void appendField(std::string& line, std::string_view field)
{
    if (!needsQuotes(field))
    {
        line.append(field);
        return;
    }
    line.push_back('"');
    // Each quote is written twice, so c"d becomes "c""d"; CR and LF are kept inside the quotes.
    for (char c : field)
    {
        if (c == '"')
        {
            line.push_back('"');
        }
        line.push_back(c);
    }
    line.push_back('"');
}

void composeLine(const SelRow& row, std::string& line)
{
    const SensorReference sensor = sensorReference(row.atl);
    line.clear();
    line.append(std::to_string(row.id));
    line.push_back(',');
    line.append(severityLevel(row.sev));
    line.push_back(',');
    line.append(eventType(row.sev));
    line.push_back(',');
    line.append(dateText(row.tms));
    line.push_back(',');
    appendField(line, sensor.type);
    line.push_back(',');
    appendField(line, sensor.name);
    line.push_back(',');
    appendField(line, messageText(row.msg));
    line.push_back(',');
    // Any nonzero status counts as solved, including 2.
    line.append(row.res != 0 ? "solved" : "unsolved");
    line.append("\r\n");
}

} // namespace seldump
