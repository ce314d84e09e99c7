// What callers may have given a connection beside its "main" database:
// its temporary database and the settings SQL changes (PRAGMA). A
// connection that takes another's place takes them over, so a caller
// reads what it set, as on one connection.
#pragma once

#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

// Gives `to`, a fresh connection of the service (guarded as every one is,
// sql_guard.hpp), what callers gave `from`: where temporary tables are
// kept (temp_store) and the temporary database itself, copied whole (its
// tables, views and triggers); the settings of each database (cache_size,
// cache_spill, max_page_count, secure_delete, synchronous,
// journal_size_limit); and those of the connection (foreign_keys,
// recursive_triggers, case_sensitive_like, trusted_schema, query_only,
// busy_timeout and the other flags SQL sets). Not its defer_foreign_keys,
// which SQLite resets at the end of every transaction: its holder sets it.
// A setting `to` already has is not set again. `from` must be outside a
// transaction. Returns SQLite's code of the first step that failed, or
// SQLITE_OK.
int carryConnectionState(mx::sqlite3pp::database& from,
                         mx::sqlite3pp::database& to);

} // namespace dbhub
