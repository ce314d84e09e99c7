/*
 * Holds the service's three SQLite connections: the persistent file, a volatile in-memory database
 * and an in-memory mirror of the file. Each is opened guarded and given the stored busy timeout.
 * loadMirror copies the file into a fresh in-memory connection under one read transaction and
 * gives it the old mirror's connection state. Only if every step succeeds does it swap that
 * connection in; otherwise the old mirror stays and loadDue_ is set. The file's defer_foreign_keys
 * value is saved before the copy and put back after it.
 */
#include "databases.hpp"

#include "connection_state.hpp"
#include "log.hpp"
#include "sql_guard.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <tarnel/log_text.h>
#include <tarnel/memory.hpp>
#include <tarnel/root_path.h>

namespace dbhub
{

namespace
{

// The service runs on one thread: its connections take no mutex (SQLite
// as built here would lock one on every call, every column read included).
constexpr int openFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

constexpr const char* hwCfgInfoTable =
    "create table if not exists hwinfo_hw_cfg_info(devType TEXT NOT NULL, "
    "devNum INTEGER NOT NULL,devName TEXT NOT NULL, persent INTEGER NOT NULL, "
    "dataSrc TEXT NOT NULL, fruId INTEGER NOT NULL,loadFunPara TEXT, "
    "fruShowItems TEXT, PRIMARY KEY (devType, devNum))";

constexpr const char* equipmentInfoTable =
    "create table if not exists hwinfo_equipment_info(devType TEXT NOT NULL, "
    "devNum INTEGER NOT NULL,devInfo TEXT NOT NULL, biosOpt INTEGER NOT NULL, "
    "rawData TEXT, sn TEXT, PRIMARY KEY (devType, devNum))";

using Clock = std::chrono::steady_clock;

// SQLite's own busy handler, waiting `limit` for a lock (0: none; the
// longest limit SQLite takes stands for `untilFree`).
void waitForLocks(mx::sqlite3pp::database& db, std::chrono::milliseconds limit)
{
    db.set_busy_handler({});
    // Clamped to 0..INT_MAX, so a negative limit means no wait and untilFree (milliseconds::max())
    // becomes INT_MAX, the longest SQLite takes.
    db.set_busy_timeout(static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INT_MAX)));
}

// A failed read or a missing row counts as not deferring.
bool defersKeys(mx::sqlite3pp::database& db)
{
    try
    {
        mx::sqlite3pp::query q(db, "PRAGMA defer_foreign_keys");
        auto row = q.begin();
        return row != q.end() && (*row).get<int>(0) != 0;
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        return false;
    }
}

void deferKeys(mx::sqlite3pp::database& db, bool on)
{
    db.execute(on ? "PRAGMA defer_foreign_keys=ON"
                  : "PRAGMA defer_foreign_keys=OFF");
}

// Runs one table statement on the file; its code with DONE as 0.
int createTable(mx::sqlite3pp::database& db, const char* sql)
{
    int rc = SQLITE_ERROR;
    try
    {
        mx::sqlite3pp::command cmd(db, sql);
        rc = cmd.execute();
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        rc = db.error_code();
    }
    // Printed for each statement, whether it succeeded or failed.
    tarnel_print_text(stdout, "%s ret %d\n", sql, rc);
    return rc;
}

} // namespace

std::string persistentPath()
{
    return tarnel::rootPath("/var/lib/datacenter.db");
}

mx::sqlite3pp::database openGuarded(const std::string& path)
{
    mx::sqlite3pp::database db(path.c_str(), openFlags);
    guardConnection(db);
    return db;
}

Databases::Databases() :
    file(openGuarded(persistentPath())), volatileDb(openGuarded(":memory:")),
    mirror(openGuarded(":memory:"))
{
    for (auto* db : {&file, &volatileDb, &mirror})
    {
        waitForLocks(*db, busyTimeout_);
    }
}

void Databases::setBusyTimeout(std::chrono::milliseconds timeout)
{
    busyTimeout_ = timeout;
    for (auto* db : {&file, &volatileDb, &mirror})
    {
        waitForLocks(*db, busyTimeout_);
    }
}

// Stops at the first table that fails, so the second is not tried after the first fails.
void Databases::createHardwareTables()
{
    for (const char* sql : {hwCfgInfoTable, equipmentInfoTable})
    {
        int rc = createTable(file, sql);
        if (rc != SQLITE_OK)
        {
            DBHUB_LOG("create db tbl tbl_hw_cfg_info failed,ret = %d\n", rc);
            return;
        }
    }
}

bool Databases::loadMirror(std::chrono::milliseconds waitLimit)
{
    // The read's own end switches the file's off.
    const bool deferred = defersKeys(file);
    // Built apart from `mirror`, which stays untouched until the whole load has succeeded.
    std::optional<mx::sqlite3pp::database> loaded;
    int rc = SQLITE_OK;
    try
    {
        loaded.emplace(openGuarded(":memory:"));
        waitForLocks(*loaded, busyTimeout_);
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        // Failing to open the in-memory connection takes the failure path below with this code.
        rc = SQLITE_CANTOPEN;
    }
    if (rc == SQLITE_OK)
    {
        rc = copyFile(waitLimit, *loaded);
    }
    // Put back whether or not the copy succeeded.
    deferKeys(file, deferred);
    if (rc == SQLITE_OK)
    {
        // Temporary tables and settings come from the mirror being replaced, so callers keep what
        // they set on it.
        rc = carryConnectionState(mirror, *loaded);
    }
    if (rc != SQLITE_OK)
    {
        DBHUB_LOG("load %s into memory failed,ret = %d\n",
                  persistentPath().c_str(), rc);
        loadDue_ = true;
        return false;
    }
    // The old mirror connection goes here; `loaded` is then reset so the moved-from wrapper goes
    // too.
    mirror = std::move(*loaded);
    loaded.reset();
    // carryConnectionState does not carry defer_foreign_keys, so the new mirror takes the file's.
    mirrorDefersKeysAsFile();
    loadDue_ = false;
    tarnel::releaseFreedMemory();
    return true;
}

int Databases::copyFile(std::chrono::milliseconds waitLimit,
                        mx::sqlite3pp::database& destination)
{
    const auto start = Clock::now();
    // Time left of `waitLimit`, never below zero: with 100 ms and 30 ms gone it answers 70 ms,
    // after 120 ms it answers 0. untilFree is answered as it is, with nothing subtracted.
    auto left = [&] {
        if (waitLimit == untilFree)
        {
            return waitLimit;
        }
        return std::max(
            waitLimit - std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now() - start),
            std::chrono::milliseconds::zero());
    };
    int rc = SQLITE_OK;
    for (;;)
    {
        waitForLocks(file, left());
        rc = copyInOneRead(file, destination);
        // SQLite answers some locks without its busy handler: tried again
        // after a pause while time is left.
        if (!heldByAnotherProcess(rc) ||
            left() == std::chrono::milliseconds::zero())
        {
            break;
        }
        // Pauses for the wrapper's backup sleep, or for less when less time is left: with 3 ms
        // left it sleeps 3 ms.
        sqlite3_sleep(static_cast<int>(std::min<std::chrono::milliseconds::rep>(
            left().count(), mx::sqlite3pp::database::backup_busy_sleep_ms)));
    }
    // The loop narrowed the file's timeout to the time left; this restores the stored one.
    waitForLocks(file, busyTimeout_);
    return rc;
}

void Databases::mirrorDefersKeysAsFile()
{
    deferKeys(mirror, defersKeys(file));
}

} // namespace dbhub
