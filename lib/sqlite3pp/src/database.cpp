// The connection: open and close, hooks, plain execution and backup.
#include "sqlite3pp/sqlite3pp.hpp"
#include "tarnel/db_file_open.hpp"

#include <cstdarg>
#include <utility>

namespace mx::sqlite3pp
{

// The shared null_type value that rows::get returns for a column read as null_type; it carries no
// state.
null_type ignore;

// SQLite is handed the address of one of these std::function members as the user-data pointer of
// the matching hook, and the trampoline below calls through it.
struct database::hooks
{
    busy_handler busy_fn;
    commit_handler commit_fn;
    rollback_handler rollback_fn;
    update_handler update_fn;
    authorize_handler authorize_fn;
};

namespace
{

// SQLite calls each trampoline with the user-data pointer given at registration; it casts that
// back to the stored std::function and forwards the arguments.
int busy_handler_trampoline(void* p, int count)
{
    // SQLite reads the result: nonzero means wait and try again, zero means give up with
    // SQLITE_BUSY.
    return (*static_cast<database::busy_handler*>(p))(count);
}

int commit_hook_trampoline(void* p)
{
    // A nonzero result makes SQLite turn the commit into a rollback.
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
    // The result must be SQLITE_OK, SQLITE_DENY or SQLITE_IGNORE, as SQLite's authorizer expects.
    return (*static_cast<database::authorize_handler*>(p))(evcode, p1, p2,
                                                           dbname, tvname);
}

} // namespace

database::database(char const* dbname, int flags, char const* vfs)
{
    // A null name leaves the object unconnected, so connect() can be called later.
    if (dbname != nullptr)
    {
        if (connect(dbname, flags, vfs) != SQLITE_OK)
        {
            // No destructor runs for an object whose constructor throws.
            release();
            // The message is fixed rather than SQLite's, because release() has already dropped the
            // handle that error_msg() would read.
            throw database_error("can't connect database");
        }
    }
}

// borrowed makes release() leave this connection open; no hooks exist yet.
database::database(sqlite3* pdb) : handle(pdb), borrowed(true)
{}

// The moved-from object ends unconnected and without hooks, so its destructor does nothing; hooks_
// moves as a pointer, so the addresses registered with SQLite stay the same.
database::database(database&& db) noexcept :
    handle(std::exchange(db.handle, nullptr)),
    borrowed(std::exchange(db.borrowed, false)), hooks_(std::move(db.hooks_))
{}

database& database::operator=(database&& db) noexcept
{
    if (this != &db)
    {
        // The connection held so far is released (closed, or let go if borrowed) before the other
        // one is taken over.
        release();
        handle = std::exchange(db.handle, nullptr);
        borrowed = std::exchange(db.borrowed, false);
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
    if (handle != nullptr)
    {
        // The hooks are taken off before hooks_ is freed below, since a borrowed or still-open
        // connection would otherwise call into freed functions.
        unregister_hooks();
        if (!borrowed && disconnect() != SQLITE_OK)
        {
            sqlite3_close_v2(handle);
        }
    }
    // The handle is forgotten even when the close is deferred, so the object no longer reaches
    // that connection.
    handle = nullptr;
    borrowed = false;
    hooks_.reset();
}

database::hooks& database::installed_hooks()
{
    // Created on the first handler set, so a connection without hooks allocates nothing.
    if (!hooks_)
    {
        hooks_ = std::make_unique<hooks>();
    }
    return *hooks_;
}

void database::unregister_hooks()
{
    if (!hooks_ || handle == nullptr)
    {
        return;
    }
    // A non-empty member marks a callback this object registered; only those are cleared.
    if (hooks_->busy_fn)
    {
        sqlite3_busy_handler(handle, nullptr, nullptr);
    }
    if (hooks_->commit_fn)
    {
        sqlite3_commit_hook(handle, nullptr, nullptr);
    }
    if (hooks_->rollback_fn)
    {
        sqlite3_rollback_hook(handle, nullptr, nullptr);
    }
    if (hooks_->update_fn)
    {
        sqlite3_update_hook(handle, nullptr, nullptr);
    }
    if (hooks_->authorize_fn)
    {
        sqlite3_set_authorizer(handle, nullptr, nullptr);
    }
}

int database::connect(char const* dbname, int flags, char const* vfs)
{
    // Any previous connection and its hooks go first, so handlers must be set again after
    // connecting.
    release();
    // SQLite hands out a handle even when the open fails: it is kept, so
    // that error_code() and error_msg() tell why, and closed like any other.
    // A FIFO, a directory or a device at the path is refused before SQLite
    // is asked (SQLITE_CANTOPEN, no handle): SQLite would wait on a FIFO
    // for good.
    return tarnel::db::openDatabaseFile(dbname, &handle, flags, vfs);
}

int database::disconnect()
{
    int rc = SQLITE_OK;
    if (handle != nullptr)
    {
        // sqlite3_close fails with SQLITE_BUSY while statements of this connection are
        // unfinalized; the handle is then kept, so the object stays connected and the call can be
        // retried after they are finished.
        rc = sqlite3_close(handle);
        if (rc == SQLITE_OK)
        {
            handle = nullptr;
        }
    }
    return rc;
}

int database::attach(char const* dbname, char const* name)
{
    // %q doubles single quotes, so a path like it's.db becomes the single literal 'it''s.db'.
    return executef("ATTACH '%q' AS '%q'", dbname, name);
}

int database::detach(char const* name)
{
    return executef("DETACH '%q'", name);
}

int database::backup(database& destdb, backup_handler h)
{
    // Copies this connection's main schema into destdb's main schema, five pages per step.
    return backup("main", destdb, "main", std::move(h));
}

int database::backup(char const* dbname, database& destdb,
                     char const* destdbname, backup_handler h, int step_page)
{
    if (handle == nullptr || destdb.handle == nullptr)
    {
        return SQLITE_MISUSE;
    }
    // SQLite takes the destination first: destdb receives, this connection is the source.
    sqlite3_backup* bkup =
        sqlite3_backup_init(destdb.handle, destdbname, handle, dbname);
    if (bkup == nullptr)
    {
        // A failed start is recorded on the destination connection.
        int rc = destdb.error_code();
        return rc != SQLITE_OK ? rc : SQLITE_ERROR;
    }

    // A busy or locked database is waited for as long as it stays so, a
    // short pause between the tries.
    int rc = SQLITE_OK;
    do
    {
        // Each call copies up to step_page pages; for 23 pages at 5 per step, the fifth call
        // returns SQLITE_DONE.
        rc = sqlite3_backup_step(bkup, step_page);
        if (h)
        {
            // The handler also runs on busy and locked steps, before the pause, with the pages
            // left, the total and the step's code.
            h(sqlite3_backup_remaining(bkup), sqlite3_backup_pagecount(bkup),
              rc);
        }
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        {
            sqlite3_sleep(backup_busy_sleep_ms);
        }
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);

    // The backup object is finished in every case; the caller gets the last step's code, not the
    // result of finishing.
    sqlite3_backup_finish(bkup);
    return rc;
}

long long database::last_insert_rowid() const
{
    return sqlite3_last_insert_rowid(handle);
}

int database::changes() const
{
    return sqlite3_changes(handle);
}

int database::enable_foreign_keys(bool enable)
{
    // The last argument is where SQLite could write back the resulting setting; nullptr asks for
    // none.
    return sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY,
                             enable ? 1 : 0, nullptr);
}

int database::enable_triggers(bool enable)
{
    return sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                             enable ? 1 : 0, nullptr);
}

