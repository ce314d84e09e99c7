#include "databases.hpp"

#include "database_copy.hpp"
#include "log.hpp"
#include "sql_guard.hpp"

#include <cstdio>
#include <tarnel/log_text.h>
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

void waitForLocks(mx::sqlite3pp::database& db)
{
    db.set_busy_handler({});
    db.set_busy_timeout(busyTimeoutMs);
}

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
        waitForLocks(*db);
    }
}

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
    const int rc = copyDatabase(file, mirror, waitLimit);
    if (rc != SQLITE_DONE)
    {
        DBHUB_LOG("load %s into memory failed,ret = %d\n",
                  persistentPath().c_str(), rc);
        return false;
    }
    return true;
}

void Databases::mirrorDefersKeysAsFile()
{
    deferKeys(mirror, defersKeys(file));
}

} // namespace dbhub
