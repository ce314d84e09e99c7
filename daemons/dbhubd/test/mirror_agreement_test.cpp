// The mirror and the file of "permanent" hold the same rows whenever no
// caller's transaction is open: select (which reads the mirror) answers
// what the file holds, whatever the statements and whoever else holds the
// file.
#include "../src/database_copy.hpp"
#include "../src/databases.hpp"
#include "../src/db_operate.hpp"
#include "dbhub_fixture.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/sqlite_holder.hpp>

namespace dbhub::test
{
namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::query;

constexpr const char* parentTable =
    "create table parent(id INTEGER PRIMARY KEY, v TEXT)";
constexpr const char* childTable =
    "create table child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES "
    "parent(id) ON DELETE CASCADE, v TEXT)";
// Its key is checked when the transaction ends, not at each statement.
constexpr const char* noteTable =
    "create table note(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES "
    "parent(id) DEFERRABLE INITIALLY DEFERRED)";

// A select on "permanent" and its answer.
struct Read
{
    const char* table;
    Strings columns;
    const char* answer;
};

// One execSql on "permanent", its answer, what another process runs on
// the file before it and keeps while it runs (its locks; nullptr:
// nothing), what another process commits every 20 ms while it runs
// (nullptr: nothing), and the selects read after it.
struct Step
{
    const char* sql;
    int32_t answer = 0;
    const char* other = nullptr;
    const char* peerCommits = nullptr;
    std::vector<Read> reads = {};
};

struct AgreementCase
{
    const char* name;
    std::vector<Step> steps;
    const char* parentIds; // the ids both hold afterwards
    const char* childIds;
    const char* noteIds = "";
};

// A parent row of id 7 on the mirror, whose database has no file's path
// for its name, and 8 on the file.
constexpr const char* fileOnlyParent =
    "insert into parent select (file like '/%') + 7, 'f' from "
    "pragma_database_list where name = 'main'";

constexpr const char* reader = "BEGIN; SELECT count(*) FROM sqlite_master";
constexpr const char* writer = "BEGIN IMMEDIATE";

// Another process grows the file by 200 MB, and makes a table of its own.
constexpr const char* grow200Mb =
    "create table filler(b); insert into filler select zeroblob(1048576) "
    "from (with recursive n(i) as (select 1 union all select i + 1 from n "
    "where i < 200) select i from n); "
    "create table peer(id INTEGER PRIMARY KEY, at REAL)";
constexpr const char* peerRow =
    "insert into peer(at) values (julianday('now'))";

// What the caller set, and table-valued functions, read through select:
// a caller reads the same before a load and after it.
const std::vector<Read> callersReads = {
    {"pragma_cache_size", {"*"}, R"({"data":[{"*":123}]})"},
    {"pragma_max_page_count", {"*"}, R"({"data":[{"*":5000}]})"},
    {"pragma_recursive_triggers", {"*"}, R"({"data":[{"*":1}]})"},
    {"(select 'a' like 'A' as l)", {"l"}, R"({"data":[{"l":0}]})"},
    // An in-memory database names no file.
    {"pragma_database_list",
     {"name", "file"},
     R"({"data":[{"file":"","name":"main"}]})"},
    {"json_each('[1]')", {"value"}, R"({"data":[{"value":1}]})"},
    {"json_tree('[2]')", {"atom"}, R"({"data":[null,{"atom":2}]})"},
};

// The ids of `table` as a connection of its own reads them from the file
// at `path`, joined by ",".
std::string heldIds(const std::string& path, const std::string& table)
{
    database file(path.c_str());
    query q(file, ("select group_concat(id, ',') from (select id from " +
                   table + " order by id)")
                      .c_str());
    const auto* held = (*q.begin()).get<char const*>(0);
    return held ? held : "";
}

class MirrorAgreementTest : public DbhubTest
{
protected:
    // The ids of `table` as select answers them and as the file holds them.
    std::pair<std::string, std::string> ids(const std::string& table)
    {
        std::string answered;
        const auto answer = nlohmann::json::parse(
            select("permanent", table, {"id"}, "1 order by id"));
        for (const auto& row : answer["data"])
        {
            answered += (answered.empty() ? "" : ",") + row["id"].dump();
        }
        return {answered, heldIds(dbFile(), table)};
    }

    // Runs `step` with what other processes do beside it.
    void run(const Step& step)
    {
        SCOPED_TRACE(step.sql);
        std::optional<database> other;
        if (step.other != nullptr)
        {
            other.emplace(dbFile().c_str());
            ASSERT_EQ(other->execute(step.other), SQLITE_OK);
        }
        std::optional<testbench::SqliteHolder> peer;
        if (step.peerCommits != nullptr)
        {
            // Its commits wait for a reader, as another user's do.
            peer.emplace(dbFile());
            ASSERT_EQ(peer->run("PRAGMA busy_timeout=60000"), SQLITE_OK);
            ASSERT_EQ(
                peer->runEvery(std::chrono::milliseconds(20), step.peerCommits),
                SQLITE_OK);
        }
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(execSql("permanent", step.sql), step.answer);
        if (peer)
        {
            // Told, not judged: the time depends on the machine.
            std::printf(
                "answered in %lld ms while another process commits "
                "every 20 ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - sent)
                        .count()));
            EXPECT_EQ(peer->stopRunning(), SQLITE_OK);
        }
        for (const auto& read : step.reads)
        {
            EXPECT_EQ(select("permanent", read.table, read.columns, ""),
                      read.answer)
                << read.table;
        }
    }
};

