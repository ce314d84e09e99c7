/*
 * Tests that each PSU count is judged apart: one count over 1.25x of the floor of 9 fails the
 * whole result, and an empty list of rows fails too.
 */
#include "status_goal.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace
{

struct Case
{
    const char* name;
    std::vector<psubench::StatusRow> rows;
    bool met;
};

TEST(PsuBenchGoal, EachPsuCountIsJudgedOnItsOwn)
{
    // Floor 9: 11 transfers is 1.22x, 12 is 1.33x.
    const Case cases[] = {
        {"all within", {{1, 11}, {2, 11}, {4, 11}}, true},
        {"four PSUs alone over", {{1, 11}, {2, 11}, {4, 12}}, false},
        {"one PSU alone over", {{1, 20}, {2, 9}, {4, 9}}, false},
        {"no rows", {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh Goals per case, so one case's failed goal does not reach the next case's exit
        // code.
        bench::Goals goals(bench::Args{});
        EXPECT_EQ(psubench::judgeStatusTransfers(goals, c.rows, 9), c.met);
        EXPECT_EQ(goals.exitCode(), c.met ? 0 : 1);
    }
}

} // namespace
