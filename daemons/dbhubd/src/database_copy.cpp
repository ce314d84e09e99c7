#include "database_copy.hpp"

namespace dbhub
{

namespace
{

constexpr int pagesPerStep = 5;

bool held(int rc)
{
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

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
        if (held(rc))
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
    } while (rc == SQLITE_OK || held(rc));

    sqlite3_backup_finish(copy);
    return rc;
}

} // namespace dbhub