TEST_F(MirrorAgreementTest, SelectAnswersWhatTheFileHoldsAfterEachCase)
{
    const std::vector<AgreementCase> cases = {
        {"foreign keys switched on cascade on both",
         {{"PRAGMA foreign_keys=ON"},
          {"insert into parent values (1, 'p')"},
          {"insert into child values (10, 1, 'c')"},
          {"delete from parent where id = 1"}},
         "",
         ""},
        {"foreign keys switched inside a transaction stay off on both",
         {{"BEGIN"},
          {"pragma foreign_keys = 1"},
          {"COMMIT"},
          {"insert into parent values (1, 'p')"},
          {"insert into child values (10, 1, 'c')"},
          {"delete from parent where id = 1"}},
         "",
         "10"},
        {"a BEGIN IMMEDIATE the file refuses opens nothing",
         {{"BEGIN IMMEDIATE", SQLITE_BUSY, writer},
          {"insert into parent values (1, 'p')"},
          {"ROLLBACK", SQLITE_ERROR}},
         "1",
         ""},
        {"a BEGIN EXCLUSIVE a reader refuses opens nothing",
         {{"/* x */ begin exclusive transaction", SQLITE_BUSY, reader},
          {"insert into parent values (2, 'p')"},
          {"rollback", SQLITE_ERROR}},
         "2",
         ""},
        {"ends after a semicolon end the transaction",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {";COMMIT"},
          {" ; ;BEGIN"},
          {"insert into parent values (2, 'p')"},
          {"/* x */;\n-- y\nEND"},
          {";BEGIN"},
          {"insert into parent values (3, 'p')"},
          {";ROLLBACK"}},
         "1,2",
         ""},
        {"INSERT OR ROLLBACK ends the caller's transaction on both",
         {{"insert into parent values (1, 'p')"},
          {"BEGIN"},
          {"insert into parent values (2, 'p')"},
          {"INSERT OR ROLLBACK INTO parent VALUES (1, 'again')",
           SQLITE_CONSTRAINT},
          {"COMMIT", SQLITE_ERROR}},
         "1",
         ""},
        {"a trigger's RAISE(ROLLBACK) ends it on both",
         {{"create trigger no_ten before insert on child when new.id = 10 "
           "begin select raise(rollback, 'no ten'); end"},
          {"SAVEPOINT s1"},
          {"insert into child values (9, NULL, 'c')"},
          {"insert into child values (10, NULL, 'c')", SQLITE_CONSTRAINT},
          {"RELEASE s1", SQLITE_ERROR}},
         "",
         ""},
        // An end the file refuses (another process reads it) leaves the
        // transaction open on both: what follows acts on it as it would on
        // one connection.
        {"after a refused COMMIT, INSERT OR ROLLBACK in a savepoint ends it",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {"COMMIT", SQLITE_BUSY, reader},
          {"SAVEPOINT s"},
          {"INSERT OR ROLLBACK INTO parent VALUES (1, 'again')",
           SQLITE_CONSTRAINT}},
         "",
         ""},
        {"after a refused COMMIT, a refused BEGIN and INSERT OR ROLLBACK",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {"COMMIT", SQLITE_BUSY, reader},
          {"BEGIN", SQLITE_ERROR},
          {"INSERT OR ROLLBACK INTO parent VALUES (1, 'again')",
           SQLITE_CONSTRAINT}},
         "",
         ""},
        {"after a refused RELEASE, a trigger's RAISE(ROLLBACK) ends it",
         {{"create trigger no_ten before insert on child when new.id = 10 "
           "begin select raise(rollback, 'no ten'); end"},
          {"SAVEPOINT s1"},
          {"insert into child values (9, NULL, 'c')"},
          {"RELEASE s1", SQLITE_BUSY, reader},
          {"SAVEPOINT s2"},
          {"insert into child values (10, NULL, 'c')", SQLITE_CONSTRAINT}},
         "",
         ""},
        {"after a refused COMMIT, a ROLLBACK ends it on both",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {"COMMIT", SQLITE_BUSY, reader},
          {"ROLLBACK"}},
         "",
         ""},
        {"foreign keys switched after a refused COMMIT stay off on both",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {"insert into child values (10, 1, 'c')"},
          {"COMMIT", SQLITE_BUSY, reader},
          {"PRAGMA foreign_keys=ON"},
          {"COMMIT"},
          {"delete from parent where id = 1"},
          {"insert into note values (5, 99)"},
          {"insert into parent values (2, 'p')"},
          {"ROLLBACK", SQLITE_ERROR}},
         "2",
         "10",
         "5"},
        // A value that differs per connection writes a parent row the file
        // holds and the mirror does not (7 on the mirror, 8 on the file):
        // the end or write the file takes with a deferred key to it is one
        // the mirror cannot follow. The mirror is loaded again from the
        // file, and the file's code is answered.
        {"a COMMIT the mirror cannot follow, parent from the file's name",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"BEGIN"},
          {"insert into child values (1, NULL, 'c')"},
          {"insert into note values (1, 8)"},
          {"COMMIT"},
          {"ROLLBACK", SQLITE_ERROR}},
         "8",
         "1",
         "1"},
        {"a COMMIT the mirror cannot follow, parent from the last rowid",
         {{"PRAGMA foreign_keys=ON"},
          {"insert into parent values (2, 'p')"},
          // Runs on the mirror alone: its row is answered, the insert
          // undone, and the mirror's last rowid is 9, the file's 2.
          {"insert into child values (9, NULL, 'c') returning id", SQLITE_ROW},
          {"insert into parent values (last_insert_rowid() + 10, 'l')"},
          {"BEGIN"},
          {"insert into child values (1, NULL, 'c')"},
          {"insert into note values (1, 12)"},
          {"COMMIT"},
          {"ROLLBACK", SQLITE_ERROR}},
         "2,12",
         "1",
         "1"},
        {"a RELEASE the mirror cannot follow",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"SAVEPOINT a"},
          {"insert into child values (1, NULL, 'c')"},
          {"insert into note values (1, 8)"},
          {"RELEASE a"},
          {"ROLLBACK", SQLITE_ERROR}},
         "8",
         "1",
         "1"},
        {"a write the mirror cannot follow",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"insert into note values (2, 8)"},
          {"ROLLBACK", SQLITE_ERROR}},
         "8",
         "",
         "2"},
        // A statement that answers a row the file alone holds (8) changes
        // neither; then the mirror follows the file by a write it cannot
        // follow, which the file takes only while it holds row 8.
        {"UPDATE ... RETURNING a row the file alone holds changes neither",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"update parent set id = 9 where id = 8 returning id", SQLITE_ROW},
          {"insert into note values (1, 8)"}},
         "8",
         "",
         "1"},
        {"DELETE ... RETURNING a row the file alone holds changes neither",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"delete from parent where id = 8 returning id", SQLITE_ROW},
          {"insert into note values (1, 8)"}},
         "8",
         "",
         "1"},
        {"INSERT OR IGNORE ... RETURNING a row the mirror alone holds",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"insert or ignore into parent values (7, 'i') returning id",
           SQLITE_ROW},
          {"insert into note values (1, 8)"}},
         "8",
         "",
         "1"},
        // The mirror's own savepoint around "SELECT 1 WHERE 0" ends a
        // transaction the file's statement alone never opens.
        {"defer_foreign_keys stays on after a statement that reads no table",
         {{"PRAGMA foreign_keys=ON"},
          {"PRAGMA defer_foreign_keys=ON"},
          {"SELECT 1 WHERE 0"},
          {"BEGIN"},
          {"insert into child values (1, 99, 'c')"},
          {"insert into parent values (99, 'p')"},
          {"COMMIT"}},
         "99",
         "1"},
        // The file's page size changes; the mirror, loaded again, follows.
        // The cases after these run on a file of another page size than
        // SQLite's default.
        {"a load after the caller changed the file's page size",
         {{"PRAGMA page_size=8192"},
          {"VACUUM"},
          {"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"insert into note values (1, 8)"}},
         "8",
         "",
         "1"},
        {"a load after another process changed the file's page size",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent},
          {"insert into note values (1, 8)", 0,
           "PRAGMA page_size=16384; VACUUM"}},
         "8",
         "",
         "1"},
        // A load replaces the mirror's database and keeps what the caller
        // gave its connection; a table-valued function read before it
        // reads as well after it.
        {"what the caller set and table-valued functions, through a load",
         {{"PRAGMA cache_size=123"},
          // Answers the count: run on the mirror alone.
          {"PRAGMA max_page_count=5000", SQLITE_ROW},
          {"PRAGMA recursive_triggers=ON"},
          {"PRAGMA case_sensitive_like=ON"},
          {.sql = "PRAGMA foreign_keys=ON", .reads = callersReads},
          {fileOnlyParent},
          {.sql = "insert into note values (1, 8)", .reads = callersReads}},
         "8",
         "",
         "1"},
        // The file keeps its size for the cases after it.
        {"a load while another process commits every 20 ms to 200 MB",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent, 0, grow200Mb},
          {"insert into note values (1, 8)", 0, nullptr, peerRow}},
         "8",
         "",
         "1"},
        // Last: the file stays in WAL mode. Another process switches it
        // before a load; the restart after the case loads it at start.
        {"a load and a start after another process switched the file to WAL",
         {{"PRAGMA foreign_keys=ON"},
          {fileOnlyParent, 0, "VACUUM; PRAGMA journal_mode=WAL"},
          {"insert into note values (1, 8)"}},
         "8",
         "",
         "1"},
    };
    const std::string backup = root.at("/var/lib/tmpPermDb.db");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t logged = log().size();
        ASSERT_EQ(execSql("permanent", parentTable), 0);
        ASSERT_EQ(execSql("permanent", childTable), 0);
        ASSERT_EQ(execSql("permanent", noteTable), 0);
        for (const auto& step : c.steps)
        {
            run(step);
        }
        const std::vector<std::pair<const char*, const char*>> expected = {
            {"parent", c.parentIds},
            {"child", c.childIds},
            {"note", c.noteIds},
        };
        for (const auto& [table, held] : expected)
        {
            const auto [answered, inFile] = ids(table);
            EXPECT_EQ(answered, inFile) << table;
            EXPECT_EQ(inFile, held) << table;
        }
        // Every load of the mirror took.
        EXPECT_THAT(log().substr(logged), Not(HasSubstr("into memory failed")));
        // The mirror's copy holds what the file holds.
        EXPECT_EQ(call("persistenceMemDb", std::string("permanent")), 0);
        for (const auto& [table, held] : expected)
        {
            EXPECT_EQ(heldIds(backup, table), held) << "backup: " << table;
        }

        // Nothing was left open: another process writes the file at once.
        {
            database other(dbFile().c_str());
            EXPECT_EQ(other.execute("create table probe(x); drop table probe"),
                      SQLITE_OK);
        }
        // A restart, which loads the mirror from the file, changes nothing.
        ASSERT_TRUE(restart());
        for (const auto& [table, held] : expected)
        {
            EXPECT_EQ(ids(table).first, held) << "after a restart: " << table;
        }
        for (const char* table : {"note", "child", "parent", "filler", "peer"})
        {
            ASSERT_EQ(execSql("permanent",
                              std::string("drop table if exists ") + table),
                      0);
        }
        ASSERT_EQ(execSql("permanent", "PRAGMA foreign_keys=OFF"), 0);
    }
}

