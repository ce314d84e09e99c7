// The service's copies of one whole database into another: SQLite's online
// backup, waiting for locks no longer than a statement does, and the image
// of a database read under one read transaction and loaded in place of
// another connection's.
#pragma once

#include <chrono>
#include <memory>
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

// Copies "main" of `source` into "main" of `destination`, 5 pages a step.
// A step that finds a database busy or locked is tried again after the
// wrapper's pause (mx::sqlite3pp::database::backup_busy_sleep_ms) for as
// long as such waits have taken less than `waitLimit` in all; then the
// copy stops (`untilFree`: never). Returns the last step's code:
// SQLITE_DONE after a complete copy, SQLITE_BUSY or SQLITE_LOCKED when the
// wait ran out; a copy that cannot start answers the destination's error
// code. An unfinished copy leaves the destination as it was.
int copyDatabase(mx::sqlite3pp::database& source,
                 mx::sqlite3pp::database& destination,
                 std::chrono::milliseconds waitLimit);

// The bytes of a whole database as its file holds them
// (sqlite3_serialize()), in SQLite's memory.
struct DatabaseImage
{
    struct Free
    {
        void operator()(unsigned char* bytes) const
        {
            sqlite3_free(bytes);
        }
    };

    std::unique_ptr<unsigned char, Free> bytes;
    sqlite3_int64 size = 0; // an empty database has no bytes
};

// Reads the image of "main" of `source` under one read transaction of its
// own: another process's commit waits for it as for any reader, and no
// commit between two pages can mix two states of the file. The read lock
// is waited for as the connection's busy handler says. `source` must be
// outside a transaction (SQLITE_MISUSE otherwise); its own state is kept,
// but for what SQLite resets at the end of every transaction (its
// defer_foreign_keys). Returns SQLite's code: SQLITE_OK with the image in
// `image`, SQLITE_BUSY or SQLITE_LOCKED when the lock was not had.
int readImage(mx::sqlite3pp::database& source, DatabaseImage& image);

// Loads `image` in place of "main" of `destination`
// (sqlite3_deserialize()), whatever page size either has. Everything else
// of the connection stays: its temporary tables, its settings (foreign
// keys), its functions and guard (sql_guard.hpp), its busy timeout. The
// database grows as its writes need, without a cap of its own (as a
// ":memory:" database), and answers "x" as its file name
// (pragma_database_list). Kept statements of the connection may still
// refer to the database loaded before: their holder drops them. Returns
// SQLite's code; `destination` must be outside a transaction.
int loadImage(mx::sqlite3pp::database& destination, DatabaseImage image);

} // namespace dbhub
