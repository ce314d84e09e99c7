// Another process holding an SQLite file: its locks shut this process out
// as another user's do, and go when it lets go or ends.
#include "testbench/sqlite_holder.hpp"
#include "testbench/testbench.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace
{

// SQLite's code of `sql` on a connection of this process that waits for
// no lock.
int runHere(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    if (rc == SQLITE_OK)
    {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc;
}

// A lock the holder takes, and what it leaves this process.
struct Hold
{
    const char* sql;
    int read;  // select count(*) from t
    int write; // insert into t values (1)
};

TEST(SqliteHolder, ItsLocksShutThisProcessOutUntilItLetsGo)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/x.db";
    ASSERT_EQ(runHere(path, "create table t(x)"), SQLITE_OK);
    const std::vector<Hold> holds = {
        {"BEGIN; SELECT count(*) FROM t", SQLITE_OK, SQLITE_BUSY},
        {"BEGIN IMMEDIATE", SQLITE_OK, SQLITE_BUSY},
        {"BEGIN EXCLUSIVE", SQLITE_BUSY, SQLITE_BUSY},
    };
    for (const auto& h : holds)
    {
        SCOPED_TRACE(h.sql);
        std::optional<testbench::SqliteHolder> other(path);
        ASSERT_EQ(other->run(h.sql), SQLITE_OK);
        EXPECT_EQ(runHere(path, "select count(*) from t"), h.read);
        EXPECT_EQ(runHere(path, "insert into t values (1)"), h.write);
        ASSERT_EQ(other->run("ROLLBACK"), SQLITE_OK);
        EXPECT_EQ(runHere(path, "insert into t values (1)"), SQLITE_OK);

        // It waits for no lock of this process's, and its end lets go.
        ASSERT_EQ(other->run(h.sql), SQLITE_OK);
        other.reset();
        EXPECT_EQ(runHere(path, "insert into t values (2)"), SQLITE_OK);
    }
}

TEST(SqliteHolder, ItAnswersBusyAtOnceAndRefusesAFileItCannotOpen)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/x.db";
    ASSERT_EQ(runHere(path, "create table t(x)"), SQLITE_OK);
    testbench::SqliteHolder first(path);
    testbench::SqliteHolder second(path);
    ASSERT_EQ(first.run("BEGIN EXCLUSIVE"), SQLITE_OK);
    EXPECT_EQ(second.run("BEGIN IMMEDIATE"), SQLITE_BUSY);
    EXPECT_EQ(second.run("no such statement"), SQLITE_ERROR);

    EXPECT_THROW(testbench::SqliteHolder(dir.path() + "/none/x.db"),
                 std::runtime_error);
}

} // namespace
