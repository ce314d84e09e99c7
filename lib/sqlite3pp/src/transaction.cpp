// Scoped transactions.
#include "sqlite3pp/sqlite3pp.hpp"

namespace mx::sqlite3pp
{

transaction::transaction(database& db, bool fcommit, bool freserve) :
    db_(&db), fcommit_(fcommit)
{
    int rc = db_->execute(freserve ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK)
    {
        throw database_error(*db_);
    }
}

transaction::~transaction()
{
    if (db_ != nullptr)
    {
        db_->execute(fcommit_ ? "COMMIT" : "ROLLBACK");
    }
}

int transaction::commit()
{
    database* db = db_;
    db_ = nullptr;
    return db->execute("COMMIT");
}

int transaction::rollback()
{
    database* db = db_;
    db_ = nullptr;
    return db->execute("ROLLBACK");
}

} // namespace mx::sqlite3pp
