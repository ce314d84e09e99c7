#include "database_copy.hpp"

namespace dbhub
{

namespace
{

constexpr int pagesPerStep = 5;

// The backup of the database `name` of `source` into the same of
// `destination`; null with SQLite's code in `rc` when it cannot begin.
sqlite3_backup* beginCopy(mx::sqlite3pp::database& source,
                          mx::sqlite3pp::database& destination,
                          const char* name, int& rc)
{
    sqlite3* to = destination.native_handle();
    sqlite3* from = source.native_handle();
    if (to == nullptr || from == nullptr)
    {
        rc = SQLITE_MISUSE;
        return nullptr;
    }
    sqlite3_backup* copy = sqlite3_backup_init(to, name, from, name);
    if (copy == nullptr)
    {
        rc = sqlite3_errcode(to);
        if (rc == SQLITE_OK)
        {
            rc = SQLITE_ERROR;
        }
    }
    return copy;
}

} // namespace

int copyDatabase(mx::sqlite3pp::database& source,
                 mx::sqlite3pp::database& destination,
                 std::chrono::milliseconds waitLimit)
{
    int rc = SQLITE_OK;
    sqlite3_backup* copy = beginCopy(source, destination, "main", rc);
    if (copy == nullptr)
    {
        return rc;
    }
    rc = retryWhileHeld(
        [copy] {
            int step = SQLITE_OK;
            do
            {
                step = sqlite3_backup_step(copy, pagesPerStep);
            } while (step == SQLITE_OK);
            return step;
        },
        waitLimit);
    sqlite3_backup_finish(copy);
    return rc;
}

int copyInOneStep(mx::sqlite3pp::database& source,
                  mx::sqlite3pp::database& destination, const char* name)
{
    int rc = SQLITE_OK;
    sqlite3_backup* copy = beginCopy(source, destination, name, rc);
    if (copy == nullptr)
    {
        return rc;
    }
    rc = sqlite3_backup_step(copy, -1);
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
