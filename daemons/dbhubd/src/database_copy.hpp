// The service's copies of one whole database into another, through
// SQLite's online backup: step by step, waiting for locks no longer than a
// statement does, or in one step under one read transaction.
#pragma once

#include <chrono>
#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

// A wait limit that never runs out.
inline constexpr std::chrono::milliseconds untilFree =
    std::chrono::milliseconds::max();

// True for SQLite's answers that another process holds a lock the call
// needs (busy, locked): worth trying again once it lets go.
inline bool heldByAnotherProcess(int rc)
{
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// Runs `attempt` (answering SQLite's code) again after the wrapper's pause
// (mx::sqlite3pp::database::backup_busy_sleep_ms) while it answers that
// another process holds a lock, for as long as such tries and their
// pauses have taken less than `waitLimit` in all (`untilFree`: for good).
// Answers the last try's code.
template <class Attempt>
int retryWhileHeld(Attempt&& attempt, std::chrono::milliseconds waitLimit)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration waited{};
    for (;;)
    {
        const auto tried = Clock::now();
        const int rc = attempt();
        // Compared in the limit's unit: `untilFree` has no other.
        if (!heldByAnotherProcess(rc) ||
            std::chrono::duration_cast<std::chrono::milliseconds>(waited) >=
                waitLimit)
        {
            return rc;
        }
        sqlite3_sleep(mx::sqlite3pp::database::backup_busy_sleep_ms);
        waited += Clock::now() - tried;
    }
}

// Copies "main" of `source` into "main" of `destination`, 5 pages a step.
// A step that finds a database busy or locked is tried again as
// retryWhileHeld() says; then the copy stops. Returns the last step's code:
// SQLITE_DONE after a complete copy, SQLITE_BUSY or SQLITE_LOCKED when the
// wait ran out; a copy that cannot start answers the destination's error
// code. An unfinished copy leaves the destination as it was.
int copyDatabase(mx::sqlite3pp::database& source,
                 mx::sqlite3pp::database& destination,
                 std::chrono::milliseconds waitLimit);

// Copies the database `name` ("main", "temp") of `source` into the same
// of `destination` in one backup step, so no commit of another connection
// comes between two of its pages. `destination` is a fresh connection
// that holds nothing there yet: it takes the source's page size, also in
// memory. A page that cannot be read fails the copy with the code of the
// read (never a page of zeros). Returns SQLite's code, SQLITE_OK once
// complete; a failed copy leaves `destination` with nothing of it.
int copyInOneStep(mx::sqlite3pp::database& source,
                  mx::sqlite3pp::database& destination, const char* name);

// Copies "main" of `source` as copyInOneStep() does, under one read
// transaction of its own: another process's commit waits for it as for
// any reader. The read lock is waited for as the connection's busy
// handler says. A file in WAL mode is read with its log. `source` must be
// outside a transaction (SQLITE_MISUSE otherwise); its own state is kept,
// but for what SQLite resets at the end of every transaction (its
// defer_foreign_keys). Returns SQLite's code: SQLITE_OK once complete,
// SQLITE_BUSY or SQLITE_LOCKED when the lock was not had.
int copyInOneRead(mx::sqlite3pp::database& source,
                  mx::sqlite3pp::database& destination);

} // namespace dbhub