int database::enable_extended_result_codes(bool enable)
{
    return sqlite3_extended_result_codes(handle, enable ? 1 : 0);
}

int database::error_code() const
{
    // Reads the last result recorded on the connection; after a failed connect the kept handle
    // still answers.
    return sqlite3_errcode(handle);
}

int database::extended_error_code() const
{
    return sqlite3_extended_errcode(handle);
}

char const* database::error_msg() const
{
    return sqlite3_errmsg(handle);
}

int database::execute(char const* sql)
{
    // The text may hold several statements; they run in order until one fails. Rows are discarded
    // and the error text is left for error_msg().
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
}

int database::executef(char const* sql, ...)
{
    va_list ap;
    va_start(ap, sql);
    // SQLite allocates the formatted text; nullptr means it ran out of memory.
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
    // SQLite keeps one busy handler per connection, so a timeout replaces a handler set with
    // set_busy_handler and the other way round.
    return sqlite3_busy_timeout(handle, ms);
}

int database::set_busy_handler(busy_handler h)
{
    // Without a connection the handler is not stored.
    if (handle == nullptr)
    {
        return SQLITE_MISUSE;
    }
    auto& hk = installed_hooks();
    // The handler is stored before registering so SQLite gets the address of the stored copy, not
    // of the parameter; an empty handler registers nullptr, which removes the callback.
    hk.busy_fn = std::move(h);
    return sqlite3_busy_handler(
        handle, hk.busy_fn ? busy_handler_trampoline : nullptr, &hk.busy_fn);
}

void database::set_commit_handler(commit_handler h)
{
    if (handle == nullptr)
    {
        // These void setters drop the handler without a sign when not connected.
        return;
    }
    auto& hk = installed_hooks();
    hk.commit_fn = std::move(h);
    sqlite3_commit_hook(handle, hk.commit_fn ? commit_hook_trampoline : nullptr,
                        &hk.commit_fn);
}

void database::set_rollback_handler(rollback_handler h)
{
    if (handle == nullptr)
    {
        return;
    }
    auto& hk = installed_hooks();
    hk.rollback_fn = std::move(h);
    sqlite3_rollback_hook(handle,
                          hk.rollback_fn ? rollback_hook_trampoline : nullptr,
                          &hk.rollback_fn);
}

void database::set_update_handler(update_handler h)
{
    if (handle == nullptr)
    {
        return;
    }
    auto& hk = installed_hooks();
    hk.update_fn = std::move(h);
    sqlite3_update_hook(handle, hk.update_fn ? update_hook_trampoline : nullptr,
                        &hk.update_fn);
}

int database::set_authorize_handler(authorize_handler h)
{
    if (handle == nullptr)
    {
        return SQLITE_MISUSE;
    }
    auto& hk = installed_hooks();
    hk.authorize_fn = std::move(h);
    return sqlite3_set_authorizer(
        handle, hk.authorize_fn ? authorize_hook_trampoline : nullptr,
        &hk.authorize_fn);
}

database_error::database_error(char const* msg) : std::runtime_error(msg)
{}

database_error::database_error(database& db) :
    std::runtime_error(sqlite3_errmsg(db.handle))
{}

database_error::~database_error() = default;

} // namespace mx::sqlite3pp
