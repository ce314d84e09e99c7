// A connection that only reads a database other processes write (the event
// log export), for seldump; kept apart from the rest of the library
// (db_reader_dep), as it needs SQLite.
//
// Such a connection is opened read-write, never created: a writer that died
// inside a transaction left a hot journal beside the file, and only a
// connection that may write rolls it back before it reads (a read-only one
// fails every read while the journal is there). refuseWrites() then makes
// the connection refuse everything else a write could do, so whatever SQL
// a caller hands it, the file stays as the writers left it.
#pragma once

#include <sqlite3.h>

namespace tarnel::db
{

// The open flags of a reader connection, to be combined with the caller's
// threading and cache flags.
inline constexpr int readerOpenFlags = SQLITE_OPEN_READWRITE;

// Makes the open connection `db` refuse every write, also one the SQL it is
// given asks for. PRAGMA query_only refuses every change of the database's
// content (rows, tables, indexes, temporary tables, a write transaction);
// an authorizer refuses, when they are prepared (SQLITE_AUTH), what
// query_only lets through: a pragma that changes a setting of the file or
// of the refusal (journal_mode=WAL rewrites the file's header,
// query_only=OFF allows writes again, writable_schema), wal_checkpoint
// (copies the WAL file into the database) and ATTACH (creates the file it
// names, also for VACUUM INTO). Pragmas that read a setting or the schema
// (table_info(t)) and those that set an option of the connection alone
// (busy_timeout, cache_size) run. Closing the connection never checkpoints
// a WAL file into the database nor removes the WAL and shared-memory files
// (SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE). A hot journal is still rolled back:
// that is the pager's recovery, not a statement. Returns SQLITE_OK or the
// error that stopped it.
int refuseWrites(sqlite3* db);

} // namespace tarnel::db
