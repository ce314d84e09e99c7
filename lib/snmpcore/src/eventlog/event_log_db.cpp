// The event database handle of the event-log family: open for one read,
// prepare with busy/locked retries, count queries.
#include "snmpcore/snmpcore.h"
#include "tarnel/db_file_open.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/sel_db_function.h"

#include <cstdio>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace
{

// Read-only, so SQLite itself refuses every write a caller's SQL asks for:
// the database is never written. A hot journal left by a writer that died
// in a transaction is not rolled back here: reads fail until the writer's
// side rolls it back.
constexpr int openFlags =
    SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;
static_assert(openFlags == 0x30001);
constexpr int prepareAttempts = 100;
constexpr useconds_t preparePauseUs = 20000;

} // namespace

extern "C"
{
SNMPCORE_API sqlite3* eventLogDbSql = nullptr;

SNMPCORE_API int openEventLogDb(void)
{
    if (eventLogDbSql != nullptr)
    {
        tarnel_print_text(
            stderr, "openEventLogDb: sqlite sql is not null! maybe lock.\n");
        return 0;
    }
    std::string path = tarnel::rootPath(SEL_DB_PATH);
    int rc =
        tarnel::db::openDatabaseFile(path.c_str(), &eventLogDbSql, openFlags);
    if (rc == SQLITE_OK)
    {
        return 1;
    }
    tarnel_print_text(
        stderr, "openEventLogDb: sqlite tabsel open fail! result = %d.\n", rc);
    closeEventLogDb();
    return 0;
}

SNMPCORE_API void closeEventLogDb(void)
{
    int rc = sqlite3_close(eventLogDbSql);
    if (rc != SQLITE_OK)
    {
        tarnel_print_text(
            stderr, "closeEventLogDb: sqlite tabsel close fail! result = %d\n",
            rc);
    }
    eventLogDbSql = nullptr;
}

SNMPCORE_API int snmpSqlite3PrepareV2(const char* sql, sqlite3_stmt** stmt)
{
    if (sql == nullptr || stmt == nullptr)
    {
        return 0;
    }
    int rc = SQLITE_ERROR;
    for (int attempt = 0; attempt < prepareAttempts; ++attempt)
    {
        if (attempt > 0)
        {
            usleep(preparePauseUs);
        }
        rc = sqlite3_prepare_v2(eventLogDbSql, sql, -1, stmt, nullptr);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
        {
            break;
        }
    }
    return rc == SQLITE_OK ? 1 : 0;
}

SNMPCORE_API int getEventLogCnt(uint32_t* count, const char* sqlCnt)
{
    if (count == nullptr || sqlCnt == nullptr)
    {
        return 0;
    }
    if (openEventLogDb() == 0)
    {
        *count = 0;
        return 0;
    }
    tarnel_print_text(stderr, "getEventLogCnt: sqlCnt=%s.\n", sqlCnt);
    sqlite3_stmt* stmt = nullptr;
    if (snmpSqlite3PrepareV2(sqlCnt, &stmt) == 0)
    {
        tarnel_print_text(stderr, "getEventLogCnt: sqlite prepare fail!\n");
        sqlite3_finalize(stmt);
        closeEventLogDb();
        *count = 0;
        return 0;
    }
    int ok = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
    {
        *count = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
        ok = 1;
    }
    else
    {
        tarnel_print_text(stderr,
                          "getEventLogCnt: sqlite get sel size fail!\n");
        *count = 0;
    }
    sqlite3_finalize(stmt);
    closeEventLogDb();
    return ok;
}

} // extern "C"
