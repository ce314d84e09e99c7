#include "database_copy.hpp"

#include "sql_guard.hpp"

#include <limits>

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

int readImage(mx::sqlite3pp::database& source, DatabaseImage& image)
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
    // Reading the schema takes the read lock and the page size the file
    // has now: sqlite3_serialize() cuts the image by the page size the
    // connection read last, which another process's VACUUM may have
    // changed since (the image would read as malformed).
    rc = source.execute("SELECT count(*) FROM main.sqlite_master");
    if (rc == SQLITE_OK)
    {
        sqlite3_int64 size = -1;
        image.bytes.reset(sqlite3_serialize(from, "main", &size, 0));
        image.size = size;
        if (image.bytes == nullptr && size != 0)
        {
            // No memory for the image, or its page count unread.
            rc = size > 0 ? SQLITE_NOMEM : SQLITE_ERROR;
        }
    }
    // A read transaction ends without a lock to wait for.
    source.execute("ROLLBACK");
    return rc;
}

int loadImage(mx::sqlite3pp::database& destination, DatabaseImage image)
{
    sqlite3* to = destination.native_handle();
    if (to == nullptr)
    {
        return SQLITE_MISUSE;
    }
    int rc = SQLITE_OK;
    {
        AuthorizerPause ownAttach(destination);
        // SQLite takes the bytes, also when it fails.
        rc = sqlite3_deserialize(
            to, "main", image.bytes.release(), image.size, image.size,
            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    }
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    sqlite3_int64 limit = std::numeric_limits<sqlite3_int64>::max();
    return sqlite3_file_control(to, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
}

} // namespace dbhub
