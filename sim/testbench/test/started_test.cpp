#include "testbench/daemon.hpp"
#include "testbench/started.hpp"
#include "testbench/testbench.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr const char* name = "xyz.openbmc_project.TestBench.Holder";

// The beginning of a case whose fixture starts its daemon through the
// helper, and how far it got. (gtest runs a statement expected to fail
// where it sees no locals: the case lives here.)
struct CaseBeginning
{
    testbench::Daemon* daemon = nullptr;
    std::vector<std::string> args;
    bool connectThrows = false;
    bool connected = false;
    bool wentOn = false;

    void run()
    {
        ASSERT_TRUE(testbench::connectOnceStarted(daemon->start(args), [this] {
            if (connectThrows)
            {
                throw std::runtime_error("no bus for the client");
            }
            connected = true;
        }));
        wentOn = true;
    }
};

CaseBeginning beginning;

struct StartRow
{
    const char* what;
    std::string program;
    std::vector<std::string> args;
    bool connectThrows;
    // The failure the case stops with ("" when it goes on).
    const char* failure;
};

TEST(ConnectOnceStarted, aCaseGoesOnConnectedOnlyPastAStartThatSucceeded)
{
    const std::string holder =
        testbench::built("sim/testbench/test/name_holder");
    const StartRow rows[] = {
        {"a daemon that exits",
         "/bin/sh",
         {"-c", "echo bad config; exit 3"},
         false,
         "exited with status 3 before it took"},
        {"a client that cannot connect",
         holder,
         {name},
         true,
         "started, but could not connect: no bus for the client"},
        {"a daemon that starts", holder, {name}, false, ""},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        testbench::PrivateBus bus;
        testbench::Daemon daemon(row.program, name);
        beginning = {&daemon, row.args, row.connectThrows};
        const bool fails = *row.failure != '\0';
        if (fails)
        {
            EXPECT_FATAL_FAILURE(beginning.run(), row.failure);
        }
        else
        {
            beginning.run();
        }
        EXPECT_EQ(beginning.connected, !fails);
        EXPECT_EQ(beginning.wentOn, !fails);
    }
}

} // namespace
