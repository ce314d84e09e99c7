// A daemon under test: a built program that owns one bus name on the test's
// private bus (DBUS_SYSTEM_BUS_ADDRESS, set by PrivateBus, or the one its
// environment names).
//
//   testbench::Daemon dbhubd(testbench::built("daemons/dbhubd/dbhubd"),
//                            "xyz.openbmc_project.data_center",
//                            {{"TARNEL_LOG_CAPTURE", log.path()}});
//   ASSERT_TRUE(dbhubd.start());            // fails with its output
//   ...
//   ASSERT_TRUE(dbhubd.restart({"--flag"}));  // waits for the name to go
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testbench
{

class Daemon
{
public:
    static constexpr std::chrono::milliseconds defaultTimeout =
        std::chrono::seconds(20);

    Daemon(std::string program, std::string busName,
           std::map<std::string, std::string> env = {});
    // Stops the daemon when it still runs.
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts the program with `args` and waits until it owns its name. On
    // failure (a timeout, or the daemon exited) the result says why and
    // holds the daemon's output.
    [[nodiscard]] ::testing::AssertionResult
        start(const std::vector<std::string>& args = {},
              std::chrono::milliseconds timeout = defaultTimeout);
    // Starts the program with `args` without waiting for anything (for a
    // daemon expected to exit; see wait()).
    void launch(const std::vector<std::string>& args = {});
    // Stops the daemon (SIGTERM, then SIGKILL after `grace`) and waits until
    // its name is released; the wait status (-1 when it was not started).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // stop(), then start(args): fails when the name stays owned.
    [[nodiscard]] ::testing::AssertionResult
        restart(const std::vector<std::string>& args = {},
                std::chrono::milliseconds timeout = defaultTimeout);
    // Waits for the daemon to exit by itself; its wait status, nullopt on
    // a timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // True while the process runs.
    bool running() const;
    // True while some connection owns the name.
    bool ownsName() const;
    int pid() const;
    // What the daemon wrote to stdout and stderr (the last run's).
    std::string output() const;
    const std::string& busName() const
    {
        return busName_;
    }
    // The environment added to the test's for the next start.
    std::map<std::string, std::string>& env()
    {
        return env_;
    }

private:
    bool waitUntilNameIs(bool owned, std::chrono::milliseconds timeout) const;
    std::string describe(const std::string& what) const;

    std::string program_;
    std::string busName_;
    std::map<std::string, std::string> env_;
    // The bus of the last start.
    std::string busAddress_;
    std::unique_ptr<Process> process_;
};

// One daemon of startAll() with its arguments.
struct DaemonStart
{
    Daemon& daemon;
    std::vector<std::string> args = {};
};

// Starts the daemons in order, each as Daemon::start() does; stops at the
// first that fails and answers its failure.
//
//   auto started = testbench::startAll({{dbhubd}, {echo, {"--echo"}}});
[[nodiscard]] ::testing::AssertionResult
    startAll(std::initializer_list<DaemonStart> daemons);

} // namespace testbench
