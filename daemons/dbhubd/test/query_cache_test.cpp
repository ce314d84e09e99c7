// The kept select statements of a connection, on real in-memory databases:
// what the running service cannot be made to show (which statements a
// connection holds, a connection swapped under the cache).
#include "../src/query_cache.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace dbhub::test
{
namespace
{

using mx::sqlite3pp::database;

// The texts of the statements a connection holds.
std::set<std::string> statementsOf(const database& db)
{
    std::set<std::string> texts;
    for (auto* s = sqlite3_next_stmt(db.native_handle(), nullptr); s;
         s = sqlite3_next_stmt(db.native_handle(), s))
    {
        texts.insert(sqlite3_sql(s));
    }
    return texts;
}

sqlite3_stmt* lentStatement(QueryCache& cache, const std::string& sql)
{
    auto lease = cache.lend(sql);
    return lease.query().native_handle();
}

class QueryCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.execute("create table t(x); insert into t values (1), "
                             "(2), (3)"),
                  SQLITE_OK);
    }

    database db{":memory:"};
};

TEST_F(QueryCacheTest, KeepsTheMostRecentlyUsedTextsUpToItsCapacity)
{
    QueryCache cache(db, 2);
    auto* a = lentStatement(cache, "select 1");
    EXPECT_EQ(lentStatement(cache, "select 1"), a);
    lentStatement(cache, "select 2");
    EXPECT_EQ(lentStatement(cache, "select 1"), a); // "select 2" is oldest now
    lentStatement(cache, "select 3");
    EXPECT_EQ(cache.size(), 2u);
    using Texts = std::set<std::string>;
    EXPECT_EQ(statementsOf(db), (Texts{"select 1", "select 3"}));
    EXPECT_EQ(lentStatement(cache, "select 1"), a);

    // A text that does not prepare throws and changes nothing.
    EXPECT_THROW(cache.lend("select nosuch from t"),
                 mx::sqlite3pp::database_error);
    EXPECT_EQ(statementsOf(db), (Texts{"select 1", "select 3"}));
}

TEST_F(QueryCacheTest, AStatementLentIsResetWhenTheLeaseGoes)
{
    QueryCache cache(db);
    sqlite3_stmt* stmt = nullptr;
    {
        auto lease = cache.lend("select x from t");
        stmt = lease.query().native_handle();
        auto row = lease.query().begin();
        EXPECT_EQ((*row).get<int>(0), 1);
        EXPECT_NE(sqlite3_stmt_busy(stmt), 0);
    }
    EXPECT_EQ(sqlite3_stmt_busy(stmt), 0);
    // Read again from its first row.
    auto lease = cache.lend("select x from t");
    EXPECT_EQ(lease.query().native_handle(), stmt);
    EXPECT_EQ((*lease.query().begin()).get<int>(0), 1);
}

TEST_F(QueryCacheTest, AStatementWhoseStepFailedIsDropped)
{
    QueryCache cache(db);
    // abs() of the smallest integer fails on the first row.
    const std::string sql = "select abs(x - 9223372036854775807 - 2) from t";
    {
        auto lease = cache.lend(sql);
        EXPECT_THROW(lease.query().begin(), mx::sqlite3pp::database_error);
    }
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(statementsOf(db).empty());
}

TEST_F(QueryCacheTest, AConnectionSwappedUnderTheCacheGetsStatementsOfItsOwn)
{
    QueryCache cache(db);
    lentStatement(cache, "select x from t");
    lentStatement(cache, "select 1");

    database other(":memory:");
    ASSERT_EQ(other.execute("create table t(x); insert into t values (7)"),
              SQLITE_OK);
    db = std::move(other);

    auto lease = cache.lend("select x from t");
    EXPECT_EQ(sqlite3_db_handle(lease.query().native_handle()),
              db.native_handle());
    EXPECT_EQ((*lease.query().begin()).get<int>(0), 7);
    EXPECT_EQ(cache.size(), 1u);
}

} // namespace
} // namespace dbhub::test
