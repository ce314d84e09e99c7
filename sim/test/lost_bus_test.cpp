// The daemons on an asio loop, as a supervisor sees them when the system
// bus drops them: each exits with a failure status, so that systemd starts
// it again under Restart=on-failure as well as Restart=always.
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

struct LostBusCase
{
    const char* program;
    const char* busName;
    std::vector<std::string> args;
};

const LostBusCase lostBusCases[] = {
    {"daemons/dbhubd/dbhubd", "xyz.openbmc_project.data_center", {"print_off"}},
    {"daemons/fanmoded/fanmoded", "xyz.openbmc_project.tarnel.fanMode", {}},
    {"daemons/nicswitchd/nicswitchd", "xyz.openbmc_project.failover", {}},
    {"daemons/shellsessd/shellsessd",
     "xyz.openbmc_project.tarnel.shellsessd",
     {}},
    {"daemons/thermwatchd/thermwatchd",
     "xyz.openbmc_project.tarnel.thermwatchd",
     {}},
};

TEST(LostBus, eachDaemonExitsWithAFailureStatus)
{
    for (const auto& c : lostBusCases)
    {
        SCOPED_TRACE(c.program);
        testbench::TempRoot root;
        auto bus = std::make_unique<testbench::PrivateBus>();
        testbench::Daemon daemon(testbench::built(c.program), c.busName);
        ASSERT_TRUE(daemon.start(c.args));

        bus.reset();
        auto status = daemon.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << "still running:\n"
                                        << daemon.output();
        ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n"
                                        << daemon.output();
        const int exitStatus = WEXITSTATUS(*status);
        EXPECT_NE(exitStatus, 0) << daemon.output();
    }
}

} // namespace
