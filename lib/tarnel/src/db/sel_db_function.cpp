// The event log (SEL) database family: every call is one or more attempts
// of open, prepare, bind, step, finalize, close. Values that come from the
// caller are bound as parameters, never put into statement texts.
#include "tarnel/sel_db_function.h"

#include "sql_attempt.hpp"
#include "tarnel/db_file_open.hpp"
#include "tarnel/db_message_format.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/switched_off_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>

// Keeps one global SQLite connection, `sql`, and one statement to store and read event log records
// in three tables: records, message texts and suggestion texts. Most public functions check their
// pointers, then retry an attempt through repeat and withConnection: open with read or write
// flags, prepare, bind or step, then finalize and close before the next try. dbOpen refuses while
// `sql` is still set, so calls must not overlap. The first dbOpen creates the tables once, guarded
// by startOne. dbRestore differs: it keeps its statement and connection open across calls and
// hands out one row per call.
extern "C"
{
// The one connection shared by every function here; null means closed, and dbOpen treats a
// non-null value as a connection still in use.
TARNEL_API sqlite3* sql = nullptr;
// Zero until the first dbOpen has run dbCreat; then set to 1 whether or not the tables were
// created, so creation is not tried again.
TARNEL_API uint8_t startOne = 0;
}

namespace
{

using tarnel::db::copyField;
using tarnel::db::fieldText;
using tarnel::db::SqlValue;

// Size of the buffer dbGetOneSelById formats its query into; the insert echo is cut to one less
// than this.
constexpr std::size_t kStatementSize = 2000;
// The insert echo shows texts as they are and is cut to one statement
// buffer, as it always was.
constexpr tarnel::db::EchoStyle kInsertEcho{false, kStatementSize - 1};

// The record table has 13 columns in this order; kInsertSel's 13 placeholders and dbInsert's value
// array follow it, so a change here needs both changed too.
constexpr const char* kCreateSel =
    "create table if not exists tblsel(ID INTEGER PRIMARY KEY NOT NULL,"
    "TMS INTEGER NOT NULL,MSG TEXT NOT NULL,RES INTEGER NOT NULL,"
    "SEV INTEGER NOT NULL,ATL TEXT NOT NULL,ASSOC TEXT,"
    "WEBRES INTEGER NOT NULL,TYPE TEXT NOT NULL,NAME TEXT NOT NULL,"
    "READV TEXT,THRESHV TEXT,EVT TEXT NOT NULL)";
// Message texts keyed by event, joined to tblsel on EVT in kOneSelById.
constexpr const char* kCreateSelMsg =
    "create table if not exists tblselmsg(EVT TEXT PRIMARY KEY NOT NULL,"
    "ENINFO TEXT NOT NULL,CNINFO TEXT)";
// Suggestion texts; the join in kOneSelById matches EVT either as the record's EVT followed by its
// NAME or as the EVT alone.
constexpr const char* kCreateSelSug =
    "create table if not exists tblselsug(EVT TEXT PRIMARY KEY NOT NULL,"
    "ENSUG TEXT,CNSUG TEXT)";

constexpr const char* kInsertSel =
    "insert into tblsel values(?,?,?,?,?,?,?,?,?,?,?,?,?)";

// This column order fixes the indexes readWebRow and fillMessages read: 0 ID through 9 THRESHV, 10
// and 11 the message texts, 12 and 13 the suggestions. Suggestions join only for rows with WEBRES
// 0, and texts without a joined row come back as NULL. The id is put in by snprintf as an unsigned
// number.
constexpr const char* kOneSelById =
    "select a.ID,a.TMS,a.MSG,a.RES,a.SEV,a.WEBRES,a.TYPE,a.NAME,a.READV,"
    "a.THRESHV,b.ENINFO,b.CNINFO,c.ENSUG,c.CNSUG from tblsel a left outer "
    "join tblselmsg b on (a.EVT=b.EVT) left outer join tblselsug c on "
    "((a.EVT||a.NAME=c.EVT or a.EVT=c.EVT) and a.WEBRES=0) where ID=%u";

// The statement that goes with `sql`.
sqlite3_stmt* statement = nullptr;

// SEL_DB_PATH is resolved under the root path anew on every call.
std::string dbPath()
{
    return tarnel::rootPath(SEL_DB_PATH);
}

// Resets the pointer, so a second call, or a later prepare, does nothing with an already finalized
// statement.
void finalizeStatement()
{
    if (statement != nullptr)
    {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

// Runs `attempt` as the log databases retry (up to 100 times, 20 ms
// apart) until it gives true.
template <typename Attempt>
bool repeat(Attempt attempt)
{
    return tarnel::db::attempt(tarnel::db::logRetry, attempt);
}

// One attempt on an open connection: opens with `flags`, runs `body`, and
// finalizes and closes again whatever the body gave.
template <typename Body>
bool withConnection(int flags, Body body)
{
    // dbOpen gives 0 when the connection is still set or the open fails; the try then fails
    // without closing, so a connection held by another caller stays as it is.
    if (dbOpen(flags) == 0)
    {
        return false;
    }
    bool ok = body();
    // Finalizing before the close keeps sqlite3_close from meeting an unfinalized statement.
    finalizeStatement();
    dbClose();
    return ok;
}

bool prepare(const char* text)
{
    // Any earlier statement is dropped first, since `statement` holds only one.
    finalizeStatement();
    // A length of -1 lets SQLite read the text up to its terminating zero.
    return sqlite3_prepare_v2(sql, text, -1, &statement, nullptr) == SQLITE_OK;
}

bool columnIsNull(int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

// The view is valid only until the next step or finalize of `statement`, so callers copy it before
// that; a NULL column gives an empty view.
std::string_view columnText(int column)
{
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr)
    {
        return {};
    }
    return std::string_view(text, static_cast<std::size_t>(
                                      sqlite3_column_bytes(statement, column)));
}

// N is the array's own size, so copyField gets the full bound of the destination field.
template <std::size_t N>
void copyColumn(char (&field)[N], int column)
{
    copyField(field, N, columnText(column));
}

// failFormat takes one %s for SQLite's error text, and an empty string is printed when SQLite gave
// none.
bool execCreate(const char* text, const char* failFormat)
{
    char* error = nullptr;
    if (sqlite3_exec(sql, text, nullptr, nullptr, &error) != SQLITE_OK)
    {
        tarnel_print_text(stderr, failFormat, error != nullptr ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// Runs one statement text that must finish without rows (delete, update).
// `name` and `what` fill the function's messages.
int runChange(const char* text, const char* name, const char* what,
              bool markDeletion)
{
    // Each try opens a write connection anew, and the statement text is printed on every try.
    bool ok = repeat([&] {
        return withConnection(SEL_DB_WRITE_FLAGS, [&] {
            tarnel_print_text(stderr, "%s : %sSql = %s.\n", name, what, text);
            if (!prepare(text))
            {
                tarnel_print_text(stderr, "%s : sqlite prepare fail!\n", name);
                return false;
            }
            int rc = sqlite3_step(statement);
            if (rc != SQLITE_DONE)
            {
                tarnel_print_text(stderr, "%s : sqlite %s error,result = %d\n",
                                  name, what, rc);
                return false;
            }
            // Only deletions that stepped to done refresh the deletion mark.
            if (markDeletion)
            {
                makeDelTime();
            }
            return true;
        });
    });
    // 1 on success, 0 once every retry has failed.
    return ok ? 1 : 0;
}

// Runs one insert statement with bound values, echoed when `echo` is set.
int runInsert(const char* text, std::span<const SqlValue> values, bool echo)
{
    // The echo is built once, before the retries, from the same values that are bound.
    const std::string shown =
        echo ? tarnel::db::echoStatement(text, values, kInsertEcho) : "";
    bool ok = repeat([&] {
        return withConnection(SEL_DB_WRITE_FLAGS, [&] {
            if (echo)
            {
                tarnel_print_text(stderr, "dbInsert : insertEntry = %s\n",
                                  shown.c_str());
            }
            // A failure in prepare, bind or step fails the try, and the message shows the
            // connection's last error.
            if (!prepare(text) || !tarnel::db::bindValues(statement, values) ||
                sqlite3_step(statement) != SQLITE_DONE)
            {
                tarnel_print_text(stderr,
                                  "dbInsert : sqlite insert error: %s\n",
                                  sqlite3_errmsg(sql));
                return false;
            }
            return true;
        });
    });
    return ok ? 1 : 0;
}

// fieldText is given the array's size, so the view ends within the field.
template <std::size_t N>
std::string_view text(const char (&field)[N])
{
    return fieldText(field, N);
}

// The message of a joined row. Threshold messages are formats with "%s"
// places: the English one takes name, reading, threshold; the Chinese one
// name, threshold, reading.
void fillMessages(sel_web_record_t& rec, bool threshold)
{
    // Rows that are not threshold rows copy the stored texts as they are.
    if (!threshold)
    {
        if (!columnIsNull(10))
        {
            copyColumn(rec.ENINFO, 10);
        }
        if (!columnIsNull(11))
        {
            copyColumn(rec.CNINFO, 11);
        }
        return;
    }
    // READV and THRESHV are filled only for threshold rows, and they must be copied before the
    // views below are taken from those fields.
    copyColumn(rec.READV, 8);
    copyColumn(rec.THRESHV, 9);
    // The views point into rec's own fields, so they stay valid while the messages are formatted
    // into other fields of rec.
    const std::array<std::string_view, 3> en = {text(rec.NAME), text(rec.READV),
                                                text(rec.THRESHV)};
    const std::array<std::string_view, 3> cn = {
        text(rec.NAME), text(rec.THRESHV), text(rec.READV)};
    if (!columnIsNull(10))
    {
        tarnel::db::formatMessage(rec.ENINFO, sizeof(rec.ENINFO),
                                  columnText(10), en);
    }
    if (!columnIsNull(11))
    {
        tarnel::db::formatMessage(rec.CNINFO, sizeof(rec.CNINFO),
                                  columnText(11), cn);
    }
}

// Indexes follow kOneSelById's column list; columns 8 and 9 are read only by fillMessages.
void readWebRow(sel_web_record_t& rec)
{
    rec.ID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
    rec.TMS = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
    copyColumn(rec.MSG, 2);
    // Any non-zero RES is stored as 1.
    rec.RES = sqlite3_column_int64(statement, 3) != 0 ? 1 : 0;
    rec.SEV = sqlite3_column_int(statement, 4);
    rec.WEBRES = static_cast<uint8_t>(sqlite3_column_int(statement, 5));
    copyColumn(rec.TYPE, 6);
    copyColumn(rec.NAME, 7);
    // A row counts as a threshold row when its MSG contains "Threshold", matched in exactly this
    // letter case.
    fillMessages(rec,
                 text(rec.MSG).find("Threshold") != std::string_view::npos);
    if (!columnIsNull(12))
    {
        copyColumn(rec.ENSUG, 12);
    }
    if (!columnIsNull(13))
    {
        copyColumn(rec.CNSUG, 13);
    }
}

// Reads columns 0 to 5 and 7 in tblsel's order, skipping 6 (ASSOC), so the caller's query must
// give its columns in that order.
void readSelRow(sel_record_t& rec)
{
    rec.ID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
    rec.TMS = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
    copyColumn(rec.MSG, 2);
    rec.RES = sqlite3_column_int64(statement, 3) != 0 ? 1 : 0;
    rec.SEV = sqlite3_column_int(statement, 4);
    copyColumn(rec.ATL, 5);
    rec.WEBRES = static_cast<uint8_t>(sqlite3_column_int(statement, 7));
}

// Steps the prepared statement into out[0..count-1], never further; true
// when `count` rows were read.
template <typename Record, typename Read>
bool readRows(Record* out, unsigned count, Read read)
{
    unsigned rows = 0;
    // A step that gives anything other than a row, whether done or an error, ends the loop. For
    // example, with a count of 5 and only 3 rows, 3 are read and the result is false, so the whole
    // attempt is retried.
    while (rows < count && sqlite3_step(statement) == SQLITE_ROW)
    {
        read(out[rows]);
        ++rows;
    }
    return rows == count;
}

} // namespace

// Always returns 1 and always leaves sql null. When sqlite3_close fails, sqlite3_close_v2 is
// called, which defers the close until the connection's statements are finished.
extern "C" TARNEL_API int dbClose(void)
{
    finalizeStatement();
    if (sql != nullptr)
    {
        int rc = sqlite3_close(sql);
        if (rc != SQLITE_OK)
        {
            tarnel_print_text(
                stderr, "dbClose : sqlite tabsel close fail! result = %d\n",
                rc);
            sqlite3_close_v2(sql);
        }
    }
    sql = nullptr;
    return 1;
}

extern "C" TARNEL_API int dbCreat(void)
{
    // Opens with write flags so the tables can be created.
    int rc = tarnel::db::openDatabaseFile(dbPath().c_str(), &sql,
                                          SEL_DB_WRITE_FLAGS);
    if (rc != SQLITE_OK)
    {
        tarnel_print_text(
            stderr, "dbCreat : sqlite tabsel open fail! result = %d.\n", rc);
        // Closing after a failed open clears any handle the open left in sql.
        dbClose();
        return 0;
    }
    // The && chain stops at the first table that fails, and the connection is closed either way.
    bool created =
        execCreate(kCreateSel, "dbCreat : sqlite creat table error: %s\n") &&
        execCreate(kCreateSelMsg,
                   "dbCreat : sqlite creat table2 error: %s\n") &&
        execCreate(kCreateSelSug, "dbCreat : sqlite creat table3 error: %s\n");
    dbClose();
    return created ? 1 : 0;
}

extern "C" TARNEL_API int dbOpen(int flags)
{
    // Only one connection exists at a time; a set sql means a call still running or a connection
    // not closed, and the open is refused rather than waited for.
    if (sql != nullptr)
    {
        tarnel_print_text(stderr,
                          "dbOpen : sqlite sql is not null! maybe lock.\n");
        return 0;
    }
    if (startOne == 0)
    {
        // dbCreat opens and closes sql itself, so it must run before the open below; its result is
        // not checked.
        dbCreat();
        startOne = 1;
    }
    int rc = tarnel::db::openDatabaseFile(dbPath().c_str(), &sql, flags);
    if (rc != SQLITE_OK)
    {
        tarnel_print_text(
            stderr, "dbOpen : sqlite tabsel open fail! result = %d.\n", rc);
        dbClose();
        return 0;
    }
    return 1;
}

extern "C" TARNEL_API void makeDelTime(void)
{
    // Replaced the one way: never truncated in place, never written through
    // a link onto a device. A mark linked to a device is switched off and
    // takes the write silently.
    const std::string path = tarnel::rootPath(SEL_DELTIME_PATH);
    // A switched-off mark is left alone, and the function returns without logging.
    if (tarnel::isSwitchedOffFile(path))
    {
        return;
    }
    // The mark's content becomes "0"; a failure only logs the errno text.
    const auto outcome = tarnel::replaceFileContent(path, "0");
    if (!outcome)
    {
        tarnel_syslog(LOG_LOCAL0 | LOG_INFO,
                      "modify/create deltime failed.error:%s",
                      std::strerror(outcome.error));
    }
}

// deleteSql is run as given, with no parameters bound.
extern "C" TARNEL_API int dbDelete(const char* deleteSql)
{
    if (deleteSql == nullptr)
    {
        tarnel_print_text(stderr, "dbDelete : sqlite deleteSql is null!\n");
        return 0;
    }
    return runChange(deleteSql, "dbDelete", "delete", true);
}

extern "C" TARNEL_API int dbUpdate(const char* updateSql)
{
    if (updateSql == nullptr)
    {
        tarnel_print_text(stderr, "dbUpdate : sqlite updateSql is null!\n");
        return 0;
    }
    return runChange(updateSql, "dbUpdate", "update", false);
}

// The first column of the first row is taken as the count, cut to 16 bits; a query without rows
// fails the try.
extern "C" TARNEL_API int dbGetSelSize(const char* sizeSql, uint16_t* count)
{
    if (sizeSql == nullptr || count == nullptr)
    {
        return 0;
    }
    bool ok = repeat([&] {
        return withConnection(SEL_DB_READ_FLAGS, [&] {
            if (!prepare(sizeSql))
            {
                tarnel_print_text(stderr,
                                  "dbGetSelSize : sqlite prepare fail!\n");
                return false;
            }
            if (sqlite3_step(statement) != SQLITE_ROW)
            {
                tarnel_print_text(stderr,
                                  "dbGetSelSize : sqlite get sel size fail!\n");
                return false;
            }
            *count = static_cast<uint16_t>(sqlite3_column_int64(statement, 0));
            return true;
        });
    });
    if (!ok)
    {
        tarnel_print_text(stderr, "dbGetSelSize : sel get size fail!\n");
    }
    return ok ? 1 : 0;
}

extern "C" TARNEL_API int dbMultipleNameQueryAlarm(uint16_t count,
                                                   alarm_name_query_t* entries)
{
    // A count of 0 gives 1 without opening the database.
    if (count == 0)
    {
        return 1;
    }
    if (entries == nullptr)
    {
        return 0;
    }
    bool ok = repeat([&] {
        return withConnection(SEL_DB_READ_FLAGS, [&] {
            // All entries share one connection per try. A failure on any entry fails the try, and
            // the next try starts again from the first entry, so earlier entries are written
            // again.
            for (uint16_t i = 0; i < count; ++i)
            {
                alarm_name_query_t& entry = entries[i];
                // The name is bound as a parameter, so its text is compared as a value.
                const SqlValue name = text(entry.name);
                if (!prepare("select count(*) from tblsel where (NAME=?) and "
                             "(WEBRES=0)") ||
                    !tarnel::db::bindValues(statement, {&name, 1}))
                {
                    tarnel_print_text(
                        stderr,
                        "dbMultipleNameQueryAlarm : sqlite prepare fail!\n");
                    return false;
                }
                if (sqlite3_step(statement) != SQLITE_ROW)
                {
                    tarnel_print_text(stderr,
                                      "dbMultipleNameQueryAlarm : sqlite "
                                      "get sel size fail!\n");
                    return false;
                }
                // alarmed is 1 when the name has at least one record with WEBRES 0.
                entry.alarmed = sqlite3_column_int64(statement, 0) != 0 ? 1 : 0;
                // Finalizing here frees the statement before the next name is prepared.
                finalizeStatement();
            }
            return true;
        });
    });
    if (!ok)
    {
        tarnel_print_text(stderr,
                          "dbMultipleNameQueryAlarm : sel get alarm status "
                          "fail!\n");
    }
    return ok ? 1 : 0;
}

extern "C" TARNEL_API int dbInsert(const sel_record_t* rec)
{
    if (rec == nullptr)
    {
        return 0;
    }
    // The echo shows the row as the values go in; the statement itself
    // carries them as parameters.
    const std::array<SqlValue, 13> values = {
        int64_t{rec->ID},  static_cast<int64_t>(rec->TMS),
        text(rec->MSG),    int64_t{rec->RES},
        int64_t{rec->SEV}, text(rec->ATL),
        text(rec->ASSOC),  int64_t{rec->WEBRES},
        text(rec->TYPE),   text(rec->NAME),
        text(rec->READV),  text(rec->THRESHV),
        text(rec->EVT)};
    // The 13 values follow tblsel's column order. ID is bound as given, so an ID already present
    // fails the primary key, and the insert is retried until the retries run out.
    return runInsert(kInsertSel, values, true);
}

extern "C" TARNEL_API int dbInsertEvt(const char* table, const char* evt,
                                      const char* text1, const char* text2)
{
    if (table == nullptr || evt == nullptr || text1 == nullptr ||
        text2 == nullptr)
    {
        return 0;
    }
    // SQL names match in any letter case.
    const char* statementText = nullptr;
    // Only the two text tables are accepted; anything else, tblsel included, is refused before any
    // statement is built.
    if (strcasecmp(table, "tblselmsg") == 0)
    {
        statementText = "insert into tblselmsg values(?,?,?)";
    }
    else if (strcasecmp(table, "tblselsug") == 0)
    {
        statementText = "insert into tblselsug values(?,?,?)";
    }
    else
    {
        tarnel_print_text(stderr, "dbInsertEvt : table %s is refused.\n",
                          table);
        return 0;
    }
    // evt, text1 and text2 fill the three columns in table order: EVT, then the English text and
    // then the Chinese one.
    const std::array<SqlValue, 3> values = {std::string_view(evt),
                                            std::string_view(text1),
                                            std::string_view(text2)};
    // These inserts are not echoed.
    return runInsert(statementText, values, false);
}

extern "C" TARNEL_API int dbSequenceGet(const char* querySql, uint16_t* count,
                                        sel_record_t* out)
{
    if (querySql == nullptr || count == nullptr || out == nullptr)
    {
        return 0;
    }
    bool ok = repeat([&] {
        return withConnection(SEL_DB_READ_FLAGS, [&] {
            if (!prepare(querySql))
            {
                tarnel_print_text(stderr,
                                  "dbSequenceGet : sqlite prepare fail!\n");
                return false;
            }
            // A count of 0 fails every try. Otherwise exactly *count rows must come back, and
            // *count itself is never changed.
            return *count != 0 && readRows(out, *count, readSelRow);
        });
    });
    return ok ? 1 : 0;
}

extern "C" TARNEL_API int dbSequenceWebGet(const char* querySql, uint16_t count,
                                           sel_web_record_t* out)
{
    if (querySql == nullptr || out == nullptr)
    {
        return 0;
    }
    bool ok = repeat([&] {
        return withConnection(SEL_DB_READ_FLAGS, [&] {
            // Works like prepare() but puts the result code in the message.
            finalizeStatement();
            int rc = sqlite3_prepare_v2(sql, querySql, -1, &statement, nullptr);
            if (rc != SQLITE_OK)
            {
                tarnel_print_text(
                    stderr,
                    "dbSequenceWebGet : sqlite prepare fail!result = "
                    "%d.\n",
                    rc);
                return false;
            }
            // A count of 0 fails every try; otherwise exactly `count` rows must be read.
            return count != 0 && readRows(out, count, readWebRow);
        });
    });
    return ok ? 1 : 0;
}

extern "C" TARNEL_API int dbGetOneSelById(uint32_t id, sel_web_record_t* out)
{
    // 2000 bytes hold the fixed query text plus the at most ten digits of a 32-bit id.
    char query[kStatementSize];
    std::snprintf(query, sizeof(query), kOneSelById, id);
    // Exactly one row must come back, so an id with no record fails after all retries.
    return dbSequenceWebGet(query, 1, out);
}

extern "C" TARNEL_API int dbRestore(const char* querySql, sel_record_t* out)
{
    // querySql is needed only when no statement is open, so later calls may pass null to go on
    // with the open one.
    if (out == nullptr || (statement == nullptr && querySql == nullptr))
    {
        return 0;
    }
    // Goes on from the open statement of the last call, if any; a step
    // that fails closes it, and the next attempt opens and prepares anew.
    int result = 0;
    // result stays 0 unless a row is read. A try gives true both on a row and on done, and done
    // closes everything, so the caller sees 0 after the last row, and the next call with a query
    // starts over.
    repeat([&] {
        if (statement == nullptr)
        {
            if (dbOpen(SEL_DB_READ_FLAGS) == 0)
            {
                return false;
            }
            if (!prepare(querySql))
            {
                finalizeStatement();
                dbClose();
                tarnel_print_text(stderr, "dbRestore : sqlite prepare fail!\n");
                return false;
            }
        }
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
        {
            out->ID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
            // Only ID and SEV are read, from columns 0 and 1 of the caller's query.
            out->SEV = sqlite3_column_int(statement, 1);
            result = 1;
            return true;
        }
        finalizeStatement();
        dbClose();
        return rc == SQLITE_DONE;
    });
    return result;
}
