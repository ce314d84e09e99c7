// A database copied whole into a backup file: into a new file beside it,
// which then replaces the file the one way files are replaced
// (tarnel/file_replacement.hpp), so the file's previous content goes
// whatever it was (a sound database, a damaged one, any other bytes).
#pragma once

#include <chrono>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>

namespace dbhub
{

// Copies "main" of `source` (5 pages a step, database_copy.hpp) into a new
// file beside `path` and puts that in place of the file at `path`. A
// symbolic link there is followed and stays a link: what is replaced is
// the file at its end. What stands there must be a regular file or
// nothing; a directory, FIFO or device (also at the end of a link), or a
// folder in which no new file can be made, throws InvalidArgument, as a
// file that cannot be opened (sql_text.hpp). A file replaced keeps its
// owner and mode; a new one gets 0666 less the umask.
//
// A sound database at `path` is replaced only while this process holds it
// as SQLite's writers hold a file, out of WAL mode: another process that
// holds it (a writer, a reader inside a transaction, a connection that
// keeps it in WAL mode) is waited for, a try every 20 ms, at most
// `waitLimit` in all (retryWhileHeld()); then nothing is replaced. A file
// that is no sound database (SQLite reads it as not a database, or as
// malformed) is replaced as it stands; SQLite's look at it has played
// back a rollback journal left beside it and folded in its WAL file, so
// neither reaches the copy.
//
// Returns SQLite's code: SQLITE_DONE once the file holds the copy,
// SQLITE_BUSY or SQLITE_LOCKED when another process held the file, the
// code of a copy or a look at the old file that failed, or SQLITE_IOERR
// when the new file could not be put in place (logged with its reason).
// Whatever it returns but SQLITE_DONE, the file at `path` keeps its
// content and the new file is gone.
int backUpInto(mx::sqlite3pp::database& source, const std::string& path,
               std::chrono::milliseconds waitLimit);

} // namespace dbhub