// A load of the mirror replaces its database and nothing else of its
// connection: what the caller gave it, and the guards of every connection.
TEST_F(MirrorAgreementTest, ALoadKeepsTheMirrorsConnection)
{
    ASSERT_EQ(execSql("permanent", parentTable), 0);
    ASSERT_EQ(execSql("permanent", noteTable), 0);
    ASSERT_EQ(execSql("permanent", "create temp table scratch(x)"), 0);
    ASSERT_EQ(execSql("permanent", "insert into scratch values ('kept')"), 0);
    ASSERT_EQ(execSql("permanent", "PRAGMA foreign_keys=ON"), 0);
    ASSERT_EQ(execSql("permanent", fileOnlyParent), 0);
    // Kept prepared, and asked again after the load.
    EXPECT_EQ(ids("parent").first, "7");

    ASSERT_EQ(execSql("permanent", "insert into note values (1, 8)"), 0);
    EXPECT_THAT(log(), Not(HasSubstr("into memory failed")));
    EXPECT_EQ(ids("parent"), (std::pair<std::string, std::string>("8", "8")));
    EXPECT_EQ(select("permanent", "scratch", {"x"}, ""),
              R"({"data":[{"x":"kept"}]})");
    EXPECT_EQ(select("permanent", "pragma_foreign_keys", {"foreign_keys"}, ""),
              R"({"data":[{"foreign_keys":1}]})");

    // No other file, no pointer, no write to the schema table.
    const std::string elsewhere = root.at("/var/lib/elsewhere.db");
    EXPECT_EQ(execSql("permanent", "ATTACH '" + elsewhere + "' AS e"),
              SQLITE_ERROR);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(errorOf([&] {
                  select("permanent", "parent", {"fts3_tokenizer('simple')"},
                         "");
              }),
              invalidArgs);
    EXPECT_EQ(execSql("permanent", "PRAGMA writable_schema=ON"), 0);
    EXPECT_EQ(errorOf([&] {
                  execSql("permanent",
                          "delete from sqlite_master where name = 'note'");
              }),
              invalidArgs);
    // A plain VACUUM still runs on both.
    EXPECT_EQ(execSql("permanent", "VACUUM"), 0);
    EXPECT_EQ(ids("note"), (std::pair<std::string, std::string>("1", "1")));
}

