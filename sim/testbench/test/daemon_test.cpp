/*
 * Checks testbench::Daemon against a private bus. start launches a program and succeeds once the
 * watched bus name has an owner. It fails, carrying the program's output, when the program exits
 * first or the time limit passes. stop and restart end the process, and the name then has no
 * owner. startAll starts a list of daemons in order.
 */
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace
{

using ::testing::HasSubstr;

constexpr const char* name = "xyz.openbmc_project.TestBench.Holder";

// Runs the built name_holder, watched for `name`. Each start passes `name` as its argument, so the
// holder takes the name being watched.
testbench::Daemon holder()
{
    return testbench::Daemon(testbench::built("sim/testbench/test/name_holder"),
                             name);
}

TEST(Daemon, startWaitsForTheNameAndStopForItToGo)
{
    testbench::PrivateBus bus;
    auto daemon = holder();
    ASSERT_TRUE(daemon.start({name}));
    EXPECT_TRUE(bus.hasOwner(name));
    // The holder says so once the bus has answered its request, which may
    // come after the bus told the start the name is taken.
    testbench::waitUntil(
        [&] { return daemon.output().find("holding") != std::string::npos; });
    EXPECT_THAT(daemon.output(), HasSubstr("holding"));
    // The holder ends only when signalled, so the status shows a signal, and the name has no owner
    // afterwards.
    const int status = daemon.stop();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(bus.hasOwner(name));
    EXPECT_FALSE(daemon.running());
}

TEST(Daemon, restartIsANewProcessOwningTheName)
{
    testbench::PrivateBus bus;
    auto daemon = holder();
    ASSERT_TRUE(daemon.start({name}));
    const int first = daemon.pid();
    ASSERT_TRUE(daemon.restart({name}));
    EXPECT_NE(daemon.pid(), first);
    EXPECT_TRUE(daemon.ownsName());
}

TEST(Daemon, theBusItsEnvironmentNamesIsTheOneWatched)
{
    testbench::PrivateBus first;
    const std::string address = first.address();
    // The newer bus is the exported one, but the daemon's own DBUS_SYSTEM_BUS_ADDRESS points it at
    // the first. The name must show up there alone.
    testbench::PrivateBus second; // exported now
    testbench::Daemon daemon(testbench::built("sim/testbench/test/name_holder"),
                             name, {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    ASSERT_TRUE(daemon.start({name}));
    EXPECT_TRUE(first.hasOwner(name));
    EXPECT_FALSE(second.hasOwner(name));
    daemon.stop();
    EXPECT_FALSE(first.hasOwner(name));
}

TEST(Daemon, aDaemonThatExitsFailsTheStartWithItsOutput)
{
    testbench::PrivateBus bus;
    testbench::Daemon daemon("/bin/sh", name, {{"REASON", "bad config"}});
    // The shell prints REASON from its environment and exits with 3 before taking any name. The
    // failed start's message holds both the status and that output.
    auto started = daemon.start({"-c", "echo \"$REASON\"; exit 3"});
    ASSERT_FALSE(started);
    EXPECT_THAT(started.message(), HasSubstr("exited with status 3"));
    EXPECT_THAT(started.message(), HasSubstr("bad config"));
}

TEST(Daemon, aDaemonThatNeverTakesItsNameTimesOut)
{
    testbench::PrivateBus bus;
    testbench::Daemon daemon("/bin/sleep", name);
    // sleep never takes the name. With a 200 ms limit the start fails, yet the process is left
    // running.
    auto started = daemon.start({"100"}, std::chrono::milliseconds(200));
    ASSERT_FALSE(started);
    EXPECT_THAT(started.message(),
                HasSubstr("did not take " + std::string(name)));
    EXPECT_TRUE(daemon.running());
}

TEST(Daemon, startAllStopsAtTheFirstFailure)
{
    testbench::PrivateBus bus;
    auto first = holder();
    testbench::Daemon broken("/bin/sh", "xyz.openbmc_project.TestBench.Other");
    auto last = holder();
    // The entries are started in turn: first takes its name, then broken's shell exits. last is
    // never launched, which is why its pid stays -1.
    auto started = testbench::startAll(
        {{first, {name}}, {broken, {"-c", "echo no luck"}}, {last, {name}}});
    ASSERT_FALSE(started);
    EXPECT_THAT(started.message(), HasSubstr("no luck"));
    EXPECT_TRUE(first.ownsName());
    EXPECT_EQ(last.pid(), -1);
}

TEST(Daemon, launchDoesNotWait)
{
    testbench::PrivateBus bus;
    testbench::Daemon daemon("/bin/sh", name);
    // launch returns without waiting for any name. wait then gives the raw status, which
    // WEXITSTATUS decodes to 4.
    daemon.launch({"-c", "exit 4"});
    auto status = daemon.wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 4);
}

} // namespace
