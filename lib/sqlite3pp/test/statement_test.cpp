// Statements and commands: result codes, binding and multi-statement texts.
#include "sqlite3pp/sqlite3pp.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using mx::sqlite3pp::command;
using mx::sqlite3pp::database;
using mx::sqlite3pp::database_error;
using mx::sqlite3pp::query;

// Fixture with two in-memory tables: t, keyed by an integer primary key, and u, with no key, so
// duplicate rows are allowed.
class StatementTest : public ::testing::Test
{
protected:
    StatementTest()
    {
        EXPECT_EQ(db.execute("create table t(k integer primary key, v);"
                             "create table u(k, v)"),
                  SQLITE_OK);
    }

    // Every row of `sql` with its columns joined by "|", rows by ";".
    std::string dump(const char* sql)
    {
        // Columns are read as text, so numbers appear in their text form.
        std::string out;
        query q(db, sql);
        for (auto row : q)
        {
            for (int i = 0; i < row.data_count(); ++i)
            {
                // A NULL column reads as nullptr and is written as "NULL".
                auto* text = row.get<char const*>(i);
                out += (i ? "|" : "") + std::string(text ? text : "NULL");
            }
            out += ";";
        }
        return out;
    }

    database db{":memory:"};
};

struct ExecuteCase
{
    const char* sql;
    int code;
};

TEST_F(StatementTest, ExecuteReturnsTheStepCodeWithDoneAsZero)
{
    ASSERT_EQ(db.execute("insert into t values (1, 'a')"), SQLITE_OK);
    // execute steps once. A select that has a row returns SQLITE_ROW; one with no row reaches
    // done, reported as SQLITE_OK. Key 1 already exists, so the duplicate gives SQLITE_CONSTRAINT.
    // The empty text is expected to give SQLITE_MISUSE.
    const std::vector<ExecuteCase> cases = {
        {"insert into t values (2, 'b')", SQLITE_OK},
        {"update t set v = 'c' where k = 2", SQLITE_OK},
        {"select v from t", SQLITE_ROW},
        {"select v from t where k = 99", SQLITE_OK},
        {"insert into t values (1, 'dup')", SQLITE_CONSTRAINT},
        {"", SQLITE_MISUSE},
    };
    for (const auto& c : cases)
    {
        // Each case prepares its own command, so one failing statement cannot affect the next.
        command cmd(db, c.sql);
        EXPECT_EQ(cmd.execute(), c.code) << c.sql;
    }
}

TEST_F(StatementTest, ConstructorThrowsTheConnectionsMessage)
{
    try
    {
        // The thrown message is the connection's error text from the failed prepare.
        command cmd(db, "insert into nosuch values (1)");
        FAIL() << "prepared a statement on a missing table";
    }
    catch (const database_error& e)
    {
        EXPECT_STREQ(e.what(), "no such table: nosuch");
    }
    EXPECT_THROW(query(db, "selec 1"), database_error);
}

TEST_F(StatementTest, PrepareAndFinishReturnCodes)
{
    // A command built only from the connection holds no statement, and finishing it returns
    // SQLITE_OK.
    command cmd(db);
    EXPECT_EQ(cmd.native_handle(), nullptr);
    EXPECT_EQ(cmd.finish(), SQLITE_OK);
    EXPECT_EQ(cmd.prepare("insert into t values (1, 'a')"), SQLITE_OK);
    EXPECT_EQ(cmd.execute(), SQLITE_OK);
    // prepare on a command that already holds a statement replaces it. Running the same insert
    // again hits key 1 a second time.
    EXPECT_EQ(cmd.prepare("insert into t values (1, 'a')"), SQLITE_OK);
    EXPECT_EQ(cmd.execute(), SQLITE_CONSTRAINT);
    // finalize reports the statement's last error.
    EXPECT_EQ(cmd.finish(), SQLITE_CONSTRAINT);
    // A failed prepare returns SQLITE_ERROR and leaves no statement handle.
    EXPECT_EQ(cmd.prepare("not sql"), SQLITE_ERROR);
    EXPECT_EQ(cmd.native_handle(), nullptr);
}

TEST_F(StatementTest, ResetRunsTheStatementAgainWithNewBindings)
{
    command cmd(db, "insert into u values (?, ?)");
    for (int k = 1; k <= 3; ++k)
    {
        // binder() starts again at parameter 1 on each pass and fills k and a string of k 'x'
        // characters. The reset after execute lets the same statement run once more with the new
        // values.
        cmd.binder() << k << std::string(k, 'x');
        EXPECT_EQ(cmd.execute(), SQLITE_OK);
        EXPECT_EQ(cmd.reset(), SQLITE_OK);
    }
    EXPECT_EQ(dump("select k, v from u"), "1|x;2|xx;3|xxx;");
}

