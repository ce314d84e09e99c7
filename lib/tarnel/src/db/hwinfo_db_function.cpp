// Clean-up of the rows the BIOS reported into the hardware-information
// database of the central database service.
#include "tarnel/hwinfo_db_function.h"

#include "sql_attempt.hpp"
#include "tarnel/db_file_open.hpp"
#include "tarnel/log.h"
#include "tarnel/root_path.h"

#include <sqlite3.h>
#include <string>

namespace
{

constexpr int kWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                            SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE;
// Up to 5 tries, one second after each (also after the last).
constexpr tarnel::db::RetryPolicy kRetry{5, std::chrono::seconds(1), true};

constexpr const char* kClearEquipment =
    "delete from hwinfo_equipment_info where biosOpt = 1;";
constexpr const char* kClearConfig =
    "update hwinfo_hw_cfg_info set persent = 0 where dataSrc='bios';";

sqlite3* hwinfoDb = nullptr;

// Runs a fixed statement up to 5 times, one second after each try, again
// only while the database is busy or locked.
int execWithRetry(const char* statement)
{
    int rc = SQLITE_OK;
    char* error = nullptr;
    tarnel::db::attempt(kRetry, [&] {
        sqlite3_free(error);
        error = nullptr;
        rc = sqlite3_exec(hwinfoDb, statement, nullptr, nullptr, &error);
        return rc != SQLITE_BUSY && rc != SQLITE_LOCKED;
    });
    if (rc != SQLITE_OK)
    {
        TARNEL_LOG("sqlite exec ret=%d error: %s, sql %s\n\n", rc,
                   error != nullptr ? error : "", statement);
    }
    sqlite3_free(error);
    return rc;
}

} // namespace

extern "C" TARNEL_API int hwinfo_db_close(void)
{
    if (hwinfoDb == nullptr)
    {
        return 0;
    }
    int rc = sqlite3_close(hwinfoDb);
    if (rc != SQLITE_OK)
    {
        TARNEL_LOG("dbClose : sqlite tabsel close fail! result = "
                   "%d\n\n",
                   rc);
        return 0;
    }
    hwinfoDb = nullptr;
    return 0;
}

extern "C" TARNEL_API int hwinfo_db_open(void)
{
    if (hwinfoDb != nullptr)
    {
        TARNEL_LOG("dbOpen : hwinfo db is running!\n\n");
        return 0;
    }
    const std::string path = tarnel::rootPath(HWINFO_DB_PATH);
    int rc = tarnel::db::openDatabaseFile(path.c_str(), &hwinfoDb, kWriteFlags);
    if (rc != SQLITE_OK)
    {
        TARNEL_LOG("dbOpen : sqlite agent db open fail! result = "
                   "%d.\n\n",
                   rc);
        // A failed open still leaves a handle to release.
        sqlite3_close(hwinfoDb);
        hwinfoDb = nullptr;
        return rc;
    }
    return 0;
}

extern "C" TARNEL_API int hwinfo_clear_bios_in_db(void)
{
    if (hwinfoDb == nullptr && hwinfo_db_open() != 0)
    {
        return -2;
    }
    for (const char* statement : {kClearEquipment, kClearConfig})
    {
        int rc = execWithRetry(statement);
        if (rc != SQLITE_OK)
        {
            TARNEL_LOG("hwinfo clean_data_from_bios failed : %d\n", rc);
            return -1;
        }
    }
    return 0;
}