// The differential run: the service's logic in this process on a real file,
// fed random sequences of statements, while another process takes and
// lets go of the file's locks at random steps.

// The rows of a select answer, joined by ";", each as its members
// "name=value" joined by "|".
std::string answerRows(const std::string& reply)
{
    std::string out;
    const auto answer = nlohmann::json::parse(reply);
    for (const auto& row : answer["data"])
    {
        std::string line;
        for (const auto& [name, value] : row.items())
        {
            line += (line.empty() ? "" : "|") + name + "=" + value.dump();
        }
        out += (out.empty() ? "" : ";") + line;
    }
    return out;
}

// The same of `columns` of `table`, ordered by id, as a connection of its
// own reads them from the file.
std::string fileRows(const std::string& path, const std::string& table,
                     const Strings& columns)
{
    database db(path.c_str(), SQLITE_OPEN_READONLY);
    std::string sql = "select ";
    for (size_t i = 0; i < columns.size(); ++i)
    {
        sql += (i == 0 ? "" : ", ") + columns[i];
    }
    sql += " from " + table + " order by id";
    query q(db, sql.c_str());
    std::string out;
    for (auto row : q)
    {
        std::string line;
        // The answer's members come in name order.
        std::map<std::string, std::string> values;
        for (int i = 0; i < q.column_count(); ++i)
        {
            if (row.column_type(i) == SQLITE_INTEGER)
            {
                values[columns[i]] = std::to_string(row.get<long long>(i));
            }
            else if (row.column_type(i) == SQLITE_TEXT)
            {
                values[columns[i]] =
                    nlohmann::json(row.get<std::string>(i)).dump();
            }
        }
        for (const auto& [name, value] : values)
        {
            line += (line.empty() ? "" : "|") + name + "=" + value;
        }
        out += (out.empty() ? "" : ";") + line;
    }
    return out;
}

// Rows written with values that differ per connection go here: the file
// may hold ids the mirror does not, and the other way round, until the
// mirror is loaded again from the file. It is not compared.
constexpr const char* originTable = "create table origin(id INTEGER PRIMARY "
                                    "KEY)";
// Its deferred key to `origin` may pass on the file and fail on the
// mirror: a write or an end the mirror cannot follow.
constexpr const char* markTable =
    "create table mark(id INTEGER PRIMARY KEY, origin INTEGER REFERENCES "
    "origin(id) DEFERRABLE INITIALLY DEFERRED)";

// The tables compared, with their columns.
const std::vector<std::pair<std::string, Strings>> tables = {
    {"parent", {"id", "v"}},
    {"child", {"id", "parent", "v"}},
    {"note", {"id", "parent"}},
    {"mark", {"id", "origin"}},
};

bool inTransaction(database& db)
{
    return sqlite3_get_autocommit(db.native_handle()) == 0;
}

int foreignKeys(database& db)
{
    query q(db, "PRAGMA foreign_keys");
    return (*q.begin()).get<int>(0);
}

// What a statement does to the caller's transaction.
enum class Kind
{
    write,
    orRollback, // a write that rolls the transaction back when it fails
                // (INSERT OR ROLLBACK, a trigger's RAISE(ROLLBACK))
    begin,
    end, // COMMIT or END
    rollback,
    savepoint,
    release,
    rollbackTo,
};

struct Op
{
    Kind kind;
    std::string shown;
    std::function<int32_t(DbOperate&)> send;
    std::string savepoint = {}; // of SAVEPOINT, RELEASE and ROLLBACK TO
};

// The caller's transaction as the answers it got tell it, as SQLite runs
// these statements on one connection.
class CallerTransaction
{
public:
    bool open() const
    {
        return begun_ || !savepoints_.empty();
    }

