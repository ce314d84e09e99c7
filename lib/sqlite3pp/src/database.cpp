// The connection: open and close, hooks, plain execution and backup.
#include "sqlite3pp/sqlite3pp.hpp"

#include <cstdarg>
#include <utility>

namespace mx::sqlite3pp
{

null_type ignore;

struct database::hooks
{
    busy_handler busy;
    commit_handler commit;
    rollback_handler rollback;
    update_handler update;
    authorize_handler authorize;
};

namespace
{

int busy_handler_trampoline(void* p, int count)
{
    return (*static_cast<database::busy_handler*>(p))(count);
}

int commit_hook_trampoline(void* p)
{
    return (*static_cast<database::commit_handler*>(p))();
}

void rollback_hook_trampoline(void* p)
{
    (*static_cast<database::rollback_handler*>(p))();
}

void update_hook_trampoline(void* p, int opcode, char const* dbname,
                            char const* tablename, sqlite3_int64 rowid)
{
    (*static_cast<database::update_handler*>(p))(opcode, dbname, tablename,
                                                 rowid);
}

int authorize_hook_trampoline(void* p, int evcode, char const* p1,
                              char const* p2, char const* dbname,
                              char const* tvname)
{
    return (*static_cast<database::authorize_handler*>(p))(evcode, p1, p2,
                                                           dbname, tvname);
}

} // namespace

database::database(char const* dbname, int flags, char const* vfs)
{
    if (dbname != nullptr)
    {
        if (connect(dbname, flags, vfs) != SQLITE_OK)
        {
            throw database_error("can't connect database");
        }
    }
}

database::database(sqlite3* pdb) : db_(pdb), borrowing_(true)
{}

database::database(database&& db) noexcept :
    db_(std::exchange(db.db_, nullptr)),
    borrowing_(std::exchange(db.borrowing_, false)),
    hooks_(std::move(db.hooks_))
{}

database& database::operator=(database&& db) noexcept
{
    if (this != &db)
    {
        release();
        db_ = std::exchange(db.db_, nullptr);
        borrowing_ = std::exchange(db.borrowing_, false);
        hooks_ = std::move(db.hooks_);
    }
    return *this;
}

database::~database()
{
    release();
}

// Leaves the object unconnected without hooks: the hooks are taken off the
// connection, then a borrowed handle is left open and an owned one closed
// (when statements still hold it, SQLite closes it once they are finalized).
void database::release()
{
    if (db_ != nullptr)
    {
        unregister_hooks();
        if (!borrowing_ && disconnect() != SQLITE_OK)
        {
            sqlite3_close_v2(db_);
        }
    }
    db_ = nullptr;
    borrowing_ = false;
    hooks_.reset();
}

database::hooks& database::installed_hooks()
{
    if (!hooks_)
    {
        hooks_ = std::make_unique<hooks>();
    }
    return *hooks_;
}

void database::unregister_hooks()
{
    if (!hooks_ || db_ == nullptr)
    {
        return;
    }
    if (hooks_->busy)
    {
        sqlite3_busy_handler(db_, nullptr, nullptr);
    }
    if (hooks_->commit)
    {
        sqlite3_commit_hook(db_, nullptr, nullptr);
    }
    if (hooks_->rollback)
    {
        sqlite3_rollback_hook(db_, nullptr, nullptr);
    }
    if (hooks_->update)
    {
        sqlite3_update_hook(db_, nullptr, nullptr);
    }
    if (hooks_->authorize)
    {
        sqlite3_set_authorizer(db_, nullptr, nullptr);
    }
}

int database::connect(char const* dbname, int flags, char const* vfs)
{
    release();
    int rc = sqlite3_open_v2(dbname, &db_, flags, vfs);
    if (rc != SQLITE_OK)
    {
        // SQLite hands out a handle even when the open fails.
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return rc;
}

int database::disconnect()
{
    int rc = SQLITE_OK;
    if (db_ != nullptr)
    {
        rc = sqlite3_close(db_);
        if (rc == SQLITE_OK)
        {
            db_ = nullptr;
        }
    }
    return rc;
}

int database::attach(char const* dbname, char const* name)
{
    return executef("ATTACH '%q' AS '%q'", dbname, name);
}

int database::detach(char const* name)
{
    return executef("DETACH '%q'", name);
}

int database::backup(database& destdb, backup_handler h)
{
    return backup("main", destdb, "main", std::move(h));
}

int database::backup(char const* dbname, database& destdb,
                     char const* destdbname, backup_handler h, int step_page)
{
    if (db_ == nullptr || destdb.db_ == nullptr)
    {
        return SQLITE_MISUSE;
    }
    sqlite3_backup* bkup =
        sqlite3_backup_init(destdb.db_, destdbname, db_, dbname);
    if (bkup == nullptr)
    {
        // A failed start is recorded on the destination connection.
        int rc = destdb.error_code();
        return rc != SQLITE_OK ? rc : SQLITE_ERROR;
    }

    int rc = SQLITE_OK;
    int busyTries = 0;
    do
    {
        rc = sqlite3_backup_step(bkup, step_page);
        if (h)
        {
            h(sqlite3_backup_remaining(bkup), sqlite3_backup_pagecount(bkup),
              rc);
        }
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        {
            if (++busyTries > backup_busy_retries)
            {
                break;
            }
            sqlite3_sleep(backup_busy_sleep_ms);
        }
        else
        {
            busyTries = 0;
        }
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);

    sqlite3_backup_finish(bkup);
    return rc;
}

long long database::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

int database::changes() const
{
    return sqlite3_changes(db_);
}

int database::enable_foreign_keys(bool enable)
{
    return sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, enable ? 1 : 0,
                             nullptr);
}

int database::enable_triggers(bool enable)
{
    return sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                             enable ? 1 : 0, nullptr);
}

