// The timer interface: TimerInterval, TimerStatus, StartTimer, StopTimer,
// and the exit status that counts the timer errors.
#include "thermwatchd_fixture.hpp"

#include <gmock/gmock.h>
#include <sys/wait.h>

namespace thermwatchd_test
{
namespace
{

using ::testing::HasSubstr;

TEST_F(Thermwatchd, TimerErrorsAreCountedIntoTheExitStatus)
{
    ASSERT_TRUE(
        startWith({hostState("xyz.openbmc_project.State.Host.HostState.Off")}));
    auto interval = [&] {
        return client->getTrivial<uint32_t>(service, path, iface,
                                            "TimerInterval", 'u');
    };
    auto status = [&] {
        return client->getString(service, path, iface, "TimerStatus");
    };
    EXPECT_EQ(interval(), 10u);
    EXPECT_EQ(status(), "Running");

    try
    {
        client->set(service, path, iface, "TimerInterval", "u", uint32_t{0});
        ADD_FAILURE() << "TimerInterval 0 taken";
    }
    catch (const testbench::BusError& e)
    {
        EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.InvalidArgs");
    }
    EXPECT_EQ(interval(), 10u);

    // A restart replaces the pending wait (error 1); a stop cancels it
    // (error 2) but leaves its expiry, so the status still reads Running.
    client->set(service, path, iface, "TimerInterval", "u", uint32_t{3600});
    call("StartTimer");
    call("StopTimer");
    EXPECT_EQ(interval(), 3600u);
    EXPECT_EQ(status(), "Running");
    // A second stop has no wait to cancel: no error.
    call("StopTimer");

    // Armed for a second and stopped (error 3): Stoped once that second
    // has passed.
    client->set(service, path, iface, "TimerInterval", "u", uint32_t{1});
    call("StartTimer");
    call("StopTimer");
    std::string timerStatus;
    EXPECT_TRUE(testbench::waitUntil([&] {
        timerStatus = status();
        return timerStatus == "Stoped";
    })) << "TimerStatus: "
        << timerStatus;

    int exit = daemon.stop();
    ASSERT_TRUE(WIFEXITED(exit)) << daemon.output();
    EXPECT_EQ(WEXITSTATUS(exit), 3);
    const std::string output = daemon.output();
    EXPECT_THAT(output, HasSubstr("Fatal errors count: 3\n"));
    EXPECT_THAT(output, HasSubstr("Timer error: Operation canceled\n"));
}

TEST_F(Thermwatchd, StopTimerThenSigtermExitsWithOne)
{
    ASSERT_TRUE(startWith({hostState(running)}));
    call("StopTimer");
    int exit = daemon.stop();
    ASSERT_TRUE(WIFEXITED(exit)) << daemon.output();
    EXPECT_EQ(WEXITSTATUS(exit), 1);
    EXPECT_EQ(daemon.output(),
              "Timer error: Operation canceled\nFatal errors count: 1\n");
}

} // namespace
} // namespace thermwatchd_test