    void answered(const Op& op, int32_t rc)
    {
        if (rc != SQLITE_OK)
        {
            if (op.kind == Kind::orRollback && rc == SQLITE_CONSTRAINT)
            {
                close();
            }
            return;
        }
        const auto named =
            std::find(savepoints_.rbegin(), savepoints_.rend(), op.savepoint);
        switch (op.kind)
        {
            case Kind::begin:
                begun_ = true;
                break;
            case Kind::end:
            case Kind::rollback:
                close();
                break;
            case Kind::savepoint:
                savepoints_.push_back(op.savepoint);
                break;
            case Kind::release:
                savepoints_.erase(std::prev(named.base()), savepoints_.end());
                break;
            case Kind::rollbackTo:
                savepoints_.erase(named.base(), savepoints_.end());
                break;
            default:
                break;
        }
    }

private:
    void close()
    {
        begun_ = false;
        savepoints_.clear();
    }

    bool begun_ = false;
    std::vector<std::string> savepoints_;
};

// A child row of this text is refused by a trigger's RAISE(ROLLBACK).
constexpr const char* refusedChild = "x";
const std::string refusingTrigger =
    std::string("create trigger no_x before insert on child when new.v = '") +
    refusedChild + "' begin select raise(rollback, 'no x'); end";

// A caller that sends random statements of every kind, in the spellings
// SQLite takes.
class RandomCaller
{
public:
    explicit RandomCaller(uint32_t seed) : random_(seed)
    {}

    int below(int n)
    {
        return std::uniform_int_distribution<int>(0, n - 1)(random_);
    }

    std::string oneOf(const std::vector<std::string>& items)
    {
        return items[below(static_cast<int>(items.size()))];
    }

    // Blanks, comments and ";" the first word may stand behind.
    std::string lead()
    {
        return oneOf({"", "", "", " ", "\n\t", "/* c */ ", "-- c\n", ";",
                      " ; ;", "/**/;\n"});
    }

    Op execSql(Kind kind, const std::string& sql,
               const std::string& savepoint = {})
    {
        return {kind, sql,
                [sql](DbOperate& o) { return o.execSql("permanent", sql); },
                savepoint};
    }

    Op next(int step)
    {
        const std::string n = std::to_string(step);
        const std::string id = std::to_string(1 + below(3));
        const std::string savepoint = "s" + std::to_string(1 + below(2));
        switch (below(32))
        {
            case 0:
            case 1:
                return {Kind::write, "insert parent " + id,
                        [id, n](DbOperate& o) {
                            return o.insert(
                                "permanent", "parent",
                                {{"id", std::stoi(id)}, {"v", "p" + n}});
                        }};
            case 2:
            case 3:
                return execSql(Kind::write, lead() +
                                                "insert into child values (" +
                                                std::to_string(1 + below(4)) +
                                                ", " + id + ", 'c" + n + "')");
            case 4:
                return execSql(Kind::orRollback,
                               lead() +
                                   "INSERT OR ROLLBACK INTO parent "
                                   "VALUES (" +
                                   id + ", 'r" + n + "')");
            case 5:
            case 6:
                return {Kind::write, "delete parent " + id, [id](DbOperate& o) {
                            return o.remove("permanent", "parent",
                                            "id = " + id);
                        }};
            case 7:
                return {Kind::write, "update child " + id,
                        [id, n](DbOperate& o) {
                            return o.update("permanent", "child", "id = " + id,
                                            {{"v", "u" + n}});
                        }};
            case 8:
                return execSql(Kind::write,
                               lead() + "delete from child where id = " + id);
            case 9:
                return execSql(Kind::write,
                               lead() + oneOf({"PRAGMA foreign_keys=ON",
                                               "pragma foreign_keys = off",
                                               "PRAGMA foreign_keys=1",
                                               "Pragma foreign_keys = 0"}));
            case 10:
            case 11:
                return execSql(Kind::begin,
                               lead() + oneOf({"BEGIN", "begin deferred",
                                               "BEGIN IMMEDIATE",
                                               "begin exclusive transaction"}));
            case 12:
                return execSql(Kind::end,
                               lead() + oneOf({"COMMIT", "commit transaction",
                                               "END", "end"}));
            case 13:
                return execSql(Kind::rollback,
                               lead() +
                                   oneOf({"ROLLBACK", "rollback transaction"}));
            case 14:
                return execSql(Kind::savepoint,
                               lead() + "SAVEPOINT " + savepoint, savepoint);
            case 15:
                return execSql(Kind::release,
                               lead() +
                                   oneOf({"RELEASE ", "release savepoint "}) +
                                   savepoint,
                               savepoint);
            case 16:
                return execSql(
                    Kind::rollbackTo,
                    lead() +
                        oneOf({"ROLLBACK TO ", "rollback transaction to "
                                               "savepoint "}) +
                        savepoint,
                    savepoint);
            case 17:
                return execSql(Kind::write, lead() + "VACUUM");
            case 18:
                return execSql(Kind::orRollback,
                               lead() + "insert into child values (" +
                                   std::to_string(1 + below(4)) + ", " + id +
                                   ", '" + refusedChild + "')");
            case 19:
                return execSql(Kind::write,
                               lead() + "insert into note values (" + id +
                                   ", " + std::to_string(1 + below(4)) + ")");
            case 20:
                return execSql(Kind::write,
                               lead() + "delete from note where id = " + id);
            case 21:
            case 22:
                return execSql(Kind::write,
                               lead() + "insert into mark values (" + id +
                                   ", " + std::to_string(1 + below(2)) + ")");
            case 23:
                return execSql(Kind::write,
                               lead() + "delete from mark where id = " + id);
            // Values that differ per connection: the file's name (1 on the
            // mirror, 2 on the file), and the last rowid and the count of
            // changes after a statement one of the two ran alone.
            case 24:
            case 25:
                return execSql(Kind::write,
                               lead() + "insert or ignore into origin select "
                                        "(file like '/%') + 1 from "
                                        "pragma_database_list where name = "
                                        "'main'");
            case 26:
                return execSql(Kind::write,
                               lead() +
                                   "insert or ignore into origin values (" +
                                   oneOf({"last_insert_rowid()", "changes()"}) +
                                   " % 2 + 1)");
            case 27:
                return execSql(Kind::write,
                               lead() +
                                   "insert or ignore into origin values (" +
                                   std::to_string(1 + below(2)) + ")");
            case 28:
                return execSql(Kind::write,
                               lead() + "delete from origin where id = " +
                                   std::to_string(1 + below(2)));
            case 29:
                // Answers its row: run on the mirror alone and undone.
                return execSql(Kind::write,
                               lead() + "insert into child values (" +
                                   std::to_string(1 + below(4)) + ", " + id +
                                   ", 'c" + n + "') returning id");
            default:
                return execSql(Kind::write, lead() +
                                                "update parent set v = 'w" + n +
                                                "' where id = " + id);
        }
    }

private:
    std::mt19937 random_;
};

