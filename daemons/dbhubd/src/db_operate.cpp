#include "db_operate.hpp"

#include "backup_file.hpp"
#include "log.hpp"
#include "savepoint.hpp"
#include "select_reply.hpp"
#include "transaction_control.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <tarnel/log_text.h>
#include <tarnel/root_path.h>

namespace dbhub
{

namespace
{

using mx::sqlite3pp::database;

constexpr DbOperate::Messages insertMessages = {
    "insert data from memery db of %s failed\n",
    "insert data from permanent in memery db of %s failed\n",
    "insert data from permanent db of %s failed\n",
    "insert db name err err name is %s\n\n",
};

constexpr DbOperate::Messages replaceMessages = {
    "replace data from memery db of %s failed\n",
    "replace data from permanent in memery db of %s failed\n",
    "replace data from permanent db of %s failed\n",
    "replace db name err err name is %s\n\n",
};

constexpr DbOperate::Messages updateMessages = {
    "update data from memery db of %s failed\n",
    "update data from permanent in memery db of %s failed\n",
    "update data from permanent db of %s failed\n",
    "update db name err err name is %s\n\n",
};

constexpr DbOperate::Messages deleteMessages = {
    "delete data from memery db of %s failed\n",
    "delete data from permanent in memery db of %s failed\n",
    "delete data from permanent db of %s failed\n",
    "delete db name err err name is %s\n\n",
};

constexpr DbOperate::Messages createTableMessages = {
    "create table to memery db of %s failed\n",
    "create table to permanent in memery db of %s failed\n",
    "create table to  permanent db of %s failed\n",
    "create table to  db name err, err name is %s\n\n",
};

constexpr DbOperate::Messages execSqlMessages = {
    "exec sql(%s)  failed in memery db\n",
    "exec sql(%s)  failed in memery db\n",
    "exec sql(%s)  failed in permanent db\n",
    "create table to  db name err, err name is %s\n\n",
};

// Writes one log line of `message` (a fixed text of this file with one
// "%s") with `subject` in its place, escaped like every logged argument.
void logLine(const char* message, const std::string& subject)
{
    DBHUB_LOG(message, subject.c_str());
}

// What a statement that answers a row (a RETURNING clause) leaves.
enum class OnRow
{
    keep,
    undo, // its change, made by the step that answers the row, is undone
};

// Prepares the statement (throws when it does not prepare), binds its
// values and steps it once; SQLite's code with DONE as 0. A statement the
// connection's guard refuses (SQLITE_AUTH, at prepare or at its step)
// answers SQLITE_ERROR, as statements SQLite refuses to run do. Values
// beyond the statement's parameters (a name that ends the statement early,
// as "t(k) values (9);--" does) are left out, as the rest of the text is.
// With `OnRow::undo`, a statement that may write and has result columns
// runs inside a savepoint, kept only when the statement answers no row.
int run(database& db, const Statement& statement, OnRow onRow = OnRow::keep)
{
    std::optional<mx::sqlite3pp::command> prepared;
    try
    {
        prepared.emplace(db, statement.run.c_str());
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        if (db.error_code() == SQLITE_AUTH)
        {
            return SQLITE_ERROR;
        }
        throw;
    }
    auto& cmd = *prepared;
    const auto& values = statement.values;
    const int bound =
        std::min(static_cast<int>(values.size()),
                 sqlite3_bind_parameter_count(cmd.native_handle()));
    for (int index = 1; index <= bound; ++index)
    {
        const Value& value = values[index - 1];
        int rc = std::holds_alternative<int32_t>(value)
                     ? cmd.bind(index, std::get<int32_t>(value))
                     : cmd.bind(index, std::get<std::string>(value),
                                mx::sqlite3pp::copy);
        if (rc != SQLITE_OK)
        {
            return rc;
        }
    }
    std::optional<Savepoint> change;
    if (onRow == OnRow::undo && sqlite3_column_count(cmd.native_handle()) > 0 &&
        sqlite3_stmt_readonly(cmd.native_handle()) == 0)
    {
        change.emplace(db);
    }
    int rc = cmd.execute();
    // The statement ends before its savepoint does.
    prepared.reset();
    if (rc == SQLITE_AUTH)
    {
        rc = SQLITE_ERROR;
    }
    if (change && rc == SQLITE_OK)
    {
        rc = change->release();
    }
    return rc;
}

void logBackupFailure(const std::string& keyword, const std::string& path,
                      int rc)
{
    DBHUB_LOG("backup of %s db into %s failed,ret = %d\n", keyword.c_str(),
              path.c_str(), rc);
}

// True while a transaction is open on `db`.
bool inTransaction(database& db)
{
    return sqlite3_get_autocommit(db.native_handle()) == 0;
}

void print(const Statement& statement)
{
    tarnel_print_text(stdout, "%s \n", statement.shown.c_str());
}

// One of the two connections of "permanent" and the line logged when it
// refuses a statement.
struct Target
{
    database& db;
    const char* refused;
};

// Runs `statement` on `target`; its refusal is logged.
int runOn(const Target& target, const Statement& statement,
          const std::string& subject, OnRow onRow = OnRow::keep)
{
    const int rc = run(target.db, statement, onRow);
    if (rc != SQLITE_OK)
    {
        logLine(target.refused, subject);
    }
    return rc;
}
} // namespace

DbOperate::DbOperate(Databases& dbs) :
    dbs_(dbs), volatileSelects_(dbs.volatileDb), mirrorSelects_(dbs.mirror)
{}

int32_t DbOperate::write(const std::string& keyword, const Statement& statement,
                         const std::string& subject, const Messages& messages)
{
    if (keyword == volatileKeyword)
    {
        int rc = run(dbs_.volatileDb, statement);
        if (rc != SQLITE_OK)
        {
            logLine(messages.onVolatile, subject);
        }
        return rc;
    }
    if (keyword == permanentKeyword)
    {
        return writePermanent(statement, subject, messages);
    }
    logLine(messages.badKeyword, keyword);
    return SQLITE_OK;
}

int32_t DbOperate::writePermanent(const Statement& statement,
                                  const std::string& subject,
                                  const Messages& messages)
{
    // The statement's wait for another process's lock, and the load of the
    // mirror after it, take no longer than a statement waits.
    const auto limit = std::chrono::steady_clock::now() + dbs_.busyTimeout();
    const Target mirror{dbs_.mirror, messages.onMirror};
    const Target file{dbs_.file, messages.onFile};
    int rc = SQLITE_OK;
    // The mirror's refusal of what the file took.
    int mirrorRc = SQLITE_OK;
    switch (permanentRoute(statement.run))
    {
        case PermanentRoute::write:
        {
            bool mirrorEndsTransaction = false;
            {
                Savepoint mirrorChange(dbs_.mirror);
                mirrorEndsTransaction = mirrorChange.opensTransaction();
                rc = runOn(mirror, statement, subject);
                // A row the file alone answers (the mirror lacks the row
                // it names) undoes the file's change as the mirror's.
                if (rc == SQLITE_OK)
                {
                    rc = runOn(file, statement, subject, OnRow::undo);
                }
                if (rc == SQLITE_OK)
                {
                    mirrorRc = mirrorChange.release();
                    if (mirrorRc != SQLITE_OK)
                    {
                        logLine(mirror.refused, subject);
                    }
                }
            }
            // The statement alone ends no transaction on the file when it
            // reads no table, as "SELECT 1": its defer_foreign_keys stays.
            if (mirrorEndsTransaction)
            {
                dbs_.mirrorDefersKeysAsFile();
            }
            break;
        }
        case PermanentRoute::mirrorFirst:
            rc = runOn(mirror, statement, subject);
            if (rc == SQLITE_OK)
            {
                rc = runOn(file, statement, subject);
            }
            break;
        case PermanentRoute::fileFirst:
            rc = runOn(file, statement, subject);
            if (rc == SQLITE_OK)
            {
                mirrorRc = runOn(mirror, statement, subject);
            }
            break;
    }
    if (mirrorRc != SQLITE_OK)
    {
        rc = mirrorCannotFollow(mirrorRc);
    }
    rollBackLoneTransaction();
    catchUpMirror(limit);
    return rc;
}

int DbOperate::mirrorCannotFollow(int mirrorRc)
{
    dbs_.mirrorFellBehind();
    // A refusal that ended the mirror's transaction ends the file's too
    // (rollBackLoneTransaction): the caller's transaction is gone, which
    // the mirror's code tells.
    if (inTransaction(dbs_.file) && !inTransaction(dbs_.mirror))
    {
        return mirrorRc;
    }
    return SQLITE_OK;
}

void DbOperate::catchUpMirror(std::chrono::steady_clock::time_point limit)
{
    if (dbs_.mirrorLoadDue() && !inTransaction(dbs_.mirror) &&
        !inTransaction(dbs_.file))
    {
        // Kept selects belong to the connection a load replaces: finished
        // first, so that it goes at once.
        mirrorSelects_.clear();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        dbs_.loadMirror(std::max(left, std::chrono::milliseconds::zero()));
    }
}

void DbOperate::rollBackLoneTransaction()
{
    const bool mirrorOpen = inTransaction(dbs_.mirror);
    if (mirrorOpen != inTransaction(dbs_.file))
    {
        (mirrorOpen ? dbs_.mirror : dbs_.file).execute("ROLLBACK");
    }
}

TextBuffer DbOperate::select(const std::string& keyword,
                             const std::string& table,
                             const std::vector<std::string>& columns,
                             const std::string& condition)
{
    Statement statement = dbhub::select(table, columns, condition);
    QueryCache* selects = nullptr;
    if (keyword == volatileKeyword)
    {
        selects = &volatileSelects_;
    }
    else if (keyword == permanentKeyword)
    {
        selects = &mirrorSelects_;
    }
    else
    {
        logLine("db name err err name is %s\n\n", keyword);
        return emptySelectReply();
    }
    auto lease = selects->lend(statement.run);
    return selectReply(lease.query(), columns);
}

int32_t DbOperate::replace(const std::string& keyword, const std::string& table,
                           const ValueMap& values)
{
    Statement statement = insertInto("replace into", table, values);
    print(statement);
    return write(keyword, statement, table, replaceMessages);
}

int32_t DbOperate::remove(const std::string& keyword, const std::string& table,
                          const std::string& condition)
{
    Statement statement = deleteFrom(table, condition);
    print(statement);
    return write(keyword, statement, table, deleteMessages);
}

int32_t DbOperate::insert(const std::string& keyword, const std::string& table,
                          const ValueMap& values)
{
    Statement statement = insertInto("insert into", table, values);
    return write(keyword, statement, table, insertMessages);
}

int32_t DbOperate::update(const std::string& keyword, const std::string& table,
                          const std::string& condition, const ValueMap& values)
{
    Statement statement = dbhub::update(table, condition, values);
    print(statement);
    return write(keyword, statement, table, updateMessages);
}

int32_t DbOperate::createTable(const std::string& keyword,
                               const std::string& table,
                               const std::vector<std::string>& definitions,
                               const std::vector<std::string>& keys)
{
    Statement statement = dbhub::createTable(table, definitions, keys);
    print(statement);
    return write(keyword, statement, table, createTableMessages);
}

int32_t DbOperate::execSql(const std::string& keyword, const std::string& sql)
{
    Statement statement = plain(sql);
    print(statement);
    return write(keyword, statement, sql, execSqlMessages);
}

int32_t DbOperate::persistenceMemDb(const std::string& keyword)
{
    database* source = nullptr;
    std::string path;
    if (keyword == volatileKeyword)
    {
        source = &dbs_.volatileDb;
        path = tarnel::rootPath("/var/lib/tmpMemDb.db");
    }
    else if (keyword == permanentKeyword)
    {
        source = &dbs_.mirror;
        path = tarnel::rootPath("/var/lib/tmpPermDb.db");
    }
    else
    {
        return -1;
    }

    // A database inside a caller's transaction cannot be copied until the
    // caller ends it (every step would find it busy): refused at once.
    if (inTransaction(*source))
    {
        logBackupFailure(keyword, path, SQLITE_BUSY);
        return -1;
    }
    // Another process may hold the backup file (any user may read it): the
    // copy waits for it as long as a statement waits for a lock, not for
    // good, so the service answers its other callers again.
    const int rc =
        backUpInto(*source, path, std::chrono::milliseconds(busyTimeoutMs));
    if (rc != SQLITE_DONE)
    {
        logBackupFailure(keyword, path, rc);
        return -1;
    }
    return 0;
}

} // namespace dbhub
