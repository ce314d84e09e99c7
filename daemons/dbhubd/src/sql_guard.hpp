// What a caller's SQL may not do on the service's connections: reach other
// files (ATTACH, DETACH, and VACUUM INTO, which attaches its target), load
// extensions, read or write pointers of the process (fts3_tokenizer(), in
// both its forms), or damage a database's structure (SQLite's defensive
// mode: no writes to the schema table, even after PRAGMA
// writable_schema=ON, no PRAGMA journal_mode=OFF or schema_version
// writes). The service's own work (the copies through the backup
// interface: the backup files, the mirror's loads; its savepoints) passes.
#pragma once

#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

// Takes fts3_tokenizer() off `db`, installs the authorizer, keeps
// extension loading off and turns the defensive mode on, where a write to
// the schema table does not prepare. A statement that uses fts3_tokenizer(),
// named or kept in the schema (a CHECK, a DEFAULT, a trigger), does not
// prepare. A statement the authorizer refuses fails with SQLITE_AUTH: at
// prepare for ATTACH and DETACH, at its step for VACUUM INTO (which
// attaches its target). A plain VACUUM still runs.
void guardConnection(mx::sqlite3pp::database& db);

} // namespace dbhub
