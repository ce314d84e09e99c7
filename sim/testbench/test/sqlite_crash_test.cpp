// The crashed writer: its uncommitted pages are in the file and its hot
// journal beside it, as a real crash leaves them.
#include "testbench/sqlite_crash.hpp"
#include "testbench/testbench.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace
{

// The number of rows of `table`, or -1 with SQLite's result code in `rc`.
long long countRows(const std::string& path, int flags, int& rc)
{
    sqlite3* db = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    long long count = -1;
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK)
    {
        rc = sqlite3_prepare_v2(db, "select count(*) from t", -1, &stmt,
                                nullptr);
    }
    if (rc == SQLITE_OK)
    {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
        {
            count = sqlite3_column_int64(stmt, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

TEST(SqliteCrash, leavesAHotJournalThatAWriterRollsBack)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/x.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table t(v text); "
                           "insert into t values('committed')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const auto committedSize = std::filesystem::file_size(path);

    const std::string journal = testbench::leaveHotJournal(
        path, "insert into t select printf('%.2000c', 'x') from "
              "(with recursive n(i) as (select 1 union all select i + 1 "
              "from n where i < 200) select i from n)");
    EXPECT_TRUE(std::filesystem::exists(journal));
    // The uncommitted rows reached the file before the writer died.
    EXPECT_GT(std::filesystem::file_size(path), committedSize);

    // A read-only connection cannot roll the journal back...
    int rc = SQLITE_OK;
    EXPECT_EQ(countRows(path, SQLITE_OPEN_READONLY, rc), -1);
    EXPECT_EQ(rc & 0xff, SQLITE_READONLY);
    // ...one that may write does, and sees the committed row alone.
    EXPECT_EQ(countRows(path, SQLITE_OPEN_READWRITE, rc), 1);
    EXPECT_EQ(rc, SQLITE_OK);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST(SqliteCrash, aWriterThatFailsIsAnError)
{
    testbench::TempDir dir;
    EXPECT_THROW(testbench::leaveHotJournal(dir.path() + "/missing.db",
                                            "create table t(v)"),
                 std::runtime_error);
}

} // namespace