// dbhubd's databases and methods, opened on the file as at a start.
struct Service
{
    // The service waits 3 s for a held file; by default a refusal comes at
    // once here. What the service does with it is the same.
    explicit Service(
        std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5))
    {
        testbench::StdoutCapture quiet;
        dbs.createHardwareTables();
        dbs.loadMirror(untilFree);
        dbs.setBusyTimeout(busyTimeout);
        // Nor does it see the file's syncs to the disk, which cost this
        // test most of its time on a busy machine.
        dbs.file.execute("PRAGMA synchronous=OFF");
    }

    Databases dbs;
    DbOperate operate{dbs};

    // The rows of `table` as select on "permanent" answers them.
    std::string answered(const std::string& table, const Strings& columns)
    {
        testbench::StdoutCapture quiet;
        return answerRows(
            operate.select("permanent", table, columns, "1 order by id")
                .c_str());
    }
};

// What a caller does after an end (COMMIT, END, RELEASE) the file refused
// because another process read it.
enum class AfterRefusedEnd
{
    resends, // sends it again until the file takes it
    goesOn,  // sends what comes next: a ROLLBACK, savepoints, PRAGMAs,
             // failing writes, and ends it later, if at all
};

class MirrorDifferentialTest : public ::testing::Test
{
protected:
    std::string dbFile() const
    {
        return root.at("/var/lib/datacenter.db");
    }

    // Runs one sequence; false once a check failed.
    bool runSequence(uint32_t seed, int steps, AfterRefusedEnd after);

    testbench::TempRoot root;
    testbench::SyslogCapture syslog{testbench::Scope::thisProcess};
};

// The other process's locks: a reader keeping a read transaction open, a
// writer, and one that shuts every other process out.
const std::vector<std::string> holds = {
    "BEGIN; SELECT count(*) FROM sqlite_master",
    "BEGIN IMMEDIATE",
    "BEGIN EXCLUSIVE",
};

bool MirrorDifferentialTest::runSequence(uint32_t seed, int steps,
                                         AfterRefusedEnd after)
{
    std::filesystem::remove(dbFile());
    std::filesystem::remove(dbFile() + "-journal");
    Service service;
    testbench::SqliteHolder other(dbFile());
    RandomCaller caller(seed);
    CallerTransaction transaction;
    std::ostringstream history;
    const std::string* held = nullptr;
    std::optional<Op> refusedEnd; // sent again until the file takes it

    auto send = [&](const Op& op) {
        // A statement that does not prepare (the bus answers InvalidArgs)
        // changes nothing for the caller: -1 here.
        int32_t rc = -1;
        std::string thrown;
        {
            testbench::StdoutCapture quiet;
            try
            {
                rc = op.send(service.operate);
            }
            catch (const mx::sqlite3pp::database_error& e)
            {
                thrown = std::string(" (") + e.what() + ")";
            }
        }
        history << "  " << op.shown << " -> " << rc << thrown << "\n";
        transaction.answered(op, rc);
        const bool ends = op.kind == Kind::end || op.kind == Kind::release;
        if (ends && rc == SQLITE_BUSY && after == AfterRefusedEnd::resends)
        {
            refusedEnd = op;
        }
        else if (refusedEnd && rc == SQLITE_OK && ends)
        {
            refusedEnd.reset();
        }
    };
    auto letGo = [&] {
        other.run("ROLLBACK");
        history << "  other process lets go\n";
        held = nullptr;
    };
    auto expectAgreement = [&] {
        if (transaction.open())
        {
            return;
        }
        auto& dbs = service.dbs;
        EXPECT_FALSE(inTransaction(dbs.mirror));
        EXPECT_FALSE(inTransaction(dbs.file));
        EXPECT_EQ(foreignKeys(dbs.mirror), foreignKeys(dbs.file));
        if (held == &holds[2])
        {
            return; // no other process reads the file now
        }
        for (const auto& [table, columns] : tables)
        {
            EXPECT_EQ(service.answered(table, columns),
                      fileRows(dbFile(), table, columns))
                << table;
        }
    };

    send(caller.execSql(Kind::write, parentTable));
    send(caller.execSql(Kind::write, childTable));
    send(caller.execSql(Kind::write, noteTable));
    send(caller.execSql(Kind::write, originTable));
    send(caller.execSql(Kind::write, markTable));
    send(caller.execSql(Kind::write, refusingTrigger));
    // Deferred keys are checked only with foreign keys on: half of the
    // sequences start so.
    if (caller.below(2) == 0)
    {
        send(caller.execSql(Kind::write, "PRAGMA foreign_keys=ON"));
    }
    for (int step = 0; step < steps && !HasFailure(); ++step)
    {
        if (caller.below(8) == 0)
        {
            if (held != nullptr)
            {
                letGo();
            }
            else
            {
                const auto& hold = holds[caller.below(3)];
                const int rc = other.run(hold);
                history << "  other process: " << hold << " -> " << rc << "\n";
                held = &hold;
                if (rc != SQLITE_OK)
                {
                    letGo();
                }
            }
        }
        else
        {
            send(refusedEnd ? *refusedEnd : caller.next(step));
        }
        expectAgreement();
    }
    if (held != nullptr)
    {
        letGo();
    }
    if (refusedEnd)
    {
        send(*refusedEnd);
    }
    if (transaction.open())
    {
        send(caller.execSql(Kind::rollback, "ROLLBACK"));
    }
    EXPECT_FALSE(transaction.open());
    expectAgreement();
    // A restart answers what the service answered before it.
    {
        Service restarted;
        for (const auto& [table, columns] : tables)
        {
            EXPECT_EQ(restarted.answered(table, columns),
                      service.answered(table, columns))
                << "after a restart: " << table;
        }
    }
    if (HasFailure())
    {
        ADD_FAILURE() << "seed " << seed << ":\n" << history.str();
        return false;
    }
    return true;
}

