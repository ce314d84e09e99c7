// The SQLite attempt layer shared by the database families.
#include "../src/db/sql_attempt.hpp"

#include <array>
#include <chrono>
#include <gtest/gtest.h>

namespace
{

using tarnel::db::Blob;
using tarnel::db::echoStatement;
using tarnel::db::EchoStyle;
using tarnel::db::RetryPolicy;
using tarnel::db::SqlValue;

TEST(SqlAttempt, EchoShowsEachValueInItsPlace)
{
    const char blob[] = "bytes";
    const std::array<SqlValue, 4> values = {
        int64_t{-7}, std::string_view("O'Brien"), Blob{blob, 5},
        std::string_view("")};
    // The statement has five placeholders for four values, so the fifth ? stays as written in
    // every expected echo, and the Blob shows as ? as well.
    const char* sql = "insert into t values(?,?,?,?,?)";
    struct Case
    {
        EchoStyle style;
        std::string echo;
    };
    for (const Case& c : {
             // The default style doubles the quote inside text, and a false first field copies it
             // as is. A limit of 25 cuts the echo: 'insert into t values(' is 21 characters, '-7,'
             // brings it to 24, and the opening quote is the 25th.
             Case{{}, "insert into t values(-7,'O''Brien',?,'',?)"},
             Case{{false}, "insert into t values(-7,'O'Brien',?,'',?)"},
             Case{{false, 25}, "insert into t values(-7,'"},
         })
    {
        EXPECT_EQ(echoStatement(sql, values, c.style), c.echo);
    }
}

TEST(SqlAttempt, PolicyDecidesTriesAndPauses)
{
    using std::chrono::microseconds;
    struct Case
    {
        RetryPolicy policy;
        int succeedOn; // attempt that succeeds, 0 for none
        int tries;
        bool ok;
    };
    for (const Case& c : {
             Case{{3, microseconds(0)}, 0, 3, false},
             Case{{3, microseconds(0)}, 2, 2, true},
             Case{{5, microseconds(0), true}, 1, 1, true},
             Case{{0, microseconds(0)}, 1, 0, false},
         })
    {
        // succeedOn 0 never equals tries, which is at least 1 after the increment, so the first
        // case uses all 3 tries. A policy of 0 tries never calls the lambda and reports failure.
        int tries = 0;
        bool ok = tarnel::db::attempt(c.policy,
                                      [&] { return ++tries == c.succeedOn; });
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(ok, c.ok);
    }
}

} // namespace
