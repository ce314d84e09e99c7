// The methods of xyz.openbmc_project.data_center.db_operate, apart from the
// bus: each builds its statement, runs it on the database named by the
// keyword and answers a code (a JSON text for select).
//
// "memery" runs on the volatile database. "permanent" reads the mirror and
// writes the mirror, then the file, inside a savepoint on the mirror: when
// the file refuses the write, the mirror is rolled back. Statements that
// do not run inside a transaction as outside one (VACUUM, BEGIN, COMMIT,
// ROLLBACK, SAVEPOINT, RELEASE, PRAGMA) run without it; a transaction that
// one of them opened on the mirror and the file refused is rolled back, and
// so is the file's when a failing statement rolled back the mirror's.
// Outside a caller's transaction the two hold the same rows. Any other
// keyword runs nothing.
//
// A statement that does not prepare, a select step error and a backup file
// that cannot be opened throw (the caller turns them into
// org.freedesktop.DBus.Error.InvalidArgs).
#pragma once

#include "databases.hpp"
#include "query_cache.hpp"
#include "sql_text.hpp"
#include "text_buffer.hpp"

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

    // True for a statement that may end a transaction when the mirror has
    // none open and the file has one: it then runs on the file although
    // the mirror refused it.
    bool endsFileOnlyTransaction(const Statement& statement) const;

    Databases& dbs_;
    // The selects of each database, kept for texts asked again.
    QueryCache volatileSelects_;
    QueryCache mirrorSelects_;
};

} // namespace dbhub
