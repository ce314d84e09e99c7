// mx::sqlite3pp: a thin object layer over the SQLite C interface.
//
// Operations return SQLite's result code and never throw; only the
// constructors that open or prepare something, the query iterator and the
// transaction constructor throw database_error. Objects own their SQLite
// handles (a database built from an existing handle excepted). Nothing is
// locked: a database and everything made from it belong to one thread at a
// time.
//
// MX_SQLITE3PP_API marks what a shared library that carries the wrapper
// exports; define it before including this header to change that.
#pragma once

#include <functional>
#include <iterator>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

#ifndef MX_SQLITE3PP_API
#define MX_SQLITE3PP_API __attribute__((visibility("default")))
#endif

namespace mx::sqlite3pp
{

class database;

// Stands for SQL NULL in binding and reading.
struct MX_SQLITE3PP_API null_type
{};
extern MX_SQLITE3PP_API null_type ignore;

// For text and blob binds: `copy` makes SQLite copy the bytes at bind time;
// `nocopy` makes it use the caller's bytes, which must then stay valid until
// the statement is finished, reset with new bindings, or destroyed.
enum copy_semantic
{
    copy,
    nocopy
};

class MX_SQLITE3PP_API database_error : public std::runtime_error
{
public:
    explicit database_error(char const* msg);
    explicit database_error(database& db);
    ~database_error() override;
};

class MX_SQLITE3PP_API database
{
public:
    using busy_handler = std::function<int(int)>;
    using commit_handler = std::function<int()>;
    using rollback_handler = std::function<void()>;
    using update_handler =
        std::function<void(int, char const*, char const*, long long)>;
    using authorize_handler = std::function<int(int, char const*, char const*,
                                                char const*, char const*)>;
    using backup_handler = std::function<void(int, int, int)>;

    explicit database(char const* dbname = nullptr,
                      int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      char const* vfs = nullptr);
    explicit database(sqlite3* pdb);
    database(database&& db) noexcept;
    database& operator=(database&& db) noexcept;
    database(database const&) = delete;
    database& operator=(database const&) = delete;
    ~database();

    int connect(char const* dbname, int flags, char const* vfs = nullptr);
    int disconnect();

    int attach(char const* dbname, char const* name);
    int detach(char const* name);

    int backup(database& destdb, backup_handler h = {});
    int backup(char const* dbname, database& destdb, char const* destdbname,
               backup_handler h, int step_page = 5);

    long long last_insert_rowid() const;
    int changes() const;

    int enable_foreign_keys(bool enable = true);
    int enable_triggers(bool enable = true);
    int enable_extended_result_codes(bool enable = true);

    int error_code() const;
    int extended_error_code() const;
    char const* error_msg() const;

    int execute(char const* sql);
    int executef(char const* sql, ...);

    int set_busy_timeout(int ms);

    int set_busy_handler(busy_handler h);
    void set_commit_handler(commit_handler h);
    void set_rollback_handler(rollback_handler h);
    void set_update_handler(update_handler h);
    int set_authorize_handler(authorize_handler h);

    // The raw connection: null when not connected; after a failed
    // connect, the handle of the failed open, which tells why.
    sqlite3* native_handle() const
    {
        return handle;
    }

    // The pause of backup() before it tries a busy or locked database
    // again.
    static constexpr int backup_busy_sleep_ms = 20;

private:
    // The installed hooks live on the heap, so the address SQLite was given
    // stays valid when the database object moves.
    struct hooks;

    hooks& installed_hooks();
    void unregister_hooks();
    void release();

    sqlite3* handle = nullptr;
    bool borrowed = false;
    std::unique_ptr<hooks> hooks_;

    friend class statement;
    friend class database_error;
};

class MX_SQLITE3PP_API statement
{
public:
    int prepare(char const* stmt);
    int finish();

