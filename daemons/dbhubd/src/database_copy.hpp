// The service's copy of one whole database into another (SQLite's online
// backup), waiting for locks no longer than a statement does.
#pragma once

#include <chrono>
#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

// A wait limit that never runs out.
inline constexpr std::chrono::milliseconds untilFree =
    std::chrono::milliseconds::max();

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

} // namespace dbhub
