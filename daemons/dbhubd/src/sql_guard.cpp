#include "sql_guard.hpp"

namespace dbhub
{

namespace
{

// True while a statement of `db` runs: SQLite then asks only for what it
// prepares itself.
bool statementRunning(sqlite3* db)
{
    for (auto* s = sqlite3_next_stmt(db, nullptr); s != nullptr;
         s = sqlite3_next_stmt(db, s))
    {
        if (sqlite3_stmt_busy(s) != 0)
        {
            return true;
        }
    }
    return false;
}

// fts3_tokenizer() answers the address of a tokenizer in the library with
// one argument and installs any pointer as a tokenizer with two.
bool refusedFunction(const char* name)
{
    return name != nullptr && sqlite3_stricmp(name, "fts3_tokenizer") == 0;
}

int authorize(void* db, int action, const char* file, const char* function,
              const char*, const char*)
{
    switch (action)
    {
        case SQLITE_FUNCTION:
            return refusedFunction(function) ? SQLITE_DENY : SQLITE_OK;
        case SQLITE_ATTACH:
            // A plain VACUUM attaches an unnamed temporary database (file
            // "") while it runs; a caller's ATTACH, and VACUUM INTO's named
            // target, are refused.
            return file != nullptr && file[0] == '\0' &&
                           statementRunning(static_cast<sqlite3*>(db))
                       ? SQLITE_OK
                       : SQLITE_DENY;
        case SQLITE_DETACH:
            return SQLITE_DENY;
        default:
            return SQLITE_OK;
    }
}

} // namespace

void guardConnection(mx::sqlite3pp::database& db)
{
    sqlite3* handle = db.native_handle();
    if (sqlite3_enable_load_extension(handle, 0) != SQLITE_OK ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) !=
            SQLITE_OK ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0,
                          nullptr) != SQLITE_OK ||
        sqlite3_set_authorizer(handle, authorize, handle) != SQLITE_OK)
    {
        throw mx::sqlite3pp::database_error(db);
    }
}

} // namespace dbhub