    int bind(int idx, int value);
    int bind(int idx, double value);
    int bind(int idx, long long value);
    int bind(int idx, char const* value, copy_semantic fcopy);
    int bind(int idx, void const* value, int n, copy_semantic fcopy);
    int bind(int idx, std::string const& value, copy_semantic fcopy);
    int bind(int idx);
    int bind(int idx, null_type);

    int bind(char const* name, int value);
    int bind(char const* name, double value);
    int bind(char const* name, long long value);
    int bind(char const* name, char const* value, copy_semantic fcopy);
    int bind(char const* name, void const* value, int n, copy_semantic fcopy);
    int bind(char const* name, std::string const& value, copy_semantic fcopy);
    int bind(char const* name);
    int bind(char const* name, null_type);

    int step();
    int reset();

    // The prepared statement (null when nothing is prepared).
    sqlite3_stmt* native_handle() const
    {
        return stmt_handle;
    }

    statement(statement const&) = delete;
    statement& operator=(statement const&) = delete;

protected:
    explicit statement(database& db, char const* stmt = nullptr);
    ~statement();

    int prepare_impl(char const* stmt);
    int finish_impl(sqlite3_stmt* stmt);

    database& owner_db;
    sqlite3_stmt* stmt_handle = nullptr;
    char const* sql_tail = nullptr;
};

class MX_SQLITE3PP_API command : public statement
{
public:
    class MX_SQLITE3PP_API bindstream
    {
    public:
        bindstream(command& cmd, int idx);

        template <class T>
        bindstream& operator<<(T value)
        {
            target.bind(next_index++, value);
            return *this;
        }
        bindstream& operator<<(char const* value);
        bindstream& operator<<(std::string const& value);

    private:
        command& target;
        int next_index;
    };

    explicit command(database& db, char const* stmt = nullptr);

    bindstream binder(int idx = 1);

    int execute();
    int execute_all();
};

class MX_SQLITE3PP_API query : public statement
{
public:
    class MX_SQLITE3PP_API rows
    {
    public:
        class MX_SQLITE3PP_API getstream
        {
        public:
            getstream(rows* rws, int idx);

            template <class T>
            getstream& operator>>(T& value)
            {
                value = source_row->get(next_column++, T());
                return *this;
            }

        private:
            rows* source_row;
            int next_column;
        };

        explicit rows(sqlite3_stmt* stmt);

        int data_count() const;
        int column_type(int idx) const;
        int column_bytes(int idx) const;

        template <class T>
        T get(int idx) const
        {
            return get(idx, T());
        }

        int get(int idx, int) const;
        double get(int idx, double) const;
        long long get(int idx, long long) const;
        char const* get(int idx, char const*) const;
        // Throws std::logic_error for an SQL NULL column.
        std::string get(int idx, std::string) const;
        void const* get(int idx, void const*) const;
        null_type get(int idx, null_type) const;

        getstream getter(int idx = 0);

    private:
        sqlite3_stmt* stmt_handle;
    };

    class MX_SQLITE3PP_API query_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = rows;
        using difference_type = std::ptrdiff_t;
        using pointer = rows*;
        using reference = rows&;

        query_iterator();
        explicit query_iterator(query* cmd);

        bool operator==(query_iterator const&) const;
        bool operator!=(query_iterator const&) const;

        query_iterator& operator++();

        value_type operator*() const;

    private:
        query* target_query;
        int last_code;
    };

    using iterator = query_iterator;

    explicit query(database& db, char const* stmt = nullptr);

    int column_count() const;
    char const* column_name(int idx) const;
    char const* column_decltype(int idx) const;

    iterator begin();
    iterator end();
};

class MX_SQLITE3PP_API transaction
{
public:
    explicit transaction(database& db, bool fcommit = false,
                         bool freserve = false);
    ~transaction();
    transaction(transaction const&) = delete;
    transaction& operator=(transaction const&) = delete;

    int commit();
    int rollback();

private:
    database* owner_db;
    bool commit_on_destroy;
};

} // namespace mx::sqlite3pp
