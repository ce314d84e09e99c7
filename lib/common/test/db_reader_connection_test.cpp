// The reader connection of the event log readers, on real SQLite files.
#include "tarnel/db_reader_connection.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <string>
#include <testbench/sqlite_crash.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

// Db closes each handle when it leaves scope, including when an ASSERT returns early from the
// test.
struct CloseDb
{
    void operator()(sqlite3* db) const
    {
        sqlite3_close(db);
    }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

class ReaderConnection : public ::testing::Test
{
protected:
    // Builds the database through an ordinary read-write connection. The index gives REINDEX and
    // ANALYZE something to rebuild, and the three rows are what every count is checked against.
    // The writer is closed before the test body runs.
    void SetUp() override
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        Db writer(raw);
        ASSERT_EQ(sqlite3_exec(writer.get(),
                               "create table t(x); create index tx on t(x);"
                               "insert into t values(1),(2),(3)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }

    // A reader connection on the file.
    Db open()
    {
        // Both the open with readerOpenFlags and refuseWrites must succeed. EXPECT is used here
        // because an ASSERT cannot appear in a function that returns a value.
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 tarnel::db::readerOpenFlags, nullptr);
        Db db(raw);
        EXPECT_EQ(rc, SQLITE_OK);
        EXPECT_EQ(tarnel::db::refuseWrites(db.get()), SQLITE_OK);
        return db;
    }

    // Runs each statement in turn on `db`; the first error, or SQLITE_OK.
    static int run(sqlite3* db, const std::vector<std::string>& statements,
                   std::string& error)
    {
        for (const auto& sql : statements)
        {
            char* message = nullptr;
            int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
            // error is overwritten for every statement, so after a failure it holds the failing
            // statement's message, or "" if SQLite gave none.
            error = message != nullptr ? message : "";
            sqlite3_free(message);
            if (rc != SQLITE_OK)
            {
                return rc;
            }
        }
        return SQLITE_OK;
    }

    static long count(sqlite3* db)
    {
        sqlite3_stmt* stmt = nullptr;
        // The result stays -1 if the count cannot be prepared or stepped, which no real row count
        // can equal.
        long rows = -1;
        if (sqlite3_prepare_v2(db, "select count(*) from t", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
        {
            rows = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    // The directory's file names are used to detect any journal, WAL or attached file that appears
    // beside the database.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir.path()))
        {
            found.insert(entry.path().filename());
        }
        return found;
    }

    // Each test gets its own fixture object and therefore a fresh directory and file.
    testbench::TempDir dir{"reader-connection"};
    std::string file = dir.path() + "/events.db";
};

// Whatever a caller's SQL asks, the file keeps every byte and no file is
// made beside it: also the settings query_only leaves open (the journal
// mode rewrites the file's header; query_only itself; ATTACH and VACUUM
// INTO create the file they name).
TEST_F(ReaderConnection, EveryWriteIsRefused)
{
    // The bytes and the listing are captured once, and every statement group is compared against
    // them.
    const std::string before = testbench::readFile(file);
    const std::set<std::string> listed = names();
    const std::string other = dir.path() + "/other.db";
    const std::vector<std::vector<std::string>> writes{
        {"delete from t"},
        {"insert into t values(4)"},
        {"update t set x = 9"},
        {"create table u(y)"},
        {"drop table t"},
        {"create temp table u(y)"},
        {"alter table t add column y"},
        {"PRAGMA journal_mode=WAL"},
        {"PRAGMA user_version=7"},
        {"PRAGMA query_only=OFF", "delete from t"},
        {"PRAGMA query_only=0", "delete from t"},
        {"PRAGMA writable_schema=ON"},
        {"PRAGMA mmap_size=1048576"},
        {"ATTACH '" + other + "' AS other"},
        {"VACUUM"},
        {"VACUUM INTO '" + other + "'"},
        {"REINDEX"},
        {"ANALYZE"},
        {"BEGIN IMMEDIATE"},
        {"BEGIN", "delete from t", "COMMIT"},
    };
    for (const auto& statements : writes)
    {
        SCOPED_TRACE(statements.back());
        // Each group gets a fresh connection, so a setting changed by one group cannot carry over
        // into the next.
        Db db = open();
        std::string error;
        EXPECT_NE(run(db.get(), statements, error), SQLITE_OK);
        // A count of 3 shows that no row was deleted or added, even as this connection sees the
        // table.
        EXPECT_EQ(count(db.get()), 3);
        // The connection is closed before the comparison, so anything written on close is also
        // caught.
        db.reset();
        // Compared whole, printed only as what the statement said.
        EXPECT_TRUE(testbench::readFile(file) == before)
            << "the file changed; the statement's error: " << error;
        EXPECT_EQ(names(), listed) << error;
    }
}

TEST_F(ReaderConnection, ReadsRun)
{
    Db db = open();
    std::string error;
    for (const auto& statements : std::vector<std::vector<std::string>>{
             {"select count(*) from t where x > 1"},
             {"with recursive n(i) as (select 1 union all select i + 1 from "
              "n where i < 5) select max(i) from n"},
             {"PRAGMA user_version", "PRAGMA journal_mode"},
             {"PRAGMA table_info(t)", "PRAGMA INDEX_LIST(t)"},
             {"PRAGMA busy_timeout=2000", "PRAGMA cache_size=-4000",
              "PRAGMA temp_store=MEMORY", "select count(*) from t"},
             {"select count(*) from pragma_table_info('t')"},
             {"BEGIN", "select * from t", "COMMIT"},
             {"SAVEPOINT s", "select * from t", "RELEASE s"},
         })
    {
        EXPECT_EQ(run(db.get(), statements, error), SQLITE_OK)
            << statements.front() << ": " << error;
    }
}

// Closing the last connection to a WAL database neither copies the WAL
// file into it nor removes the WAL and shared-memory files; nor does a
// checkpoint asked for.
TEST_F(ReaderConnection, AWalFileStaysAsTheWriterLeftIt)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    Db writer(raw);
    std::string error;
    ASSERT_EQ(run(writer.get(), {"PRAGMA journal_mode=WAL"}, error), SQLITE_OK);
    // With checkpoint on close turned off, the writer's close leaves the two new rows in the WAL
    // file only.
    ASSERT_EQ(sqlite3_db_config(writer.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE,
                                1, nullptr),
              SQLITE_OK);
    ASSERT_EQ(run(writer.get(), {"insert into t values(4),(5)"}, error),
              SQLITE_OK);
    writer.reset();
    const std::string before = testbench::readFile(file);
    const std::string walBefore = testbench::readFile(file + "-wal");
    const std::set<std::string> listed = names();
    ASSERT_EQ(listed, (std::set<std::string>{"events.db", "events.db-shm",
                                             "events.db-wal"}));

    Db db = open();
    // Five rows means the reader sees the WAL's contents even though they were never copied into
    // the database.
    EXPECT_EQ(count(db.get()), 5);
    // A checkpoint asked for explicitly must fail as well.
    EXPECT_NE(run(db.get(), {"PRAGMA wal_checkpoint"}, error), SQLITE_OK);
    db.reset();
    EXPECT_TRUE(testbench::readFile(file) == before);
    EXPECT_TRUE(testbench::readFile(file + "-wal") == walBefore);
    EXPECT_EQ(names(), listed);
}

TEST_F(ReaderConnection, AHotJournalIsRolledBack)
{
    // The statement inserts 500 rows of 900 'u' characters each, so it spans many pages.
    const std::string journal = testbench::leaveHotJournal(
        file, "insert into t select printf('%.900c', 'u') from (with "
              "recursive n(i) as (select 1 union all select i + 1 from n "
              "where i < 500) select i from n)");
    Db db = open();
    // Three rows and no journal file mean that the reader rolled the interrupted insert back, even
    // though it refuses every write.
    EXPECT_EQ(count(db.get()), 3);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

} // namespace
