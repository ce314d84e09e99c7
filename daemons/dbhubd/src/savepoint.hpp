// A savepoint on one connection: rolled back unless released.
#pragma once

#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

class Savepoint
{
public:
    // Opens the savepoint; throws mx::sqlite3pp::database_error when it
    // cannot.
    explicit Savepoint(mx::sqlite3pp::database& db) : db_(&db)
    {
        if (db_->execute("SAVEPOINT dbhubd_write") != SQLITE_OK)
        {
            throw mx::sqlite3pp::database_error(*db_);
        }
    }

    ~Savepoint()
    {
        if (db_ != nullptr)
        {
            db_->execute("ROLLBACK TO dbhubd_write; RELEASE dbhubd_write");
        }
    }

    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // Keeps what was done since the savepoint. A release that fails (a
    // deferred key checked when the savepoint opened the transaction)
    // leaves it to be rolled back.
    int release()
    {
        const int rc = db_->execute("RELEASE dbhubd_write");
        if (rc == SQLITE_OK)
        {
            db_ = nullptr;
        }
        return rc;
    }

private:
    mx::sqlite3pp::database* db_;
};

} // namespace dbhub
