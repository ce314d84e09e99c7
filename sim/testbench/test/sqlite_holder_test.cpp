// Another process holding an SQLite file: its locks shut this process out
// as another user's do, and go when it lets go or ends.
#include "testbench/sqlite_holder.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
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

// The rows of t as this process reads them (-1 when it cannot).
int rows(const std::string& path)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK)
    {
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_exec(
            db, "select count(*) from t",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::stoi(values[0]);
                return 0;
            },
            &count, nullptr);
    }
    sqlite3_close(db);
    return count;
}

TEST(SqliteHolder, ItWritesAtItsRateUntilStoppedAndTellsAFailedRun)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/x.db";
    ASSERT_EQ(runHere(path, "create table t(x)"), SQLITE_OK);
    testbench::SqliteHolder other(path);
    // The test's reads hold the file's shared lock for a moment: a commit
    // that meets one waits for its end, so no run of the holder's fails,
    // whenever the reads come.
    ASSERT_EQ(other.run("PRAGMA busy_timeout=60000"), SQLITE_OK);
    ASSERT_EQ(other.runEvery(std::chrono::milliseconds(5),
                             "insert into t values (1)"),
              SQLITE_OK);
    int seen = 0;
    EXPECT_TRUE(testbench::waitUntil([&] { return (seen = rows(path)) >= 3; }))
        << seen;
    EXPECT_EQ(other.stopRunning(), SQLITE_OK);
    const int stopped = rows(path);
    // Its connection is the test's again.
    EXPECT_EQ(other.run("insert into t values (2)"), SQLITE_OK);
    EXPECT_EQ(rows(path), stopped + 1);

    // A first run this process's lock refuses is answered and told again
    // at the stop; the later runs go on once the lock goes (one that meets
    // a read fails too, after the first: the answer stays the first's).
    ASSERT_EQ(other.run("PRAGMA busy_timeout=0"), SQLITE_OK);
    sqlite3* here = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &here), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(here, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(other.runEvery(std::chrono::milliseconds(5),
                             "insert into t values (3)"),
              SQLITE_BUSY);
    sqlite3_exec(here, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(here);
    EXPECT_TRUE(testbench::waitUntil([&] {
        return (seen = rows(path)) >= stopped + 3;
    })) << seen;
    EXPECT_EQ(other.stopRunning(), SQLITE_BUSY);
}

} // namespace
