/*
 * Tests the bench's argument reading, how goals are judged and what exit code they give, and the
 * order in which alternate() runs a measured call and its floor.
 */
#include <bench/goal.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Puts a program name first, because parseArgs starts reading at index 1; the words are owned
// here, so the char pointers stay valid through the call.
bench::Args parse(std::vector<std::string> words)
{
    std::vector<char*> argv;
    words.insert(words.begin(), "bench");
    for (auto& w : words)
    {
        argv.push_back(w.data());
    }
    return bench::parseArgs(static_cast<int>(argv.size()), argv.data(),
                            {.calls = 1000, .runs = 5});
}

TEST(BenchArgs, SmokeRunIsTinyUnlessCountsAreGiven)
{
    // An unknown word goes to rest rather than failing the parse.
    auto full = parse({"--keep"});
    EXPECT_FALSE(full.smoke);
    EXPECT_EQ(full.calls, 1000);
    EXPECT_EQ(full.runs, 5);
    EXPECT_EQ(full.rest, std::vector<std::string>{"--keep"});

    auto smoke = parse({"--smoke"});
    EXPECT_TRUE(smoke.smoke);
    EXPECT_EQ(smoke.calls, 20);
    EXPECT_EQ(smoke.runs, 1);

    // Counts given explicitly replace the smoke run's 20 calls and 1 run.
    auto named = parse({"--smoke", "--calls", "7", "--runs", "2"});
    EXPECT_EQ(named.calls, 7);
    EXPECT_EQ(named.runs, 2);
}

TEST(BenchGoals, MissedGoalFailsOnlyAFullRun)
{
    for (bool smoke : {false, true})
    {
        bench::Goals goals(bench::Args{.smoke = smoke});
        EXPECT_TRUE(goals.atMost("met", {0.9, 1.1, 1.0}, 1.05));
        EXPECT_EQ(goals.exitCode(), 0);
        // Judged on the median: one bad run alone does not miss it.
        EXPECT_TRUE(goals.atMost("one bad run", {1.0, 9.0, 1.0}, 1.05));
        // Median 1.2 exceeds 1.05.
        EXPECT_FALSE(goals.atMost("missed", {1.2, 1.3, 1.1}, 1.05));
        EXPECT_FALSE(goals.atMost("no figures", std::vector<double>{}, 1.0));
        EXPECT_FALSE(goals.allMet());
        // The three misses give 1 on a full run and 0 on a smoke run.
        EXPECT_EQ(goals.exitCode(), smoke ? 0 : 1);
    }
}

TEST(BenchAlternate, CallsAlternateOneByOneAfterTheWarmUp)
{
    std::string order;
    std::vector<int> measuredIndexes;
    // Four calls give a warm-up of 4/10 + 1 = 1 pair at i = 0, then timed i = 1 to 4, where odd i
    // calls measured first.
    auto p = bench::alternate(
        4,
        [&](int i) {
            order += 'm';
            measuredIndexes.push_back(i);
        },
        [&](int) { order += 'f'; });
    // One warm-up pair, then four pairs whose first call swaps each time.
    EXPECT_EQ(order, "mf"
                     "mf"
                     "fm"
                     "mf"
                     "fm");
    EXPECT_EQ(measuredIndexes, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(p.measuredUs.size(), 4U);
    EXPECT_EQ(p.floorUs.size(), 4U);
    // Only non-negative: ratio() returns 0 when the floor's median time is 0, which near-empty
    // lambdas can give.
    EXPECT_GE(p.ratio(), 0);
}

} // namespace
