// Online backup: result codes, progress and held sources.
#include "sqlite3pp/sqlite3pp.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::query;

// One recorded handler call.
struct Progress
{
    int remaining;
    int pagecount;
    int code;
};

// A database of `pages` pages (default 4096-byte pages).
void fill(database& db, int pages)
{
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    mx::sqlite3pp::command cmd(db, "insert into t values (zeroblob(3500))");
    for (int i = 0; i < pages - 2; ++i)
    {
        ASSERT_EQ(cmd.execute(), SQLITE_OK);
        ASSERT_EQ(cmd.reset(), SQLITE_OK);
    }
}

int rows(database& db)
{
    query q(db, "select count(*) from t");
    // begin() already sits on the single result row.
    return (*q.begin()).get<int>(0);
}

TEST(BackupTest, WholeDatabaseInStepsOfFivePages)
{
    database source(":memory:");
    fill(source, 23);
    query pc(source, "pragma page_count");
    // The real page count is read so the expectations follow what fill produced.
    const int pages = (*pc.begin()).get<int>(0);

    database dest(":memory:");
    std::vector<Progress> seen;
    EXPECT_EQ(source.backup(dest,
                            [&seen](int remaining, int pagecount, int code) {
                                seen.push_back({remaining, pagecount, code});
                            }),
              SQLITE_DONE);
    // One call per five-page step: 23 pages give (23 + 4) / 5 = 5 calls, leaving 18, 13, 8, 3 and
    // 0 pages.
    ASSERT_EQ(seen.size(), static_cast<size_t>((pages + 4) / 5));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].pagecount, pages);
        EXPECT_EQ(seen[i].remaining,
                  std::max(0, pages - 5 * static_cast<int>(i + 1)));
        // Only the final step returns SQLITE_DONE.
        EXPECT_EQ(seen[i].code, i + 1 == seen.size() ? SQLITE_DONE : SQLITE_OK);
    }
    EXPECT_EQ(rows(dest), pages - 2);
}

TEST(BackupTest, NamedSchemasAndPagesPerStep)
{
    testbench::TempDir dir;
    database source(":memory:");
    fill(source, 6);
    database dest(":memory:");
    ASSERT_EQ(dest.attach((dir.path() + "/copy.db").c_str(), "copy"),
              SQLITE_OK);
    int steps = 0;
    EXPECT_EQ(
        source.backup(
            "main", dest, "copy", [&steps](int, int, int) { ++steps; }, 100),
        SQLITE_DONE);
    EXPECT_EQ(steps, 1);
    // A fresh connection to the attached file shows the copy reached the disk.
    database copy((dir.path() + "/copy.db").c_str());
    // fill(source, 6) inserts 6 - 2 = 4 rows.
    EXPECT_EQ(rows(copy), 4);
}

struct FailCase
{
    const char* name;
    const char* sourceSchema;
    const char* destSchema;
};

TEST(BackupTest, AFailedStartReportsTheDestinationsError)
{
    const std::vector<FailCase> cases = {
        {"unknown destination schema", "main", "nosuch"},
        {"unknown source schema", "nosuch", "main"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        database source(":memory:");
        fill(source, 3);
        database dest(":memory:");
        int called = 0;
        // Both cases fail in sqlite3_backup_init, so the handler never runs and the code comes
        // from the destination connection.
        EXPECT_EQ(source.backup(
                      c.sourceSchema, dest, c.destSchema,
                      [&called](int, int, int) { ++called; }, 5),
                  SQLITE_ERROR);
        EXPECT_EQ(called, 0);
    }

    database source(":memory:");
    database unconnected;
    // A default-constructed database has no handle, so SQLite is never asked.
    EXPECT_EQ(source.backup(unconnected), SQLITE_MISUSE);
}

TEST(BackupTest, ADestinationInUseIsRefused)
{
    database source(":memory:");
    fill(source, 3);
    database dest(":memory:");
    ASSERT_EQ(dest.execute("create table d(x); insert into d values (1)"),
              SQLITE_OK);
    query reading(dest, "select x from d");
    // The stepped query keeps a read open on dest, and SQLite refuses a backup into a connection
    // with an open read transaction.
    ASSERT_NE(reading.begin(), reading.end());
    EXPECT_NE(source.backup(dest), SQLITE_DONE);
    EXPECT_NE(source.backup(dest), SQLITE_OK);
}

// A source another connection holds is waited for, however long it is
// held, with a pause before each new try; once free the copy completes.
TEST(BackupTest, AHeldSourceIsWaitedForWithPauses)
{
    testbench::TempDir dir;
    const std::string path = dir.path() + "/held.db";
    database source(path.c_str());
    fill(source, 3);
    database holder(path.c_str());
    // The uncommitted write under an exclusive lock makes every backup step of source return
    // SQLITE_BUSY.
    ASSERT_EQ(holder.execute("begin exclusive; insert into t values (1)"),
              SQLITE_OK);

    // The holder lets go after 200 tries (4 s of pauses).
    constexpr int heldTries = 200;
    database dest(":memory:");
    std::vector<int> held;
    const auto start = std::chrono::steady_clock::now();
    const int code = source.backup(dest, [&](int, int, int step) {
        if (step != SQLITE_OK && step != SQLITE_DONE)
        {
            held.push_back(step);
            if (held.size() == heldTries)
            {
                // Committing from inside the handler frees the source, so the step after the 200th
                // busy one can proceed.
                EXPECT_EQ(holder.execute("commit"), SQLITE_OK);
            }
        }
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(code, SQLITE_DONE);
    EXPECT_EQ(held, std::vector<int>(heldTries, SQLITE_BUSY));
    // Each busy step is followed by a 20 ms pause; the check asks for at least (200 - 1) × 20 =
    // 3980 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(
                          (heldTries - 1) * database::backup_busy_sleep_ms));
    // One row from fill(source, 3) plus the holder's committed insert.
    EXPECT_EQ(rows(dest), 2);
}

} // namespace
