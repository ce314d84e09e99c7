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

    // Keeps what was done since the savepoint.
    int release()
    {
        auto* db = db_;
        db_ = nullptr;
        return db->execute("RELEASE dbhubd_write");
    }

private:
    mx::sqlite3pp::database* db_;
};

} // namespace dbhub