int database::enable_extended_result_codes(bool enable)
{
    return sqlite3_extended_result_codes(db_, enable ? 1 : 0);
}

int database::error_code() const
{
    return sqlite3_errcode(db_);
}

int database::extended_error_code() const
{
    return sqlite3_extended_errcode(db_);
}

char const* database::error_msg() const
{
    return sqlite3_errmsg(db_);
}

int database::execute(char const* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

int database::executef(char const* sql, ...)
{
    va_list ap;
    va_start(ap, sql);
    char* msql = sqlite3_vmprintf(sql, ap);
    va_end(ap);
    if (msql == nullptr)
    {
        return SQLITE_NOMEM;
    }
    int rc = execute(msql);
    sqlite3_free(msql);
    return rc;
}

int database::set_busy_timeout(int ms)
{
    return sqlite3_busy_timeout(db_, ms);
}

int database::set_busy_handler(busy_handler h)
{
    if (db_ == nullptr)
    {
        return SQLITE_MISUSE;
    }
    auto& hk = installed_hooks();
    hk.busy = std::move(h);
    return sqlite3_busy_handler(
        db_, hk.busy ? busy_handler_trampoline : nullptr, &hk.busy);
}

void database::set_commit_handler(commit_handler h)
{
    if (db_ == nullptr)
    {
        return;
    }
    auto& hk = installed_hooks();
    hk.commit = std::move(h);
    sqlite3_commit_hook(db_, hk.commit ? commit_hook_trampoline : nullptr,
                        &hk.commit);
}

void database::set_rollback_handler(rollback_handler h)
{
    if (db_ == nullptr)
    {
        return;
    }
    auto& hk = installed_hooks();
    hk.rollback = std::move(h);
    sqlite3_rollback_hook(db_, hk.rollback ? rollback_hook_trampoline : nullptr,
                          &hk.rollback);
}

void database::set_update_handler(update_handler h)
{
    if (db_ == nullptr)
    {
        return;
    }
    auto& hk = installed_hooks();
    hk.update = std::move(h);
    sqlite3_update_hook(db_, hk.update ? update_hook_trampoline : nullptr,
                        &hk.update);
}

int database::set_authorize_handler(authorize_handler h)
{
    if (db_ == nullptr)
    {
        return SQLITE_MISUSE;
    }
    auto& hk = installed_hooks();
    hk.authorize = std::move(h);
    return sqlite3_set_authorizer(
        db_, hk.authorize ? authorize_hook_trampoline : nullptr, &hk.authorize);
}

database_error::database_error(char const* msg) : std::runtime_error(msg)
{}

database_error::database_error(database& db) :
    std::runtime_error(sqlite3_errmsg(db.db_))
{}

database_error::~database_error() = default;

} // namespace mx::sqlite3pp
