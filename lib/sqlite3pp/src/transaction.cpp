// Scoped transactions.
#include "sqlite3pp/sqlite3pp.hpp"

#include <utility>

namespace mx::sqlite3pp
{

transaction::transaction(database& db, bool fcommit, bool freserve) :
    owner_db(&db), commit_on_destroy(fcommit)
{
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here rather than at
    // the first write.
    int rc = owner_db->execute(freserve ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK)
    {
        throw database_error(*owner_db);
    }
}

transaction::~transaction()
{
    if (owner_db != nullptr)
    {
        // Reached only when neither commit() nor rollback() ran; the result is discarded.
        owner_db->execute(commit_on_destroy ? "COMMIT" : "ROLLBACK");
    }
}

int transaction::commit()
{
    // Cleared before executing, so even a failed COMMIT leaves the destructor nothing to do.
    database* db = std::exchange(owner_db, nullptr);
    if (db == nullptr)
    {
        // Already committed or rolled back.
        return SQLITE_MISUSE;
    }
    return db->execute("COMMIT");
}

int transaction::rollback()
{
    database* db = std::exchange(owner_db, nullptr);
    if (db == nullptr)
    {
        // Already committed or rolled back.
        return SQLITE_MISUSE;
    }
    return db->execute("ROLLBACK");
}

} // namespace mx::sqlite3pp
