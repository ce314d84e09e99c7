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

// A pragma's name as written (any case) and its value, if any.
bool onlyReads(const char* pragma, const char* value)
{
    return value == nullptr ||
           std::any_of(readingPragmas.begin(), readingPragmas.end(),
                       [pragma](const char* name) {
                           return sqlite3_stricmp(pragma, name) == 0;
                       });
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
            return onlyReads(arg1, arg2) ? SQLITE_OK : SQLITE_DENY;
        default:
            return SQLITE_OK;
    }
}

} // namespace

int refuseWrites(sqlite3* db)
{
    int rc =
        sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    return sqlite3_set_authorizer(db, refuseWhatQueryOnlyAllows, nullptr);
}

} // namespace tarnel::db
