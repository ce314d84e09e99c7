#include "tarnel/db_reader_connection.hpp"

#include <algorithm>
#include <array>

namespace tarnel::db
{
namespace
{

// Pragmas whose value names what they read, never a setting: they only
// read, whatever it is.
constexpr std::array<const char*, 9> readingPragmas = {
    "table_info",        "table_xinfo",     "index_info",
    "index_xinfo",       "index_list",      "foreign_key_list",
    "foreign_key_check", "integrity_check", "quick_check",
};

// Pragmas whose value sets an option of this connection alone: nothing of
// the file, nor of the refusal, changes with them. (mmap_size is not one of
// them: an I/O error on a mapped page kills the reader instead of failing
// its read.)
constexpr std::array<const char*, 25> connectionPragmas = {
    "analysis_limit",
    "automatic_index",
    "busy_timeout",
    "cache_size",
    "cache_spill",
    "case_sensitive_like",
    "cell_size_check",
    "count_changes",
    "defer_foreign_keys",
    "empty_result_callbacks",
    "foreign_keys",
    "full_column_names",
    "ignore_check_constraints",
    "journal_size_limit",
    "legacy_alter_table",
    "locking_mode",
    "max_page_count",
    "read_uncommitted",
    "recursive_triggers",
    "reverse_unordered_selects",
    "secure_delete",
    "short_column_names",
    "synchronous",
    "temp_store",
    "threads",
};

// The one pragma that writes the file without a value and without a
// write transaction (query_only does not stop it): it copies the WAL file
// into the database.
constexpr const char* checkpointPragma = "wal_checkpoint";

template <std::size_t N>
bool isOneOf(const char* pragma, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [pragma](const char* name) {
        return sqlite3_stricmp(pragma, name) == 0;
    });
}

// A pragma's name as written (any case) and its value, if any: it only
// reads, or sets an option of the connection.
bool leavesFileAndGuard(const char* pragma, const char* value)
{
    if (sqlite3_stricmp(pragma, checkpointPragma) == 0)
    {
        return false;
    }
    return value == nullptr || isOneOf(pragma, readingPragmas) ||
           isOneOf(pragma, connectionPragmas);
}

// SQLite's authorizer callback: SQLITE_OK lets the action be part of the
// statement, SQLITE_DENY fails the statement's preparation. What changes
// the database's content query_only refuses itself.
int refuseWhatQueryOnlyAllows(void* /*unused*/, int action, const char* arg1,
                              const char* arg2, const char* /*database*/,
                              const char* /*trigger*/)
{
    switch (action)
    {
        case SQLITE_ATTACH:
            return SQLITE_DENY;
        case SQLITE_PRAGMA:
            // arg1 is the pragma's name, arg2 its value.
            return leavesFileAndGuard(arg1, arg2) ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_OK;
    }
}

} // namespace

int refuseWrites(sqlite3* db)
{
    // Closing the last connection to a WAL database would copy the WAL file
    // into it and remove the WAL and shared-memory files.
    int rc =
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (rc == SQLITE_OK)
    {
        rc =
            sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    return sqlite3_set_authorizer(db, refuseWhatQueryOnlyAllows, nullptr);
}

} // namespace tarnel::db
