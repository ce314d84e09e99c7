// The fault log database family: every call is one or more attempts of
// open, prepare, bind, step, finalize, close; texts and numbers are always
// bound as parameters, never put into the statement text.
#include "tarnel/idl_db_function.h"

#include "sql_attempt.hpp"
#include "tarnel/alarm_text.h"
#include "tarnel/db_file_open.hpp"
#include "tarnel/db_message_format.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace
{

using tarnel::db::Blob;
using tarnel::db::SqlValue;

// Writers open read-write and create the file when missing; both flag sets ask for the full mutex
// and a shared cache.
constexpr int readWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                               SQLITE_OPEN_FULLMUTEX |
                               SQLITE_OPEN_SHAREDCACHE; // 0x30006
// Counts and reads open read-only, so they cannot create the file; openDb makes it and the tables
// with readWriteFlags first.
constexpr int readOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX |
                              SQLITE_OPEN_SHAREDCACHE; // 0x30001

// The column order is the one dbInsertIdl's eight placeholders and readRow's column indexes 0 to 7
// rely on.
constexpr const char* createIdlTable =
    "create table if not exists tblidl(ID INTEGER PRIMARY KEY NOT NULL,"
    "TMS INTEGER NOT NULL,EVT INTEGER NOT NULL,TYPE TEXT NOT NULL,"
    "NAME TEXT NOT NULL,SEV TEXT NOT NULL,WEBRES INTEGER NOT NULL,DATA BLOB)";
// Finds the records of one sensor and event for the repeat and deassert
// rules without reading the whole table (count(*) walks it too).
constexpr const char* createMatchIndex =
    "create index if not exists idxidlmatch on tblidl(TYPE,NAME,EVT,WEBRES)";
// The smallest index of the table: "select count(*) from tblidl" walks it
// instead of the rows or the wider match index (a few pages per thousand
// records), which keeps Commit's cap check cheap as the log grows.
constexpr const char* createCountIndex =
    "create index if not exists idxidlcount on tblidl(WEBRES)";
// EVT keys the texts that dbGetOneIdlById joins to records by event code; dbInsertMsg fills the
// five columns in this order.
constexpr const char* createMsgTable =
    "create table if not exists tblidlmsg(EVT INTEGER PRIMARY KEY NOT NULL,"
    "ENINFO TEXT,CNINFO TEXT,ENSUG TEXT,CNSUG TEXT)";

// The process-wide state of this family: one connection, one statement,
// and the database file whose tables were created (once per process; the
// path only changes when a test moves the root).
std::string tablesCreatedFor;
// Only one connection exists per process, so calls cannot nest: openDb refuses while one is open,
// and each attempt closes its own before the next.
sqlite3* connection = nullptr;
// Set by each prepare and finalized by closeConnection at the end of the attempt that made it.
sqlite3_stmt* statement = nullptr;

// Worked out again by each openDb, so a new root takes effect at the next attempt.
std::string dbPath()
{
    return tarnel::rootPath(IDL_DB_PATH);
}

// Creates the directory that holds `path`, with its parents (mode 0755).
void createParentDir(const std::string& path)
{
    // Walks the directory part and makes each prefix in turn: for "/a/b/c.db" it makes "/a", then
    // "/a/b". Starting at 1 skips the leading '/'. It stops at the first failure other than EEXIST
    // without reporting it; the open that follows then fails and is logged.
    std::string dir = path.substr(0, path.rfind('/'));
    for (std::size_t pos = 1; pos <= dir.size(); ++pos)
    {
        if (pos == dir.size() || dir[pos] == '/')
        {
            std::string part = dir.substr(0, pos);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            {
                return;
            }
        }
    }
}

// Finalizes the statement before the close, since an unfinalized statement makes sqlite3_close
// fail with SQLITE_BUSY.
void closeConnection()
{
    if (statement != nullptr)
    {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    if (connection != nullptr)
    {
        int rc = sqlite3_close(connection);
        if (rc != SQLITE_OK)
        {
            tarnel_print_text(
                stderr, "dbClose : sqlite tabidl close fail! result = %d\n",
                rc);
            // sqlite3_close_v2 defers the close until the last use of the connection ends, so the
            // pointer can be cleared either way.
            sqlite3_close_v2(connection);
        }
        connection = nullptr;
    }
}

// failText is a format with one %s, given SQLite's error text or an empty string.
bool execCreate(const char* sql, const char* failText)
{
    char* error = nullptr;
    if (sqlite3_exec(connection, sql, nullptr, nullptr, &error) != SQLITE_OK)
    {
        tarnel_print_text(stderr, failText, error ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// True when both tables are in the database open on `connection`.
bool bothTablesExist()
{
    sqlite3_stmt* count = nullptr;
    bool exist = false;
    if (sqlite3_prepare_v2(connection,
                           "select count(*) from sqlite_master where "
                           "type='table' and name in ('tblidl','tblidlmsg')",
                           -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
    {
        // Only a count of 2 means both names are present; a failed prepare or step also reads as
        // absent, so creation is tried again.
        exist = sqlite3_column_int(count, 0) == 2;
    }
    sqlite3_finalize(count);
    return exist;
}

// Creates both tables once per process. The process counts them as made
// once both exist, whether or not the statements here worked (another
// process may have made them); a database without them (the first open
// failed, say) is tried again by the next attempt, or the process could
// never store a record. The indexes are made only on a connection that can
// write: a reader without write access leaves them to the writers.
void createTables(const std::string& path)
{
    createParentDir(path);
    int rc =
        tarnel::db::openDatabaseFile(path.c_str(), &connection, readWriteFlags);
    if (rc != SQLITE_OK)
    {
        tarnel_print_text(
            stderr, "dbCreat : sqlite tabidl open fail! result = %d.\n", rc);
        closeConnection();
        return;
    }
    // The tables come first; the indexes are chained so the second is made only when the first
    // worked, and their failure is ignored because queries work without them, only more slowly.
    if (execCreate(createIdlTable,
                   "dbCreat : sqlite creat table error: %s\n") &&
        execCreate(createMsgTable,
                   "dbCreat : sqlite creat table2 error: %s\n") &&
        sqlite3_db_readonly(connection, "main") == 0)
    {
        (void)(execCreate(createMatchIndex,
                          "dbCreat : sqlite creat index error: %s\n") &&
               execCreate(createCountIndex,
                          "dbCreat : sqlite creat index error: %s\n"));
    }
    // The check runs whatever the statements returned, so tables another process made also count.
    const bool made = bothTablesExist();
    closeConnection();
    if (made)
    {
        tablesCreatedFor = path;
    }
}

// The start of every attempt. False when the attempt fails at once.
bool openDb(int flags)
{
    // A non-NULL connection means another call's attempt is in progress in this process, which
    // this attempt must not touch.
    if (connection != nullptr)
    {
        tarnel_print_text(stderr,
                          "dbOpen : sqlite sql is not null! maybe lock.\n");
        return false;
    }
    std::string path = dbPath();
    // Once the tables are known to exist for this path, no attempt checks again; until then, each
    // attempt tries to create them.
    if (path != tablesCreatedFor)
    {
        createTables(path);
    }
    int rc = tarnel::db::openDatabaseFile(path.c_str(), &connection, flags);
    if (rc != SQLITE_OK)
    {
        tarnel_print_text(
            stderr, "dbOpen : sqlite tabidl open fail! result = %d.\n", rc);
        closeConnection();
        return false;
    }
    return true;
}

// Runs `once` as the log databases retry (up to 100 times, 20 ms apart)
// until it succeeds. Each attempt that opened the database is closed again
// before the next.
bool retry(const std::function<bool()>& once)
{
    // The lambda returns whether this attempt succeeded; a false result runs the next attempt.
    return tarnel::db::attempt(tarnel::db::logRetry, [&] {
        // A connection already open belongs to a call in progress
        // ("maybe lock"): the attempt fails and leaves it alone.
        bool ownsConnection = connection == nullptr;
        // once opens the database itself through openDb, so the connection this attempt owns is
        // the one it opened.
        bool ok = once();
        if (ownsConnection)
        {
            closeConnection();
        }
        return ok;
    });
}

// Leaves the new statement in the shared `statement`, so the attempt's closeConnection finalizes
// it even when binding fails.
bool prepare(const char* sql, std::span<const SqlValue> values)
{
    return sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) ==
               SQLITE_OK &&
           tarnel::db::bindValues(statement, values);
}

// A NULL text binds as an empty text, not as SQL NULL.
std::string_view textOf(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

// One write statement with its values.
int writeBound(const char* caller, const char* sql,
               std::span<const SqlValue> values)
{
    // Returns 1 when one attempt ran the statement to SQLITE_DONE, 0 on a NULL statement or when
    // every attempt failed.
    if (sql == nullptr)
    {
        tarnel_print_text(stderr, "%s : sqlite writeSql is null!\n", caller);
        return 0;
    }
    // The echo is built once, outside the retry, and only logged; the values themselves are bound,
    // never put into the text.
    std::string echo = tarnel::db::echoStatement(sql, values);
    bool ok = retry([&] {
        if (!openDb(readWriteFlags))
        {
            return false;
        }
        tarnel_print_text(stderr, "%s : writeSql = %s.\n", caller,
                          echo.c_str());
        if (!prepare(sql, values))
        {
            tarnel_print_text(stderr, "%s : sqlite prepare fail!\n", caller);
            return false;
        }
        // A write must end with SQLITE_DONE; a busy database or a failed constraint gives another
        // code and makes the attempt fail, so a constraint failure ends as 0 after all retries.
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
        {
            tarnel_print_text(stderr, "%s : sqlite write error,result = %d\n",
                              caller, rc);
            return false;
        }
        return true;
    });
    return ok ? 1 : 0;
}

// One count query with its values.
int countBound(const char* caller, const char* sql,
               std::span<const SqlValue> values, uint16_t* count)
{
    // count is set to 0 before any attempt, so a failed call leaves 0 in it.
    if (count == nullptr || sql == nullptr)
    {
        return 0;
    }
    *count = 0;
    std::string echo = tarnel::db::echoStatement(sql, values);
    bool ok = retry([&] {
        if (!openDb(readOnlyFlags))
        {
            return false;
        }
        tarnel_print_text(stderr, "%s : sizeSql = %s\n", caller, echo.c_str());
        if (!prepare(sql, values))
        {
            tarnel_print_text(stderr, "%s : sqlite prepare fail!\n", caller);
            return false;
        }
        if (sqlite3_step(statement) != SQLITE_ROW)
        {
            tarnel_print_text(stderr, "%s : sqlite get idl size fail!\n",
                              caller);
            return false;
        }
        *count = static_cast<uint16_t>(sqlite3_column_int64(statement, 0));
        return true;
    });
    if (!ok)
    {
        tarnel_print_text(stderr, "%s : idl get size fail!\n", caller);
    }
    return ok ? 1 : 0;
}

// A text column; `present` is false for NULL and for a column the select
// does not deliver.
struct Column
{
    bool present = false;
    std::string_view text;
};

// An index past the select's columns reads as absent: "select *" from tblidl gives 8 columns, so
// indexes 8 to 11 are absent and readRow uses its fallback texts.
Column textColumn(int index)
{
    if (index >= sqlite3_column_count(statement) ||
        sqlite3_column_type(statement, index) == SQLITE_NULL)
    {
        return {};
    }
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    int size = sqlite3_column_bytes(statement, index);
    // sqlite3_column_text can return NULL even for a non-NULL value when out of memory; that gives
    // an empty text that still counts as present.
    return {true, std::string_view(text ? text : "", text ? size : 0)};
}

// Looks up the alarmInfo entry whose name equals the record's severity text; NULL when none
// matches.
const alarm_info_t* thresholdTexts(std::string_view level)
{
    for (const alarm_info_t& info : alarmInfo)
    {
        if (level == info.name)
        {
            return &info;
        }
    }
    return nullptr;
}

// Fills one record from the current row.
void readRow(idl_web_record_t& rec)
{
    using tarnel::db::copyField;
    using tarnel::db::fieldText;
    using tarnel::db::formatMessage;

    // The indexes follow tblidl's column order, which both "select *" and dbGetOneIdlById's select
    // keep.
    rec.ID = static_cast<uint32_t>(sqlite3_column_int64(statement, 0));
    rec.TMS = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
    rec.EVT = static_cast<uint32_t>(sqlite3_column_int64(statement, 2));
    copyField(rec.TYPE, sizeof rec.TYPE, textColumn(3).text);
    copyField(rec.NAME, sizeof rec.NAME, textColumn(4).text);
    copyField(rec.SEV, sizeof rec.SEV, textColumn(5).text);
    rec.WEBRES = static_cast<uint8_t>(sqlite3_column_int64(statement, 6));

    // A missing, NULL or short DATA gives empty parameters.
    std::array<char, IDL_DATA_SIZE> data{};
    // A select that stops before DATA leaves all parameters empty.
    if (sqlite3_column_count(statement) > 7)
    {
        const void* blob = sqlite3_column_blob(statement, 7);
        int size = sqlite3_column_bytes(statement, 7);
        if (blob != nullptr && size > 0)
        {
            // A longer blob is cut to the buffer; a shorter one leaves the rest zero, so its
            // missing parameters read as empty.
            std::memcpy(data.data(), blob,
                        std::min<std::size_t>(size, data.size()));
        }
    }
    std::array<std::string_view, IDL_PARAM_COUNT> params;
    for (std::size_t n = 0; n < params.size(); ++n)
    {
        // Each parameter is a fixed-size field of IDL_TEXT_SIZE bytes, read up to its first NUL or
        // the end of the field.
        params[n] = fieldText(data.data() + n * IDL_TEXT_SIZE, IDL_TEXT_SIZE);
    }

    Column eninfo = textColumn(8);
    Column cninfo = textColumn(9);
    // The stored message texts are used only when both are present, with the record's parameters
    // filling their %s in order; otherwise texts are built from the threshold entry for the
    // severity.
    if (eninfo.present && cninfo.present)
    {
        formatMessage(rec.ENINFO, sizeof rec.ENINFO, eninfo.text, params);
        formatMessage(rec.CNINFO, sizeof rec.CNINFO, cninfo.text, params);
    }
    else if (const alarm_info_t* info =
                 thresholdTexts(fieldText(rec.SEV, sizeof rec.SEV)))
    {
        copyField(rec.THRESHOLD, sizeof rec.THRESHOLD, params[0]);
        copyField(rec.READING, sizeof rec.READING, params[1]);
        // The threshold formats get the sensor name, then the threshold, then the reading, as
        // their first three %s.
        std::array<std::string_view, 3> args = {
            fieldText(rec.NAME, sizeof rec.NAME), params[0], params[1]};
        formatMessage(rec.ENINFO, sizeof rec.ENINFO, info->eninfo, args);
        formatMessage(rec.CNINFO, sizeof rec.CNINFO, info->cninfo, args);
    }

    Column ensug = textColumn(10);
    Column cnsug = textColumn(11);
    // When either suggestion is missing, both suggestion fields are left as the caller gave them.
    if (ensug.present && cnsug.present)
    {
        copyField(rec.ENSUG, sizeof rec.ENSUG, ensug.text);
        copyField(rec.CNSUG, sizeof rec.CNSUG, cnsug.text);
    }
}

// The read engine with values bound to the select.
int readBound(const char* sql, std::span<const SqlValue> values, uint16_t count,
              idl_web_record_t* out)
{
    // Returns 1 only when one attempt read exactly `count` rows into out[0..count-1]; rows already
    // read by a failed attempt are read again by the next.
    if (sql == nullptr || out == nullptr)
    {
        return 0;
    }
    bool ok = retry([&] {
        if (!openDb(readOnlyFlags))
        {
            return false;
        }
        int rc = sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
        if (rc != SQLITE_OK || !tarnel::db::bindValues(statement, values))
        {
            // Closed here before logging; the close done by retry then finds nothing open.
            closeConnection();
            tarnel_print_text(
                stderr, "dbSqlGet : sqlite prepare fail!result = %d.\n", rc);
            return false;
        }
        // A zero count fails every attempt, so it ends as 0 once all retries are used.
        if (count == 0)
        {
            return false;
        }
        uint16_t read = 0;
        int last = SQLITE_DONE;
        // Steps no further than count rows: with count 1 and 5 matching rows, one row is read and
        // the call succeeds.
        while (read < count)
        {
            last = sqlite3_step(statement);
            if (last != SQLITE_ROW)
            {
                break;
            }
            readRow(out[read]);
            ++read;
        }
        // Fewer rows than asked makes the attempt fail: with count 3 and 2 rows, the step after
        // the second row returns SQLITE_DONE, read is 2, and the attempt is retried.
        return read == count && (last == SQLITE_ROW || last == SQLITE_DONE);
    });
    return ok ? 1 : 0;
}

// A view over the array; the array must live until the call that takes the view returns.
template <std::size_t N>
std::span<const SqlValue> valuesOf(const std::array<SqlValue, N>& values)
{
    return std::span<const SqlValue>(values.data(), values.size());
}

// Clears IDL_DEASSERT_BIT, so an event code with the bit set matches records whose EVT has it
// clear.
constexpr int64_t withoutDeassertBit(uint32_t evt)
{
    return static_cast<int64_t>(evt & ~IDL_DEASSERT_BIT);
}

} // namespace

int dbWriteData(const char* caller, const char* sql)
{
    return writeBound(caller, sql, {});
}

// Only records with WEBRES other than 0 can be deleted here, the one with the lowest ID first;
// with none, nothing is deleted and the call still returns 1.
int deleteMinIdl(void)
{
    return writeBound("deleteMinIdl",
                      "delete from tblidl where ID=(select min(ID) from "
                      "(select * from tblidl where WEBRES!=0))",
                      {});
}

// Empties the records but keeps the message texts in tblidlmsg.
int deleteAllIdl(void)
{
    return writeBound("deleteAllIdl", "delete from tblidl", {});
}

// An ID that is not there deletes nothing and still counts as success.
int deleteOneIdl(uint32_t id)
{
    std::array<SqlValue, 1> values = {int64_t{id}};
    return writeBound("deleteOneIdl", "delete from tblidl where ID=?",
                      valuesOf(values));
}

// Removes every message text; records then read with the fallback texts.
int deleteAllIdlMsg(void)
{
    return writeBound("deleteAllIdlMsg", "delete from tblidlmsg", {});
}

// EVT is the primary key, so a second insert for the same event fails its constraint on every
// attempt and returns 0.
int dbInsertMsg(uint32_t evt, const char* eninfo, const char* cninfo,
                const char* ensug, const char* cnsug)
{
    std::array<SqlValue, 5> values = {int64_t{evt}, textOf(eninfo),
                                      textOf(cninfo), textOf(ensug),
                                      textOf(cnsug)};
    return writeBound("dbInsertMsg", "insert into tblidlmsg values(?,?,?,?,?)",
                      valuesOf(values));
}

// Moves every record with WEBRES 0 to 2.
int updateInitIdl(void)
{
    return writeBound("updateInitIdl",
                      "update tblidl set WEBRES=2 where WEBRES=0", {});
}

// Moves only the records of this type, name and event that still have WEBRES 0 to 2.
int updateDeassertIdl(const char* type, const char* name, uint32_t evt)
{
    std::array<SqlValue, 3> values = {textOf(type), textOf(name),
                                      withoutDeassertBit(evt)};
    return writeBound("updateDeassertIdl",
                      "update tblidl set WEBRES=2 where (TYPE=?) and "
                      "(NAME=?)  and (EVT=?) and (WEBRES=0)",
                      valuesOf(values));
}

// The ID is taken from the record, not generated; getIdlNextId gives one. A duplicate ID fails the
// primary key on every attempt and returns 0.
int dbInsertIdl(const idl_record_t* rec)
{
    using tarnel::db::fieldText;
    if (rec == nullptr)
    {
        return 0;
    }
    // The eight placeholders follow tblidl's column order; DATA is always bound as the full
    // IDL_DATA_SIZE bytes, including any zero padding.
    const char* sql = "insert into tblidl values(?, ?, ?, ?, ?, ?, ?, ?)";
    std::array<SqlValue, 8> values = {
        int64_t{rec->ID},
        static_cast<int64_t>(rec->TMS),
        int64_t{rec->EVT},
        fieldText(rec->TYPE, sizeof rec->TYPE),
        fieldText(rec->NAME, sizeof rec->NAME),
        fieldText(rec->SEV, sizeof rec->SEV),
        int64_t{rec->WEBRES},
        Blob{rec->DATA, IDL_DATA_SIZE},
    };
    std::string echo = tarnel::db::echoStatement(sql, valuesOf(values));
    bool ok = retry([&] {
        if (!openDb(readWriteFlags))
        {
            return false;
        }
        tarnel_print_text(stderr, "dbInsertIdl : insertEntry = %s\n",
                          echo.c_str());
        if (!prepare(sql, valuesOf(values)))
        {
            tarnel_print_text(stderr, "dbInsertIdl : sqlite prepare fail!\n");
            return false;
        }
        int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
        {
            tarnel_print_text(
                stderr, "dbInsertIdl : sqlite dbInsert error,result = %d\n",
                rc);
            return false;
        }
        return true;
    });
    return ok ? 1 : 0;
}

// The caller's count query runs read-only with nothing bound, and its first column is taken as the
// count.
int dbGetIdlSize(const char* caller, const char* sql, uint16_t* count)
{
    return countBound(caller, sql, {}, count);
}

// WEBRES is matched too, so the count covers records in that one state only.
int getRepeatIdlSize(const char* type, const char* name, uint32_t evt,
                     int webres, uint16_t* count)
{
    std::array<SqlValue, 4> values = {textOf(type), textOf(name),
                                      withoutDeassertBit(evt), int64_t{webres}};
    return countBound("getRepeatIdlSize",
                      "select count(*) from tblidl where (TYPE=?) and "
                      "(NAME=?)  and (EVT=?) and (WEBRES=?)",
                      valuesOf(values), count);
}

// Counts every record, whatever its WEBRES.
int getAllIdlSize(uint16_t* count)
{
    return countBound("getAllIdlSize", "select count(*) from tblidl", {},
                      count);
}

// The query's columns must follow tblidl's order; extra message columns are used when present.
int dbSqlGetIdl(const char* sql, uint16_t count, idl_web_record_t* out)
{
    return readBound(sql, {}, count, out);
}

// "select *" gives no message columns, so the texts come from the threshold fallback. An empty
// table yields no row, so every attempt fails and 0 is returned.
int getIdlMaxId(uint32_t* id)
{
    idl_web_record_t rec{};
    int ok = dbSqlGetIdl("select * from tblidl where ID=(select max(ID) from "
                         "(select * from tblidl))",
                         1, &rec);
    if (ok == 0)
    {
        tarnel_print_text(stderr, "getIdlMaxId : get max id data fail!.\n");
        return 0;
    }
    if (id != nullptr)
    {
        *id = rec.ID;
    }
    return 1;
}

// Returns 1 with the next free identifier, 0 when the maximum cannot be read or is out of range.
int getIdlNextId(uint32_t* id)
{
    const char* sql = "select max(ID) from tblidl";
    uint32_t next = 0;
    bool ok = retry([&] {
        if (!openDb(readOnlyFlags))
        {
            return false;
        }
        if (!prepare(sql, {}) || sqlite3_step(statement) != SQLITE_ROW)
        {
            tarnel_print_text(stderr,
                              "getIdlNextId : sqlite read max id fail!\n");
            return false;
        }
        // max() of an empty table is NULL, so the first record gets 1.
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL)
        {
            next = 1;
            return true;
        }
        int64_t max = sqlite3_column_int64(statement, 0);
        if (max < 0 || max >= int64_t{UINT32_MAX})
        {
            // No identifier is left that cannot collide; retrying does
            // not help.
            tarnel_print_text(stderr,
                              "getIdlNextId : max id %lld out of range!\n",
                              static_cast<long long>(max));
            next = 0;
            return true;
        }
        // One past the highest stored ID: with a largest ID of 41, the next is 42.
        next = static_cast<uint32_t>(max) + 1;
        return true;
    });
    // next is 0 only after an out-of-range maximum, which ends the retries as a success but must
    // still fail the call.
    if (!ok || next == 0)
    {
        return 0;
    }
    if (id != nullptr)
    {
        *id = next;
    }
    return 1;
}

// The left outer join keeps a record that has no tblidlmsg row; its message columns then read as
// NULL and readRow falls back to the threshold texts. An ID that is not there fails every attempt
// and returns 0.
int dbGetOneIdlById(uint32_t id, idl_web_record_t* out)
{
    std::array<SqlValue, 1> values = {int64_t{id}};
    return readBound(
        "select a.ID,a.TMS,a.EVT,a.TYPE,a.NAME,a.SEV,a.WEBRES,a.DATA,"
        "b.ENINFO,b.CNINFO,b.ENSUG,b.CNSUG from tblidl a left outer join "
        "tblidlmsg b on (a.EVT=b.EVT) where ID=?",
        valuesOf(values), 1, out);
}
