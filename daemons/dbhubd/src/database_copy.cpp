#include "database_copy.hpp"

namespace dbhub
{

namespace
{

constexpr int pagesPerStep = 5;

} // namespace

int copyDatabase(mx::sqlite3pp::database& source,
                 mx::sqlite3pp::database& destination,
                 std::chrono::milliseconds waitLimit)
{
    sqlite3* to = destination.native_handle();
    sqlite3* from = source.native_handle();
    if (to == nullptr || from == nullptr)
    {
        return SQLITE_MISUSE;
    }
    sqlite3_backup* copy = sqlite3_backup_init(to, "main", from, "main");
    if (copy == nullptr)
    {
        const int rc = sqlite3_errcode(to);
        return rc != SQLITE_OK ? rc : SQLITE_ERROR;
    }

    using Clock = std::chrono::steady_clock;
    Clock::duration waited{};
    int rc = SQLITE_OK;
    do
    {
        const auto tried = Clock::now();
        rc = sqlite3_backup_step(copy, pagesPerStep);
        if (heldByAnotherProcess(rc))
        {
            // Compared in the limit's unit: `untilFree` has no other.
            if (std::chrono::duration_cast<std::chrono::milliseconds>(waited) >=
                waitLimit)
            {
                break;
            }
            sqlite3_sleep(mx::sqlite3pp::database::backup_busy_sleep_ms);
            waited += Clock::now() - tried;
        }
    } while (rc == SQLITE_OK || heldByAnotherProcess(rc));

    sqlite3_backup_finish(copy);
    return rc;
}

int copyInOneStep(mx::sqlite3pp::database& source,
                  mx::sqlite3pp::database& destination, const char* name)
{
    sqlite3* to = destination.native_handle();
    sqlite3* from = source.native_handle();
    if (to == nullptr || from == nullptr)
    {
        return SQLITE_MISUSE;
    }
    sqlite3_backup* copy = sqlite3_backup_init(to, name, from, name);
    if (copy == nullptr)
    {
        const int rc = sqlite3_errcode(to);
        return rc != SQLITE_OK ? rc : SQLITE_ERROR;
    }
    const int rc = sqlite3_backup_step(copy, -1);
    // Answers the step's failure again, or the commit's.
    const int finished = sqlite3_backup_finish(copy);
    if (rc == SQLITE_DONE)
    {
        return finished;
    }
    return rc != SQLITE_OK ? rc : SQLITE_ERROR;
}

int copyInOneRead(mx::sqlite3pp::database& source,
                  mx::sqlite3pp::database& destination)
{
    sqlite3* from = source.native_handle();
    if (from == nullptr || sqlite3_get_autocommit(from) == 0)
    {
        return SQLITE_MISUSE;
    }
    int rc = source.execute("BEGIN");
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    // Reading the schema takes the read lock, waiting as the busy handler
    // says; the copy then reads under it.
    rc = source.execute("SELECT count(*) FROM main.sqlite_master");
    if (rc == SQLITE_OK)
    {
        rc = copyInOneStep(source, destination, "main");
    }
    // A read transaction ends without a lock to wait for.
    source.execute("ROLLBACK");
    return rc;
}

} // namespace dbhub
