// The methods of xyz.openbmc_project.data_center.db_operate, apart from the
// bus: each builds its statement, runs it on the database named by the
// keyword and answers a code (a JSON text for select).
//
// "memery" runs on the volatile database. "permanent" reads the mirror and
// writes both the mirror and the file, in the order of its route
// (transaction_control.hpp): an ordinary write on the mirror inside a
// savepoint, then on the file, whose refusal rolls the mirror back (a row
// it answers, from a statement that writes, is undone on both); BEGIN,
// SAVEPOINT, PRAGMA and VACUUM on the mirror, then on the file; a statement
// that may end a transaction on the file first, then on the mirror, so a
// refused end leaves both in the transaction. A transaction open on one
// of them alone afterwards is rolled back, and what the file took and the
// mirror refused has the mirror loaded again from the file once no
// transaction is open: whenever no transaction is open, the mirror holds
// the file's rows. Any other keyword runs nothing.
//
// A statement that does not prepare, a select step error and a backup file
// that cannot be opened throw (the caller turns them into
// org.freedesktop.DBus.Error.InvalidArgs).
#pragma once

#include "databases.hpp"
#include "query_cache.hpp"
#include "sql_text.hpp"
#include "text_buffer.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dbhub
{

class DbOperate
{
public:
    explicit DbOperate(Databases& dbs);

    TextBuffer select(const std::string& keyword, const std::string& table,
                      const std::vector<std::string>& columns,
                      const std::string& condition);
    int32_t replace(const std::string& keyword, const std::string& table,
                    const ValueMap& values);
    int32_t remove(const std::string& keyword, const std::string& table,
                   const std::string& condition);
    int32_t insert(const std::string& keyword, const std::string& table,
                   const ValueMap& values);
    int32_t update(const std::string& keyword, const std::string& table,
                   const std::string& condition, const ValueMap& values);
    int32_t persistenceMemDb(const std::string& keyword);
    int32_t createTable(const std::string& keyword, const std::string& table,
                        const std::vector<std::string>& definitions,
                        const std::vector<std::string>& keys);
    int32_t execSql(const std::string& keyword, const std::string& sql);

    // The log lines of one write method; "%s" stands for the subject (the
    // table, the SQL text or the keyword).
    struct Messages
    {
        const char* onVolatile;
        const char* onMirror;
        const char* onFile;
        const char* badKeyword;
    };

private:
    int32_t write(const std::string& keyword, const Statement& statement,
                  const std::string& subject, const Messages& messages);
    int32_t writePermanent(const Statement& statement,
                           const std::string& subject,
                           const Messages& messages);

    // The file took a statement the mirror refused (`mirrorRc`): an end
    // the mirror cannot commit, a write whose savepoint it cannot release
    // (a deferred key whose parent row the file holds and the mirror does
    // not). The mirror, whose write is undone, is behind the file until it
    // is loaded again from it (catchUpMirror). Answers the file's code
    // (0), or the mirror's when its refusal ended its transaction, which
    // ends the file's too (rollBackLoneTransaction).
    int mirrorCannotFollow(int mirrorRc);

    // The file is the record, and the mirror and the file are in a
    // transaction together or not at all: one left in a transaction alone
    // has it rolled back. That is the mirror after a BEGIN the file refused
    // (another process holds it), a failure that rolled back the file's
    // transaction or an end the mirror refused after the file took it; the
    // file after a failure that rolled back the mirror's (an INSERT OR
    // ROLLBACK, a trigger's RAISE(ROLLBACK)), which the file never ran.
    void rollBackLoneTransaction();

    // Loads a mirror that is behind the file (or whose last load failed,
    // the start's too) again from the file, as at start, once no
    // transaction is open on either (a caller's transaction keeps the
    // mirror behind until it ends). The load waits for another process's
    // lock only until `limit`, the end of the statement's own wait (tried
    // once when it is past); one that fails (held off, a read of the file
    // that failed) is logged and tried again after the next "permanent"
    // statement.
    void catchUpMirror(std::chrono::steady_clock::time_point limit);

    Databases& dbs_;
    // The selects of each database, kept for texts asked again.
    QueryCache volatileSelects_;
    QueryCache mirrorSelects_;
};

} // namespace dbhub
