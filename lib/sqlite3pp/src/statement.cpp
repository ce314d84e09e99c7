// Prepared statements and binding; commands run for their effect.
#include "sqlite3pp/sqlite3pp.hpp"

#include <cstring>

namespace mx::sqlite3pp
{

statement::statement(database& db, char const* stmt) : owner_db(db)
{
    // A null text leaves nothing prepared for a later prepare(); on failure SQLite leaves
    // stmt_handle null, so nothing needs finalizing before the throw.
    if (stmt != nullptr)
    {
        if (prepare(stmt) != SQLITE_OK)
        {
            throw database_error(owner_db);
        }
    }
}

statement::~statement()
{
    // Any error from finalizing is discarded here.
    finish();
}

int statement::prepare(char const* stmt)
{
    int rc = finish();
    // If finalizing the old statement reports an error, that code is returned and nothing new is
    // prepared.
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    return prepare_impl(stmt);
}

int statement::prepare_impl(char const* stmt)
{
    // The text must be NUL-terminated; sql_tail is set just past the first statement, and a text
    // of only blanks or comments gives SQLITE_OK with a null handle.
    return sqlite3_prepare_v2(owner_db.handle, stmt,
                              static_cast<int>(std::strlen(stmt)), &stmt_handle,
                              &sql_tail);
}

int statement::finish()
{
    int rc = SQLITE_OK;
    if (stmt_handle != nullptr)
    {
        rc = finish_impl(stmt_handle);
        // Cleared even when finalize reports an error, because SQLite frees the statement either
        // way.
        stmt_handle = nullptr;
    }
    // So execute_all never follows the tail of an earlier text.
    sql_tail = nullptr;
    return rc;
}

int statement::finish_impl(sqlite3_stmt* stmt)
{
    return sqlite3_finalize(stmt);
}

int statement::step()
{
    return sqlite3_step(stmt_handle);
}

int statement::reset()
{
    // Bindings survive a reset, so a command can run again with the same values or be rebound.
    return sqlite3_reset(stmt_handle);
}

int statement::bind(int idx, int value)
{
    return sqlite3_bind_int(stmt_handle, idx, value);
}

int statement::bind(int idx, double value)
{
    return sqlite3_bind_double(stmt_handle, idx, value);
}

int statement::bind(int idx, long long value)
{
    return sqlite3_bind_int64(stmt_handle, idx, value);
}

int statement::bind(int idx, char const* value, copy_semantic fcopy)
{
    // value must be non-null and NUL-terminated; SQLITE_TRANSIENT makes SQLite copy now,
    // SQLITE_STATIC uses the caller's bytes.
    return sqlite3_bind_text(stmt_handle, idx, value,
                             static_cast<int>(std::strlen(value)),
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx, void const* value, int n, copy_semantic fcopy)
{
    return sqlite3_bind_blob(stmt_handle, idx, value, n,
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx, std::string const& value, copy_semantic fcopy)
{
    // The length comes from size(), so embedded NUL bytes are kept and no terminator is read.
    return sqlite3_bind_text(stmt_handle, idx, value.data(),
                             static_cast<int>(value.size()),
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx)
{
    return sqlite3_bind_null(stmt_handle, idx);
}

int statement::bind(int idx, null_type)
{
    return bind(idx);
}

namespace
{

int index_of(sqlite3_stmt* stmt, char const* name)
{
    // The name includes its prefix, as in ":id"; an unknown name gives 0, which the index bind
    // rejects with SQLITE_RANGE.
    return sqlite3_bind_parameter_index(stmt, name);
}

} // namespace

int statement::bind(char const* name, int value)
{
    return bind(index_of(stmt_handle, name), value);
}

int statement::bind(char const* name, double value)
{
    return bind(index_of(stmt_handle, name), value);
}

int statement::bind(char const* name, long long value)
{
    return bind(index_of(stmt_handle, name), value);
}

int statement::bind(char const* name, char const* value, copy_semantic fcopy)
{
    return bind(index_of(stmt_handle, name), value, fcopy);
}

int statement::bind(char const* name, void const* value, int n,
                    copy_semantic fcopy)
{
    return bind(index_of(stmt_handle, name), value, n, fcopy);
}

int statement::bind(char const* name, std::string const& value,
                    copy_semantic fcopy)
{
    return bind(index_of(stmt_handle, name), value, fcopy);
}

int statement::bind(char const* name)
{
    return bind(index_of(stmt_handle, name));
}

int statement::bind(char const* name, null_type)
{
    return bind(index_of(stmt_handle, name));
}

command::bindstream::bindstream(command& cmd, int idx) :
    target(cmd), next_index(idx)
{}

command::bindstream& command::bindstream::operator<<(char const* value)
{
    // Text streamed in is always bound with copy, so a temporary string may be passed; other types
    // go through the template.
    target.bind(next_index++, value, copy);
    return *this;
}

command::bindstream& command::bindstream::operator<<(std::string const& value)
{
    target.bind(next_index++, value, copy);
    return *this;
}

command::command(database& db, char const* stmt) : statement(db, stmt)
{}

command::bindstream command::binder(int idx)
{
    // idx is the first parameter index, counted from 1 as in SQLite.
    return bindstream(*this, idx);
}

int command::execute()
{
    int rc = step();
    // A finished run reports SQLITE_OK; a statement that yields a row returns SQLITE_ROW
    // unchanged.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Runs the prepared statement, then each further statement of the text,
// carrying the bindings over. Stretches of the text that prepare to no
// statement (blanks, comments, a lone ";") are passed over, as sqlite3_exec
// does; the run ends with the text.
int command::execute_all()
{
    int rc = execute();
    if (rc != SQLITE_OK)
    {
        return rc;
    }

    // sql_tail points into the text given to prepare, so that text must stay alive for the whole
    // run.
    while (sql_tail != nullptr && *sql_tail != '\0')
    {
        sqlite3_stmt* old = stmt_handle;
        char const* rest = sql_tail;
        // prepare_impl overwrites stmt_handle and sql_tail; old is kept so it can be restored or
        // its bindings moved over.
        rc = prepare_impl(rest);
        if (rc != SQLITE_OK || stmt_handle == nullptr)
        {
            // Nothing new was prepared: the old statement stays ours.
            stmt_handle = old;
            if (rc != SQLITE_OK)
            {
                return rc;
            }
            // A tail that did not move would repeat the same prepare forever, so the run stops.
            if (sql_tail == rest)
            {
                break;
            }
            continue;
        }
        // Both statements must have the same parameter count, or SQLite refuses; "insert into a
        // values(?); insert into b values(?)" carries the one bound value to both.
        rc = sqlite3_transfer_bindings(old, stmt_handle);
        // The old statement is finalized whether or not the transfer worked, so after an error
        // stmt_handle holds the new, unrun statement.
        finish_impl(old);
        if (rc != SQLITE_OK)
        {
            return rc;
        }
        rc = execute();
        if (rc != SQLITE_OK)
        {
            return rc;
        }
    }
    return SQLITE_OK;
}

} // namespace mx::sqlite3pp