TEST_F(MirrorDifferentialTest, SelectAnswersWhatTheFileHoldsOutsideTransactions)
{
    // Fixed, so a failure comes again; each sequence runs from its own.
    constexpr uint32_t firstSeed = 20261215;
    constexpr int sequences = 300;
    constexpr int steps = 24;
    for (const auto after : {AfterRefusedEnd::resends, AfterRefusedEnd::goesOn})
    {
        SCOPED_TRACE(after == AfterRefusedEnd::resends
                         ? "a caller that resends a refused end"
                         : "a caller that goes on after a refused end");
        for (uint32_t seed = firstSeed; seed < firstSeed + sequences; ++seed)
        {
            if (!runSequence(seed, steps, after))
            {
                break;
            }
        }
    }
}

// What this process's connections asked SQLite to sleep, in all: the waits
// for other processes' locks (SQLite's busy handler and the service's own
// pauses sleep through the default VFS, which this one stands in for).
class Sleeps
{
public:
    // Counts from now on; connections opened after it count.
    Sleeps()
    {
        static const bool registered = [] {
            real() = sqlite3_vfs_find(nullptr);
            static sqlite3_vfs counting = *real();
            counting.zName = "dbhub-counting-sleeps";
            counting.xSleep = [](sqlite3_vfs*, int microseconds) {
                asked() += microseconds;
                return real()->xSleep(real(), microseconds);
            };
            return sqlite3_vfs_register(&counting, 1) == SQLITE_OK;
        }();
        EXPECT_TRUE(registered);
        start_ = asked();
    }

    std::chrono::microseconds since() const
    {
        return std::chrono::microseconds(asked() - start_);
    }

private:
    static sqlite3_vfs*& real()
    {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static long long& asked()
    {
        static long long microseconds = 0;
        return microseconds;
    }

    long long start_ = 0;
};

class MirrorLoadTest : public ::testing::Test
{
protected:
    std::string dbFile() const
    {
        return root.at("/var/lib/datacenter.db");
    }

    int32_t execSql(Service& service, const std::string& sql)
    {
        testbench::StdoutCapture quiet;
        return service.operate.execSql("permanent", sql);
    }

