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

// Takes fts3_tokenizer() off the connection, in both its forms: the
// authorizer sees only what a statement names itself, not an expression
// stored in the schema (a CHECK added by ALTER TABLE runs it unasked), and
// the two-argument form takes a bound parameter even with the switch for
// it off. SQLite registered it with the full-text modules when the
// connection opened; the modules keep their tokenizers without it.
int dropTokenizerFunction(sqlite3* handle)
{
    for (int arguments : {1, 2})
    {
        const int rc = sqlite3_create_function_v2(
            handle, "fts3_tokenizer", arguments, SQLITE_UTF8, nullptr, nullptr,
            nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
        {
            return rc;
        }
    }
    return SQLITE_OK;
}

int installAuthorizer(sqlite3* handle)
{
    return sqlite3_set_authorizer(handle, authorize, handle);
}

} // namespace

void guardConnection(mx::sqlite3pp::database& db)
{
    sqlite3* handle = db.native_handle();
    if (dropTokenizerFunction(handle) != SQLITE_OK ||
        sqlite3_enable_load_extension(handle, 0) != SQLITE_OK ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) !=
            SQLITE_OK ||
        sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0,
                          nullptr) != SQLITE_OK ||
        installAuthorizer(handle) != SQLITE_OK)
    {
        throw mx::sqlite3pp::database_error(db);
    }
}

} // namespace dbhub
