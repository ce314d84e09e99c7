// Queries: result columns, row views and the row iterator.
#include "sqlite3pp/sqlite3pp.hpp"

namespace mx::sqlite3pp
{

// Starts at column idx and moves one column right with each >>.
query::rows::getstream::getstream(rows* rws, int idx) :
    source_row(rws), next_column(idx)
{}

// A view of the statement's current row; it holds no data of its own, so reads reflect whatever
// the latest step produced.
query::rows::rows(sqlite3_stmt* stmt) : stmt_handle(stmt)
{}

int query::rows::data_count() const
{
    // Zero when the statement has no current row, unlike query::column_count.
    return sqlite3_data_count(stmt_handle);
}

int query::rows::column_type(int idx) const
{
    return sqlite3_column_type(stmt_handle, idx);
}

int query::rows::column_bytes(int idx) const
{
    return sqlite3_column_bytes(stmt_handle, idx);
}

int query::rows::get(int idx, int) const
{
    return sqlite3_column_int(stmt_handle, idx);
}

double query::rows::get(int idx, double) const
{
    return sqlite3_column_double(stmt_handle, idx);
}

long long query::rows::get(int idx, long long) const
{
    return sqlite3_column_int64(stmt_handle, idx);
}

char const* query::rows::get(int idx, char const*) const
{
    // Null for SQL NULL; the text belongs to SQLite and lasts until the next step, reset, finalize
    // or type-converting read of that column.
    return reinterpret_cast<char const*>(sqlite3_column_text(stmt_handle, idx));
}

std::string query::rows::get(int idx, std::string) const
{
    auto const* text = sqlite3_column_text(stmt_handle, idx);
    if (text == nullptr)
    {
        // Throws instead of building a string from a null pointer.
        throw std::logic_error("basic_string::_M_construct null not valid");
    }
    // column_bytes is read after column_text so it counts the bytes of the text form; embedded NUL
    // bytes are kept.
    return std::string(reinterpret_cast<char const*>(text),
                       static_cast<std::size_t>(column_bytes(idx)));
}

void const* query::rows::get(int idx, void const*) const
{
    return sqlite3_column_blob(stmt_handle, idx);
}

null_type query::rows::get(int, null_type) const
{
    // Reads nothing, so getter() >> ignore just steps over a column.
    return ignore;
}

query::rows::getstream query::rows::getter(int idx)
{
    return getstream(this, idx);
}

query::query_iterator::query_iterator() :
    target_query(nullptr), last_code(SQLITE_DONE)
{}

query::query_iterator::query_iterator(query* cmd) : target_query(cmd)
{
    // Each begin() steps the statement once more without resetting it; an empty result starts at
    // SQLITE_DONE and so equals end() at once.
    last_code = target_query->step();
    if (last_code != SQLITE_ROW && last_code != SQLITE_DONE)
    {
        throw database_error(target_query->owner_db);
    }
}

bool query::query_iterator::operator==(query_iterator const& other) const
{
    return last_code == other.last_code;
}

bool query::query_iterator::operator!=(query_iterator const& other) const
{
    return last_code != other.last_code;
}

query::query_iterator& query::query_iterator::operator++()
{
    last_code = target_query->step();
    if (last_code != SQLITE_ROW && last_code != SQLITE_DONE)
    {
        throw database_error(target_query->owner_db);
    }
    return *this;
}

query::query_iterator::value_type query::query_iterator::operator*() const
{
    // The rows view shares the statement handle, so it shows the row of the latest step.
    return rows(target_query->stmt_handle);
}

query::query(database& db, char const* stmt) : statement(db, stmt)
{}

int query::column_count() const
{
    return sqlite3_column_count(stmt_handle);
}

char const* query::column_name(int idx) const
{
    return sqlite3_column_name(stmt_handle, idx);
}

char const* query::column_decltype(int idx) const
{
    return sqlite3_column_decltype(stmt_handle, idx);
}

query::iterator query::begin()
{
    return query_iterator(this);
}

query::iterator query::end()
{
    return query_iterator();
}

} // namespace mx::sqlite3pp
