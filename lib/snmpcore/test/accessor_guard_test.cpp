// The accessors' last guard: what it prints for an exception nobody
// expected, a peer's or a library's message included, and that the
// failure result is written.
#include "accessor_guard.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <testbench/capture.hpp>
#include <vector>

namespace
{

TEST(AccessorGuard, UnexpectedFailuresPrintOneLineAndGiveTheFailureResult)
{
    struct Case
    {
        std::function<void()> body;
        bool completed;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{
             {[] {}, true, ""},
             {[] { throw std::runtime_error("bad answer"); }, false,
              "getX: unexpected failure: bad answer.\n"},
             // A message from a peer or a file is one line, escaped.
             {[] { throw std::runtime_error("peer\nforged: line\x1b[2J"); },
              false,
              "getX: unexpected failure: peer\\nforged: line\\x1b[2J.\n"},
             {[] { throw 42; }, false, "getX: unexpected failure.\n"}})
    {
        bool failed = false;
        testbench::StderrCapture capture;
        EXPECT_EQ(
            snmpcore::guardAccessor("getX", c.body, [&] { failed = true; }),
            c.completed)
            << c.line;
        EXPECT_EQ(capture.text(), c.line);
        EXPECT_EQ(failed, !c.completed);
    }
}

} // namespace
