// Prepared statements and binding; commands run for their effect.
#include "sqlite3pp/sqlite3pp.hpp"

#include <cstring>

namespace mx::sqlite3pp
{

statement::statement(database& db, char const* stmt) : db_(db)
{
    if (stmt != nullptr)
    {
        if (prepare(stmt) != SQLITE_OK)
        {
            throw database_error(db_);
        }
    }
}

statement::~statement()
{
    finish();
}

int statement::prepare(char const* stmt)
{
    int rc = finish();
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    return prepare_impl(stmt);
}

int statement::prepare_impl(char const* stmt)
{
    return sqlite3_prepare_v2(
        db_.db_, stmt, static_cast<int>(std::strlen(stmt)), &stmt_, &tail_);
}

int statement::finish()
{
    int rc = SQLITE_OK;
    if (stmt_ != nullptr)
    {
        rc = finish_impl(stmt_);
        stmt_ = nullptr;
    }
    tail_ = nullptr;
    return rc;
}

int statement::finish_impl(sqlite3_stmt* stmt)
{
    return sqlite3_finalize(stmt);
}

int statement::step()
{
    return sqlite3_step(stmt_);
}

int statement::reset()
{
    return sqlite3_reset(stmt_);
}

int statement::bind(int idx, int value)
{
    return sqlite3_bind_int(stmt_, idx, value);
}

int statement::bind(int idx, double value)
{
    return sqlite3_bind_double(stmt_, idx, value);
}

int statement::bind(int idx, long long value)
{
    return sqlite3_bind_int64(stmt_, idx, value);
}

int statement::bind(int idx, char const* value, copy_semantic fcopy)
{
    return sqlite3_bind_text(stmt_, idx, value,
                             static_cast<int>(std::strlen(value)),
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx, void const* value, int n, copy_semantic fcopy)
{
    return sqlite3_bind_blob(stmt_, idx, value, n,
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx, std::string const& value, copy_semantic fcopy)
{
    return sqlite3_bind_text(stmt_, idx, value.data(),
                             static_cast<int>(value.size()),
                             fcopy == copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

int statement::bind(int idx)
{
    return sqlite3_bind_null(stmt_, idx);
}

int statement::bind(int idx, null_type)
{
    return bind(idx);
}

namespace
{

int index_of(sqlite3_stmt* stmt, char const* name)
{
    return sqlite3_bind_parameter_index(stmt, name);
}

} // namespace

int statement::bind(char const* name, int value)
{
    return bind(index_of(stmt_, name), value);
}

int statement::bind(char const* name, double value)
{
    return bind(index_of(stmt_, name), value);
}

int statement::bind(char const* name, long long value)
{
    return bind(index_of(stmt_, name), value);
}

int statement::bind(char const* name, char const* value, copy_semantic fcopy)
{
    return bind(index_of(stmt_, name), value, fcopy);
}

int statement::bind(char const* name, void const* value, int n,
                    copy_semantic fcopy)
{
    return bind(index_of(stmt_, name), value, n, fcopy);
}

int statement::bind(char const* name, std::string const& value,
                    copy_semantic fcopy)
{
    return bind(index_of(stmt_, name), value, fcopy);
}

int statement::bind(char const* name)
{
    return bind(index_of(stmt_, name));
}

int statement::bind(char const* name, null_type)
{
    return bind(index_of(stmt_, name));
}

command::bindstream::bindstream(command& cmd, int idx) : cmd_(cmd), idx_(idx)
{}

command::bindstream& command::bindstream::operator<<(char const* value)
{
    cmd_.bind(idx_++, value, copy);
    return *this;
}

command::bindstream& command::bindstream::operator<<(std::string const& value)
{
    cmd_.bind(idx_++, value, copy);
    return *this;
}

command::command(database& db, char const* stmt) : statement(db, stmt)
{}

command::bindstream command::binder(int idx)
{
    return bindstream(*this, idx);
}

int command::execute()
{
    int rc = step();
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

    while (tail_ != nullptr && *tail_ != '\0')
    {
        sqlite3_stmt* old = stmt_;
        char const* rest = tail_;
        rc = prepare_impl(rest);
        if (rc != SQLITE_OK || stmt_ == nullptr)
        {
            // Nothing new was prepared: the old statement stays ours.
            stmt_ = old;
            if (rc != SQLITE_OK)
            {
                return rc;
            }
            if (tail_ == rest)
            {
                break;
            }
            continue;
        }
        rc = sqlite3_transfer_bindings(old, stmt_);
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
