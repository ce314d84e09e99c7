// The one way a database file is opened: SQLite opens whatever stands at
// the path, and a FIFO there keeps the opener asleep for good (a read-only
// open waits in open() for a writer; a read-write one in its first read),
// while a directory or a device fails only later, or is read without end.
#pragma once

#include <sqlite3.h>

namespace tarnel::db
{

// sqlite3_open_v2(path, db, flags, vfs), after a look at what stands at
// `path` that never waits (opened O_RDONLY | O_NONBLOCK, then fstat): a
// FIFO, a directory, a device or a socket, also at the end of a link, is
// refused before SQLite is asked, with SQLITE_CANTOPEN and *db set to
// nullptr (closing it then is the no-op it is after any failed open). A
// missing file, or one that cannot be looked at, is left to SQLite as it
// stands: a read-write open may create it, a read-only one fails as it
// always did. So are the names SQLite opens no file for (":memory:", "",
// SQLITE_OPEN_MEMORY) and URIs ("file:...").
int openDatabaseFile(const char* path, sqlite3** db, int flags,
                     const char* vfs = nullptr);

} // namespace tarnel::db
