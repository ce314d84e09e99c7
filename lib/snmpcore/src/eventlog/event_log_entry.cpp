// The event list (getEventLogEntryInfo, getServerEventLogInfo) and the
// health summary (getServerHealthStatus).
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/db_message_format.hpp"
#include "tarnel/log_text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string_view>

namespace
{

using snmpcore::copyText;
using snmpcore::fieldText;

// Columns of the select text (getSqlStrFromLogType).
enum Column
{
    // These values follow the column order of selectHead in the text file, ID through ENINFO at 0
    // to 10; inserting or moving a selected column there shifts every index here.
    colId,
    colTms,
    colMsg,
    colRes,
    colSev,
    colWebres,
    colType,
    colName,
    colReadv,
    colThreshv,
    colEninfo,
};

// Only the first 512 bytes of MSG are searched for "Threshold", so a marker further in leads to
// the plain description.
constexpr std::size_t msgScan = 512;

// Counts every unsolved event (WEBRES=0) whatever its severity, so it can exceed the critical and
// warning counts put together.
const char* unsolvedCount =
    "select count(*) from tblsel a left outer join tblselmsg b on "
    "(a.EVT=b.EVT) left outer join tblselsug c on (a.EVT||a.NAME=c.EVT or "
    "a.EVT=c.EVT and a.WEBRES=0) where (WEBRES=0) order by ID DESC limit "
    "2100 offset 0";
// Severities 0 to 3 (Emergency, Alert, Critical and Error in convertIpmiSevToStr) count as
// critical; 4 (Warning) is counted by the next query.
const char* unsolvedCriticalCount =
    "select count(*) from tblsel a left outer join tblselmsg b on "
    "(a.EVT=b.EVT) left outer join tblselsug c on (a.EVT||a.NAME=c.EVT or "
    "a.EVT=c.EVT and a.WEBRES=0) where (SEV=0 or SEV=1 or SEV=2 or SEV=3) "
    "and (WEBRES=0) order by ID DESC limit 2100 offset 0";
const char* unsolvedWarningCount =
    "select count(*) from tblsel a left outer join tblselmsg b on "
    "(a.EVT=b.EVT) left outer join tblselsug c on (a.EVT||a.NAME=c.EVT or "
    "a.EVT=c.EVT and a.WEBRES=0) where (SEV=4) and (WEBRES=0) order by ID "
    "DESC limit 2100 offset 0";

// The text pointer is fetched before the byte count so that the length belongs to that text, and
// the view ends there rather than at a NUL; a NULL column gives an empty view. The view holds only
// until the statement steps again or is finalized.
std::string_view columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (text == nullptr)
    {
        return {};
    }
    return std::string_view(
        text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

bool columnIsNull(sqlite3_stmt* stmt, int column)
{
    return sqlite3_column_type(stmt, column) == SQLITE_NULL;
}

// Fills one record from the current row. The name is copied before the description because the
// threshold template takes its first argument from the stored, already bounded name.
void fillEntry(EventLogEntry& entry, sqlite3_stmt* stmt)
{
    entry.id = static_cast<uint32_t>(sqlite3_column_int64(stmt, colId));
    timeStampToDateTime(
        static_cast<uint64_t>(sqlite3_column_int64(stmt, colTms)),
        entry.dateTime);
    convertIpmiSevToStr(sqlite3_column_int(stmt, colSev), entry.severity);
    // RES is reduced to 0 or 1 first, so a value such as 256 still reads as resolved rather than
    // wrapping to 0 in the uint8_t parameter.
    getEventLogStatus(
        sqlite3_column_int64(stmt, colRes) != 0 ? 1 : 0,
        static_cast<uint8_t>(sqlite3_column_int64(stmt, colWebres)),
        entry.status);
    copyText(entry.type, columnText(stmt, colType));
    copyText(entry.name, columnText(stmt, colName));

    std::string_view msg = columnText(stmt, colMsg).substr(0, msgScan);
    // A NULL ENINFO gives "N/A" whatever MSG says. This happens when the left join found no
    // message row or the row holds NULL.
    if (columnIsNull(stmt, colEninfo))
    {
        copyText(entry.description, "N/A");
    }
    else if (msg.find("Threshold") != std::string_view::npos)
    {
        // The catalogue text is a template, never a printf format: only
        // "%s" places are filled, anything else stays as it is.
        std::array<std::string_view, 3> args = {fieldText(entry.name),
                                                columnText(stmt, colReadv),
                                                columnText(stmt, colThreshv)};
        // The three arguments fill the template's "%s" places in order: name, READV, THRESHV.
        tarnel::db::formatMessage(entry.description, sizeof(entry.description),
                                  columnText(stmt, colEninfo), args);
    }
    else
    {
        copyText(entry.description, columnText(stmt, colEninfo));
    }
}

// The read behind getEventLogEntryInfo, on an open database.
int readEntries(const char* sql, uint32_t* count, EventLogEntry* entries)
{
    sqlite3_stmt* stmt = nullptr;
    if (snmpSqlite3PrepareV2(sql, &stmt) == 0)
    {
        tarnel_print_text(stderr,
                          "getEventLogEntryInfo: sqlite prepare fail!\n");
        // stmt may still be null here; finalizing a null statement does nothing in SQLite.
        sqlite3_finalize(stmt);
        return 0;
    }
    // Entries go straight into the caller's array, and *count is set only after the whole read
    // succeeds. On failure *count keeps its old value, while some slots may already be
    // overwritten.
    uint32_t n = 0;
    int rc = SQLITE_DONE;
    // The loop stops at EVENT_LOG_MAX_NUM rows without stepping again; the last step then returned
    // SQLITE_ROW, which the check below accepts as success.
    while (n < EVENT_LOG_MAX_NUM && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
    {
        fillEntry(entries[n], stmt);
        ++n;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    {
        // A half-read list would look complete: fail the read.
        tarnel_print_text(
            stderr, "getEventLogEntryInfo: sqlite step fail! result = %d\n",
            rc);
        return 0;
    }
    *count = n;
    tarnel_print_text(stderr, "getEventLogEntryInfo: logCnt = %d\n",
                      static_cast<int>(n));
    return 1;
}

void writeHealth(char* health, const char* text)
{
    // Passing the text through "%s" keeps it from being read as a format and cuts it to
    // SERVER_HEALTH_SIZE - 1 characters plus the NUL.
    std::snprintf(health, SERVER_HEALTH_SIZE, "%s", text);
}

void readHealth(char* health)
{
    // Each getEventLogCnt opens and closes the database by itself. So this must not run while
    // another read holds eventLogDbSql open, or the open refuses and the status becomes UNKNOWN.
    uint32_t unsolved = 0;
    if (getEventLogCnt(&unsolved, unsolvedCount) == 0)
    {
        tarnel_print_text(stderr,
                          "getServerHealthStatus: get unsolved cnt fail.\n");
        writeHealth(health, "UNKNOWN");
        return;
    }
    if (unsolved == 0)
    {
        // With no unsolved events the answer is OK, and the two severity queries are skipped.
        writeHealth(health, "OK");
        return;
    }
    uint32_t critical = 0;
    if (getEventLogCnt(&critical, unsolvedCriticalCount) == 0)
    {
        tarnel_print_text(
            stderr, "getServerHealthStatus: get unsolved critical cnt fail.\n");
        writeHealth(health, "UNKNOWN");
        return;
    }
    uint32_t warning = 0;
    if (getEventLogCnt(&warning, unsolvedWarningCount) == 0)
    {
        tarnel_print_text(
            stderr, "getServerHealthStatus: get unsolved Warning cnt fail.\n");
        writeHealth(health, "UNKNOWN");
        return;
    }
    tarnel_print_text(stderr,
                      "getServerHealthStatus: get Critical(%d). Warning(%d).\n",
                      static_cast<int>(critical), static_cast<int>(warning));
    // Example: three unsolved events, one Critical, one Warning and one Notice, give "Critical(1).
    // Warning(1)."; the Notice shows in neither number.
    std::snprintf(health, SERVER_HEALTH_SIZE, "Critical(%d). Warning(%d).",
                  static_cast<int>(critical), static_cast<int>(warning));
}

} // namespace

extern "C"
{
SNMPCORE_API int getEventLogEntryInfo(uint32_t logType, uint32_t* count,
                                      EventLogEntry* entries)
{
    // Without both out-pointers nothing is touched and 0 is returned.
    if (count == nullptr || entries == nullptr)
    {
        return 0;
    }
    char sql[512];
    if (getSqlStrFromLogType(logType, sql) == 0)
    {
        tarnel_print_text(
            stderr, "getEventLogEntryInfo: get sql fail and type is %d.!\n",
            static_cast<int>(logType));
        return 0;
    }
    tarnel_print_text(stderr, "getEventLogEntryInfo: eventLogSql = %s\n", sql);
    if (openEventLogDb() == 0)
    {
        tarnel_print_text(stderr, "getEventLogEntryInfo: open log db fail!\n");
        return 0;
    }
    int ok = 0;
    // ok stays 0 unless readEntries runs to its end; closeEventLogDb runs once guardAccessor
    // returns.
    snmpcore::guardAccessor(
        "getEventLogEntryInfo", [&] { ok = readEntries(sql, count, entries); },
        [] {});
    closeEventLogDb();
    return ok;
}

// Returns 0 with info->entries pointing at a calloc'd array of EVENT_LOG_MAX_NUM records, which
// the caller must release with free(). Any failure returns -2 and leaves info untouched.
SNMPCORE_API int getServerEventLogInfo(uint32_t logType,
                                       ServerEventLogInfo* info)
{
    if (info == nullptr)
    {
        return -2;
    }
    // calloc zeroes the array, so the slots past count hold zeroed records.
    auto* entries = static_cast<EventLogEntry*>(
        std::calloc(EVENT_LOG_MAX_NUM, sizeof(EventLogEntry)));
    if (entries == nullptr)
    {
        tarnel_print_text(
            stderr, "getServerEventLogInfo: malloc eventLogEntry fail.\n");
        return -2;
    }
    uint32_t count = 0;
    if (getEventLogEntryInfo(logType, &count, entries) == 0)
    {
        tarnel_print_text(
            stderr, "getServerEventLogInfo: get entry log from db fail.\n");
        std::free(entries);
        return -2;
    }
    // An empty list is a failure here, unlike in getEventLogEntryInfo, which succeeds with zero
    // rows.
    if (count == 0)
    {
        tarnel_print_text(stderr, "getServerEventLogInfo: logCnt is 0.\n");
        std::free(entries);
        return -2;
    }
    info->count = count;
    info->entries = entries;
    tarnel_print_text(stderr,
                      "getServerEventLogInfo: get event log ok, logCnt(%d).\n",
                      static_cast<int>(count));
    return 0;
}

SNMPCORE_API void getServerHealthStatus(char* health)
{
    // health must hold at least SERVER_HEALTH_SIZE bytes; every write to it is bounded by that
    // size.
    if (health == nullptr)
    {
        return;
    }
    snmpcore::guardAccessor(
        "getServerHealthStatus", [&] { readHealth(health); },
        [&] { writeHealth(health, "UNKNOWN"); });
}

} // extern "C"
