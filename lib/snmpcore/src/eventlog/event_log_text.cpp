// The texts of the event-log family: query per log type, status,
// severity, local time, and the default record.
#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string_view>

namespace
{

using snmpcore::copyText;

// The entry reader's Column indexes assume this column order. The left joins add the message text
// (b) and suggestions (c), which stay NULL when no row matches.
constexpr const char* selectHead =
    "select a.ID,a.TMS,a.MSG,a.RES,a.SEV,a.WEBRES,a.TYPE,a.NAME,a.READV,"
    "a.THRESHV,b.ENINFO,b.CNINFO,c.ENSUG,c.CNSUG from tblsel a left outer "
    "join tblselmsg b on (a.EVT=b.EVT) left outer join tblselsug c on "
    "(a.EVT||a.NAME=c.EVT or a.EVT=c.EVT and a.WEBRES=0)";

// Indexed by log type: 0 has no filter, and 1 to 4 select WEBRES 0 to 3.
constexpr const char* statusFilters[] = {
    "", " where (WEBRES=0)", " where (WEBRES=1)", " where (WEBRES=2)",
    " where (WEBRES=3)"};

constexpr std::size_t statusSize = 32;
constexpr std::size_t severitySize = 32;
constexpr std::size_t dateTimeSize = 64;

} // namespace

extern "C"
{
// Example: logType 2 yields the full select, then " where (WEBRES=1)", then newest-first order by
// ID, limited to EVENT_LOG_MAX_NUM rows.
SNMPCORE_API int getSqlStrFromLogType(uint32_t logType, char* sql)
{
    if (sql == nullptr || logType > EVENT_LOG_PROMPT)
    {
        return 0;
    }
    std::snprintf(sql, EVENT_LOG_SQL_SIZE,
                  "%s%s order by ID DESC limit %d offset 0;", selectHead,
                  statusFilters[logType], EVENT_LOG_MAX_NUM);
    return 1;
}

// Only two pairings give resolved or unsolved: webres 1 with resolved set, and webres 0 with it
// clear. Webres 1 with resolved clear, webres 0 with it set, or any webres above 3 give "unknown".
SNMPCORE_API void getEventLogStatus(uint8_t resolved, uint8_t webres,
                                    char* status)
{
    if (status == nullptr)
    {
        return;
    }
    std::string_view text = "unknown";
    if (webres == 2)
    {
        text = "expired";
    }
    else if (webres == 3)
    {
        text = "prompt";
    }
    else if (webres == 1 && resolved != 0)
    {
        text = "resolved";
    }
    else if (webres == 0 && resolved == 0)
    {
        text = "unsolved";
    }
    copyText(status, statusSize, text);
}

SNMPCORE_API void convertIpmiSevToStr(int32_t sev, char* severity)
{
    static constexpr const char* names[] = {
        "Emergency", "Alert",  "Critical",     "Error",
        "Warning",   "Notice", "Informational"};
    if (severity == nullptr)
    {
        return;
    }
    // Values 0 to 6 map to the names; a negative value, or 7 and above, gives "unknown".
    copyText(severity, severitySize,
             sev >= 0 && sev < static_cast<int32_t>(std::size(names))
                 ? names[sev]
                 : "unknown");
}

SNMPCORE_API size_t timeStampToDateTime(uint64_t timeStampMs, char* dateTime)
{
    if (dateTime == nullptr)
    {
        return 0;
    }
    // Milliseconds are cut to whole seconds, so 1999 becomes 1, and the process's local time zone
    // applies.
    std::time_t seconds = static_cast<std::time_t>(timeStampMs / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
    {
        dateTime[0] = '\0';
        return 0;
    }
    // Returns the 19 characters written. If they do not fit dateTimeSize it returns 0, and
    // strftime leaves the buffer's contents undefined.
    return std::strftime(dateTime, dateTimeSize, "%Y-%m-%d %H:%M:%S", &local);
}

SNMPCORE_API void setDefaultEventLogProperty(EventLogEntry* entry)
{
    if (entry == nullptr)
    {
        return;
    }
    entry->id = SNMP_ABSENT_NUMBER;
    copyText(entry->name, "N/A");
    copyText(entry->type, "N/A");
    copyText(entry->description, "N/A");
    copyText(entry->severity, "N/A");
    copyText(entry->dateTime, "N/A");
    copyText(entry->status, "N/A");
}

} // extern "C"
