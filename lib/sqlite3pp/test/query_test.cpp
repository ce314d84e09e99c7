// Queries: typed row access, the row iterator and result columns.
#include "sqlite3pp/sqlite3pp.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::database_error;
using mx::sqlite3pp::query;

// Fixture with one in-memory row holding one value of each storage class: integer 2^32 + 5, real
// 2.5, text 'naïve', a two-byte blob and NULL.
class QueryTest : public ::testing::Test
{
protected:
    QueryTest()
    {
        EXPECT_EQ(db.execute("create table t(i integer, r real, s text, "
                             "b blob, n text);"
                             "insert into t values (4294967301, 2.5, "
                             "'naïve', x'0102', NULL)"),
                  SQLITE_OK);
    }

    database db{":memory:"};
};

TEST_F(QueryTest, ColumnsDescribeTheResult)
{
    // The alias replaces the name of column 1. The declared types come from the table's columns.
    query q(db, "select i, r as real_value, s from t");
    EXPECT_EQ(q.column_count(), 3);
    EXPECT_STREQ(q.column_name(0), "i");
    EXPECT_STREQ(q.column_name(1), "real_value");
    EXPECT_STREQ(q.column_decltype(0), "INTEGER");
    EXPECT_STREQ(q.column_decltype(2), "TEXT");
}

TEST_F(QueryTest, TypedReadsOfEachColumnType)
{
    query q(db, "select i, r, s, b, n from t");
    auto it = q.begin();
    ASSERT_NE(it, q.end());
    auto row = *it;
    EXPECT_EQ(row.data_count(), 5);

    const std::vector<int> types = {SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT,
                                    SQLITE_BLOB, SQLITE_NULL};
    for (int c = 0; c < 5; ++c)
    {
        EXPECT_EQ(row.column_type(c), types[c]) << c;
    }
    // 2^32 + 5 keeps its low 32 bits as int.
    EXPECT_EQ(row.get<int>(0), 5);
    // 4294967301 is 2^32 + 5, and the 64-bit read returns it whole.
    EXPECT_EQ(row.get<long long>(0), 4294967301LL);
    EXPECT_DOUBLE_EQ(row.get<double>(1), 2.5);
    EXPECT_STREQ(row.get<char const*>(2), "naïve");
    EXPECT_EQ(row.get<std::string>(2), "naïve");
    // 'naïve' has five characters but six bytes in UTF-8, because ï takes two.
    EXPECT_EQ(row.column_bytes(2), 6);
    auto* blob = static_cast<const char*>(row.get<void const*>(3));
    EXPECT_EQ(row.column_bytes(3), 2);
    EXPECT_EQ(std::memcmp(blob, "\x01\x02", 2), 0);
    // Reading a NULL column as char const* gives nullptr.
    EXPECT_EQ(row.get<char const*>(4), nullptr);
    // ignore accepts a column without storing it anywhere.
    row.get(4, mx::sqlite3pp::ignore);
}

TEST_F(QueryTest, NullReadAsStringThrowsTheLogicError)
{
    query q(db, "select n from t");
    auto row = *q.begin();
    try
    {
        (void)row.get<std::string>(0);
        FAIL() << "NULL read as a string";
    }
    catch (const std::logic_error& e)
    {
        // The expected text is the standard library's own message for building std::string from a
        // null pointer, not one of the wrapper's messages.
        EXPECT_STREQ(e.what(), "basic_string::_M_construct null not valid");
    }
}

TEST_F(QueryTest, GetterReadsColumnsInTurn)
{
    query q(db, "select i, r, s from t");
    auto row = *q.begin();
    long long i = 0;
    double r = 0;
    std::string s;
    // getter() starts at column 0 and each >> moves to the next column, so i, r and s take columns
    // 0, 1 and 2.
    row.getter() >> i >> r >> s;
    EXPECT_EQ(i, 4294967301LL);
    EXPECT_DOUBLE_EQ(r, 2.5);
    EXPECT_EQ(s, "naïve");
    int second = 0;
    row.getter(2);
    query q2(db, "select 1, 2");
    auto row2 = *q2.begin();
    // getter(1) starts at the second column, so the first read gets 2 from "select 1, 2".
    row2.getter(1) >> second;
    EXPECT_EQ(second, 2);
}

TEST_F(QueryTest, IteratorWalksEveryRowAndEndsEqualToAnyEnd)
{
    ASSERT_EQ(db.execute("create table n(x); insert into n values (1), (2), "
                         "(3)"),
              SQLITE_OK);
    query q(db, "select x from n order by x");
    std::vector<int> seen;
    for (auto row : q)
    {
        seen.push_back(row.get<int>(0));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    query empty(db, "select x from n where x > 10");
    query other(db, "select 1");
    // On an empty result, begin() finds no row and already equals end.
    auto done = empty.begin();
    EXPECT_EQ(done, empty.end());
    // An end iterator compares equal to any other end: one from another query, or a
    // default-constructed one.
    EXPECT_EQ(done, other.end());
    EXPECT_EQ(done, query::query_iterator());
}

TEST_F(QueryTest, BeginContinuesFromWhereTheStatementStandsUntilReset)
{
    ASSERT_EQ(db.execute("create table n(x); insert into n values (1), (2)"),
              SQLITE_OK);
    query q(db, "select x from n order by x");
    // begin() steps on from where the statement stands instead of restarting. A second begin()
    // therefore yields row 2 and a third finds no row; only reset() goes back to row 1.
    EXPECT_EQ((*q.begin()).get<int>(0), 1);
    EXPECT_EQ((*q.begin()).get<int>(0), 2);
    EXPECT_EQ(q.begin(), q.end());
    ASSERT_EQ(q.reset(), SQLITE_OK);
    EXPECT_EQ((*q.begin()).get<int>(0), 1);
}

TEST_F(QueryTest, StepErrorsThrowFromBeginAndIncrement)
{
    // abs() of the smallest integer overflows at run time.
    query first(db, "select abs(-9223372036854775807 - 1)");
    // The overflow only shows up when the statement steps, and begin() steps for the first row, so
    // it throws.
    EXPECT_THROW(first.begin(), database_error);

    ASSERT_EQ(db.execute("create table n(x); insert into n values (1), "
                         "(-9223372036854775807 - 1)"),
              SQLITE_OK);
    query later(db, "select abs(x) from n order by rowid");
    auto it = later.begin();
    EXPECT_EQ((*it).get<int>(0), 1);
    try
    {
        // The second row holds the smallest integer, so the step to it throws with SQLite's
        // message.
        ++it;
        FAIL() << "overflow not reported";
    }
    catch (const database_error& e)
    {
        EXPECT_STREQ(e.what(), "integer overflow");
    }
}

TEST_F(QueryTest, QueryBindsLikeACommand)
{
    query q(db, "select s from t where i = ?");
    // Index 1 is the single ?. The bound 64-bit value matches the stored integer exactly.
    ASSERT_EQ(q.bind(1, 4294967301LL), SQLITE_OK);
    EXPECT_EQ((*q.begin()).get<std::string>(0), "naïve");
}

} // namespace
