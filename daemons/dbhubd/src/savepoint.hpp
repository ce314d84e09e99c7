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
    explicit Savepoint(mx::sqlite3pp::database& db) :
        db_(&db),
        opensTransaction_(sqlite3_get_autocommit(db.native_handle()) != 0)
    {
        if (db_->execute("SAVEPOINT dbhubd_write") != SQLITE_OK)
        {
            throw mx::sqlite3pp::database_error(*db_);
        }
    }

    // A savepoint that opened the transaction goes with it: a plain
    // ROLLBACK, which takes no lock, where "ROLLBACK TO" and the RELEASE
    // after it would commit the emptied transaction, which on a file
    // waits for every other process's reader.
    ~Savepoint()
    {
        if (db_ != nullptr)
        {
            db_->execute(
                opensTransaction_
                    ? "ROLLBACK"
                    : "ROLLBACK TO dbhubd_write; RELEASE dbhubd_write");
        }
    }

    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // Keeps what was done since the savepoint. A release that fails (a
    // deferred key checked when the savepoint opened the transaction,
    // another process's lock on a file) leaves it to be rolled back.
    int release()
    {
        const int rc = db_->execute("RELEASE dbhubd_write");
        if (rc == SQLITE_OK)
        {
            db_ = nullptr;
        }
        return rc;
    }

    // True when the connection was outside a transaction: the savepoint's
    // end, released or rolled back, ends one, and SQLite then switches
    // the connection's defer_foreign_keys off.
    bool opensTransaction() const
    {
        return opensTransaction_;
    }

private:
    mx::sqlite3pp::database* db_;
    bool opensTransaction_;
};

} // namespace dbhub