TEST_F(StatementTest, BindsEveryTypeByIndexAndByName)
{
    // The blob has a zero byte in the middle, so its length is passed explicitly rather than found
    // by a terminator.
    const char blob[] = {'\x01', '\0', '\x02'};
    const std::string text = "it's \"quoted\" – ü";
    {
        command cmd(db, "insert into u values (?, ?)");
        // Row k = 1 is inserted first, and the cases use k from 2 on, so each select by k finds
        // only its own row.
        cmd.binder() << 1 << 42;
        ASSERT_EQ(cmd.execute(), SQLITE_OK);
    }
    struct Case
    {
        int k;
        std::function<int(command&)> bind;
        const char* expect; // typeof(v) and quote(v)
    };
    // Each case binds the second parameter to one type and checks typeof and quote of what was
    // stored. For example, 1LL << 40 is 1099511627776 and stays an integer, and quote doubles the
    // single quote in the text.
    const std::vector<Case> cases = {
        {2, [](command& c) { return c.bind(2, 2.5); }, "real|2.5"},
        {3, [](command& c) { return c.bind(2, 1LL << 40); },
         "integer|1099511627776"},
        {4, [&](command& c) { return c.bind(2, text, mx::sqlite3pp::copy); },
         "text|'it''s \"quoted\" – ü'"},
        {5,
         [&](command& c) {
             // nocopy keeps only the pointer, so `text` has to outlive the execute. Here it lives
             // until the end of the test.
             return c.bind(2, text.c_str(), mx::sqlite3pp::nocopy);
         },
         "text|'it''s \"quoted\" – ü'"},
        {6,
         [&](command& c) {
             return c.bind(2, blob, sizeof blob, mx::sqlite3pp::copy);
         },
         "blob|X'010002'"},
        {7, [](command& c) { return c.bind(2); }, "null|NULL"},
        {8, [](command& c) { return c.bind(2, mx::sqlite3pp::ignore); },
         "null|NULL"},
    };
    for (const auto& c : cases)
    {
        command cmd(db, "insert into u values (?, ?)");
        ASSERT_EQ(cmd.bind(1, c.k), SQLITE_OK);
        ASSERT_EQ(c.bind(cmd), SQLITE_OK) << c.k;
        ASSERT_EQ(cmd.execute(), SQLITE_OK) << c.k;
        query q(db, ("select typeof(v), quote(v) from u where k = " +
                     std::to_string(c.k))
                        .c_str());
        auto row = *q.begin();
        EXPECT_EQ(std::string(row.get<char const*>(0)) + "|" +
                      row.get<char const*>(1),
                  c.expect);
    }

    command named(db, "insert into u values (:k, :v)");
    EXPECT_EQ(named.bind(":k", 9), SQLITE_OK);
    EXPECT_EQ(named.bind(":v", "named", mx::sqlite3pp::copy), SQLITE_OK);
    // An unknown name and index 3 both give SQLITE_RANGE. The execute that follows still stores 9
    // and 'named'.
    EXPECT_EQ(named.bind(":missing", 1), SQLITE_RANGE);
    EXPECT_EQ(named.bind(3, 1), SQLITE_RANGE);
    EXPECT_EQ(named.execute(), SQLITE_OK);
    EXPECT_EQ(dump("select v from u where k = 9"), "named;");
}

struct ExecuteAllCase
{
    const char* name;
    const char* sql;
    int code;
    const char* rows; // content of u afterwards
};

TEST_F(StatementTest, ExecuteAllRunsEveryStatementOfTheText)
{
    // Every text runs with ?1 = 1 and ?2 = 'a', and later statements using the same parameters
    // reuse those bindings. When a later statement fails to prepare or to run, the code is
    // returned, but the rows written by earlier statements stay, as "1|a;" shows.
    const std::vector<ExecuteAllCase> cases = {
        {"one statement", "insert into u values (?1, ?2)", SQLITE_OK, "1|a;"},
        {"bindings carried over",
         "insert into u values (?1, ?2); insert into u values (?1, ?2)",
         SQLITE_OK, "1|a;1|a;"},
        {"trailing blanks", "insert into u values (?1, ?2);  \n\t ", SQLITE_OK,
         "1|a;"},
        {"trailing comment", "insert into u values (?1, ?2); -- done\n",
         SQLITE_OK, "1|a;"},
        {"trailing block comment", "insert into u values (?1, ?2); /* x */",
         SQLITE_OK, "1|a;"},
        {"empty statements between",
         "insert into u values (?1, ?2);; ; insert into u values (?1, ?2 || 'b');",
         SQLITE_OK, "1|a;1|ab;"},
        {"different parameters",
         "insert into u values (?1, ?2); insert into u values (?1, 'b')",
         SQLITE_ERROR, "1|a;"},
        {"second fails to prepare",
         "insert into u values (?1, ?2); insert into nosuch values (?1, ?2)",
         SQLITE_ERROR, "1|a;"},
        {"second fails to run",
         "insert into u values (?1, ?2); insert into t values (?1, ?2); "
         "insert into t values (?1, ?2)",
         SQLITE_CONSTRAINT, "1|a;"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both tables are emptied so each case starts with no rows. t matters because the
        // constraint case inserts key 1 into it twice.
        ASSERT_EQ(db.execute("delete from u; delete from t"), SQLITE_OK);
        command cmd(db, c.sql);
        cmd.binder() << 1 << "a";
        EXPECT_EQ(cmd.execute_all(), c.code);
        EXPECT_EQ(dump("select k, v from u"), c.rows);
    }
}

} // namespace
