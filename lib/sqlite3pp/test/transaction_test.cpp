// Scoped transactions: commit or roll back at the end of the scope.
#include "sqlite3pp/sqlite3pp.hpp"

#include <gtest/gtest.h>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::database_error;
using mx::sqlite3pp::query;
using mx::sqlite3pp::transaction;

// Number of rows in t, read from the first row of a count query.
int count(database& db)
{
    query q(db, "select count(*) from t");
    return (*q.begin()).get<int>(0);
}

struct EndCase
{
    const char* name;
    bool commitOnDestroy;
    int explicitEnd; // 0 none, 1 commit(), 2 rollback()
    int rows;
};

TEST(TransactionTest, EndOfScopeAndExplicitEnds)
{
    // commitOnDestroy chooses commit or rollback at the end of the scope. An explicit commit() or
    // rollback() overrides it, as the expected row counts show.
    const std::vector<EndCase> cases = {
        {"destroyed, commit flag", true, 0, 1},
        {"destroyed, no commit flag", false, 0, 0},
        {"commit() despite no flag", false, 1, 1},
        {"rollback() despite the flag", true, 2, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        database db(":memory:");
        ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
        {
            // The transaction begins on construction. The insert inside it counts only if the
            // transaction ends in a commit.
            transaction tx(db, c.commitOnDestroy);
            ASSERT_EQ(db.execute("insert into t values (1)"), SQLITE_OK);
            if (c.explicitEnd == 1)
            {
                EXPECT_EQ(tx.commit(), SQLITE_OK);
            }
            else if (c.explicitEnd == 2)
            {
                EXPECT_EQ(tx.rollback(), SQLITE_OK);
            }
        }
        EXPECT_EQ(count(db), c.rows);
    }
}

TEST(TransactionTest, ASecondEndIsRefusedAndTouchesNothing)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    transaction tx(db);
    ASSERT_EQ(db.execute("insert into t values (1)"), SQLITE_OK);
    ASSERT_EQ(tx.commit(), SQLITE_OK);
    // A later transaction on the connection is not ended by the first one.
    ASSERT_EQ(db.execute("begin; insert into t values (2)"), SQLITE_OK);
    // After commit the transaction object counts as ended. Further ends return SQLITE_MISUSE and
    // leave the hand-begun transaction open; it is then rolled back, leaving the one committed
    // row.
    EXPECT_EQ(tx.rollback(), SQLITE_MISUSE);
    EXPECT_EQ(tx.commit(), SQLITE_MISUSE);
    ASSERT_EQ(db.execute("rollback"), SQLITE_OK);
    EXPECT_EQ(count(db), 1);
}

TEST(TransactionTest, RollsBackWhenAnExceptionPasses)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    try
    {
        transaction tx(db);
        ASSERT_EQ(db.execute("insert into t values (1)"), SQLITE_OK);
        // Preparing this query throws. The unwinding destroys tx, and the count of 0 shows its
        // insert did not last.
        query bad(db, "select nosuch from t");
    }
    catch (const database_error&)
    {}
    EXPECT_EQ(count(db), 0);
}

TEST(TransactionTest, FailedBeginThrowsTheConnectionsMessage)
{
    database db(":memory:");
    // outer has already issued BEGIN, so inner's BEGIN fails and its constructor throws with
    // SQLite's message.
    transaction outer(db);
    try
    {
        transaction inner(db);
        FAIL() << "nested BEGIN succeeded";
    }
    catch (const database_error& e)
    {
        EXPECT_STREQ(e.what(),
                     "cannot start a transaction within a transaction");
    }
}

TEST(TransactionTest, ReserveTakesTheWriteLockAtOnce)
{
    testbench::TempDir dir;
    std::string path = dir.path() + "/r.db";
    database db(path.c_str());
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    database other(path.c_str());
    {
        // With the third argument true, the write lock is taken when the transaction starts, so
        // other's begin immediate meets SQLITE_BUSY. With false, nothing is locked yet, and other
        // can begin and commit.
        transaction tx(db, true, true);
        // A second writer cannot even start its own reserved transaction.
        EXPECT_EQ(other.execute("begin immediate"), SQLITE_BUSY);
    }
    {
        transaction tx(db, true, false);
        // A deferred transaction holds no lock until it reads or writes.
        EXPECT_EQ(other.execute("begin immediate; commit"), SQLITE_OK);
    }
}

} // namespace