    testbench::TempRoot root;
    testbench::SyslogCapture syslog{testbench::Scope::thisProcess};
};

TEST_F(MirrorLoadTest, AStatementAndTheLoadAfterItWaitOneLimitInAll)
{
    Sleeps sleeps;
    // A file of 8 MB, which the mirror holds from the start.
    {
        std::filesystem::create_directories(root.at("/var/lib"));
        database file(dbFile().c_str());
        ASSERT_EQ(file.execute("create table filler(b); insert into filler "
                               "select zeroblob(1048576) from (with recursive "
                               "n(i) as (select 1 union all select i + 1 from "
                               "n where i < 8) select i from n)"),
                  SQLITE_OK);
    }
    Service service{std::chrono::milliseconds(busyTimeoutMs)};
    ASSERT_EQ(execSql(service, parentTable), 0);
    ASSERT_EQ(execSql(service, noteTable), 0);
    ASSERT_EQ(execSql(service, "PRAGMA foreign_keys=ON"), 0);
    ASSERT_EQ(execSql(service, fileOnlyParent), 0);

    // A write the mirror cannot follow, and a load due after it that finds
    // no memory for the file's image: the load stays due.
    sqlite3_hard_heap_limit64(sqlite3_memory_used() + 4 * 1024 * 1024);
    const int32_t due = execSql(service, "insert into note values (1, 8)");
    sqlite3_hard_heap_limit64(0);
    ASSERT_EQ(due, 0);
    ASSERT_THAT(syslog.text(), HasSubstr("into memory failed"));

    // The next statement meets another process's lock: it waits the
    // statement's limit, and the load after it no longer than what is
    // left of it.
    testbench::SqliteHolder other(dbFile());
    ASSERT_EQ(other.run("BEGIN EXCLUSIVE"), SQLITE_OK);
    const auto before = sleeps.since();
    EXPECT_EQ(execSql(service, "insert into parent values (3, 'p')"),
              SQLITE_BUSY);
    const auto waited = sleeps.since() - before;
    EXPECT_GT(waited, std::chrono::microseconds::zero());
    EXPECT_LE(waited, std::chrono::milliseconds(busyTimeoutMs));
    EXPECT_EQ(testbench::occurrences(syslog.text(), "into memory failed"), 2)
        << syslog.text();

    // Once it lets go, the next statement loads the mirror.
    ASSERT_EQ(other.run("ROLLBACK"), SQLITE_OK);
    EXPECT_EQ(execSql(service, "insert into parent values (3, 'p')"), 0);
    for (const auto& [table, columns] :
         std::vector<std::pair<std::string, Strings>>{
             {"parent", {"id", "v"}}, {"note", {"id", "parent"}}})
    {
        EXPECT_EQ(service.answered(table, columns),
                  fileRows(dbFile(), table, columns))
            << table;
    }
}

// One read of the file at a path fails as a failing disk's does (EIO): the
// first SQLite makes at or beyond an offset while this lives. It stands in
// for the system call through which SQLite's default VFS reads (pread64);
// happened() tells whether the read came.
class FailingRead
{
public:
    FailingRead(const std::string& path, off_t from)
    {
        struct stat st
        {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        inode() = st.st_ino;
        offset() = from;
        happened() = false;
        vfs()->xSetSystemCall(vfs(), "pread64", failOnce());
    }
    ~FailingRead()
    {
        vfs()->xSetSystemCall(vfs(), "pread64", nullptr);
    }
    FailingRead(const FailingRead&) = delete;
    FailingRead& operator=(const FailingRead&) = delete;

    static bool& happened()
    {
        static bool came = false;
        return came;
    }

private:
    using Pread = ssize_t (*)(int, void*, size_t, off_t);

    static sqlite3_vfs* vfs()
    {
        return sqlite3_vfs_find("unix");
    }
    static ino_t& inode()
    {
        static ino_t file = 0;
        return file;
    }
    static off_t& offset()
    {
        static off_t at = 0;
        return at;
    }
    static sqlite3_syscall_ptr failOnce()
    {
        static const Pread real =
            reinterpret_cast<Pread>(vfs()->xGetSystemCall(vfs(), "pread64"));
        static Pread fail = [](int fd, void* buffer, size_t size, off_t at) {
            struct stat st
            {};
            if (!happened() && at >= offset() && fstat(fd, &st) == 0 &&
                st.st_ino == inode())
            {
                happened() = true;
                errno = EIO;
                return ssize_t{-1};
            }
            return real(fd, buffer, size, at);
        };
        return reinterpret_cast<sqlite3_syscall_ptr>(fail);
    }
};

// A load that could not read every page of the file fails as a load: the
// mirror answers what it held, the failure is logged and the load is due
// again; a page of zeros never reaches a select.
TEST_F(MirrorLoadTest, ALoadWhoseReadOfTheFileFailedIsDueAgain)
{
    // Tables of the case first, then 40 rows of 5.6 KB text, which take
    // the second half of the file.
    {
        std::filesystem::create_directories(root.at("/var/lib"));
        database file(dbFile().c_str());
        ASSERT_EQ(file.execute(parentTable), SQLITE_OK);
        ASSERT_EQ(file.execute(noteTable), SQLITE_OK);
        ASSERT_EQ(file.execute("create table big(id INTEGER PRIMARY KEY, b "
                               "TEXT); insert into big select i, "
                               "printf('%.5600c', char(64 + i % 26)) from "
                               "(with recursive n(i) as (select 1 union all "
                               "select i + 1 from n where i < 40) select i "
                               "from n)"),
                  SQLITE_OK);
    }
    const auto secondHalf =
        static_cast<off_t>(std::filesystem::file_size(dbFile()) / 2);
    const Strings bigColumns = {"id", "b"};
    const std::string bigRows = fileRows(dbFile(), "big", bigColumns);
    const Strings parentColumns = {"id", "v"};

    // A load after a write the mirror cannot follow.
    {
        Service service;
        ASSERT_EQ(execSql(service, "PRAGMA foreign_keys=ON"), 0);
        ASSERT_EQ(execSql(service, fileOnlyParent), 0);
        {
            database other(dbFile().c_str());
            ASSERT_EQ(other.execute("insert into parent values (50, 'other')"),
                      SQLITE_OK);
        }
        {
            FailingRead failing(dbFile(), secondHalf);
            EXPECT_EQ(execSql(service, "insert into note values (1, 8)"), 0);
            ASSERT_TRUE(FailingRead::happened());
        }
        EXPECT_EQ(testbench::occurrences(syslog.text(), "into memory failed"),
                  1);
        EXPECT_EQ(service.answered("parent", parentColumns), "id=7|v=\"f\"");
        EXPECT_EQ(service.answered("big", bigColumns), bigRows);

        // The next statement loads it.
        EXPECT_EQ(execSql(service, "PRAGMA foreign_keys=ON"), 0);
        for (const auto& [table, columns] :
             std::vector<std::pair<std::string, Strings>>{
                 {"parent", parentColumns},
                 {"note", {"id", "parent"}},
                 {"big", bigColumns}})
        {
            EXPECT_EQ(service.answered(table, columns),
                      fileRows(dbFile(), table, columns))
                << table;
        }
    }

    // The load at start.
    FailingRead failing(dbFile(), secondHalf);
    Service service;
    ASSERT_TRUE(FailingRead::happened());
    EXPECT_EQ(testbench::occurrences(syslog.text(), "into memory failed"), 2);
    std::string answered;
    try
    {
        answered = service.answered("big", bigColumns);
    }
    catch (const mx::sqlite3pp::database_error& e)
    {
        answered = e.what(); // the mirror holds nothing yet
    }
    EXPECT_THAT(answered, Not(HasSubstr("\\u0000")));
    EXPECT_EQ(execSql(service, "PRAGMA foreign_keys=ON"), 0);
    EXPECT_EQ(service.answered("big", bigColumns), bigRows);
}

} // namespace
} // namespace dbhub::test
