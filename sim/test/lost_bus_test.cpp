// The daemons, on an asio loop or on sd-event, as a supervisor sees them
// when the system bus drops them: each exits with a failure status, so
// that systemd starts it again under Restart=on-failure as well as
// Restart=always.
#include "hwsim/control.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

// What a daemon needs around it to start: files under the root, its
// environment, peers on the bus.
struct Surroundings
{
    testbench::TempRoot& root;
    std::map<std::string, std::string> env;
    std::vector<std::unique_ptr<testbench::Daemon>> peers;
};

// arrayd reads the host state, finds its card over the simulated I2C bus,
// loads the simulated vendor library and creates its tables in dbhubd
// before it owns its name. Fails with the reason (the case stops there:
// ASSERT_TRUE).
::testing::AssertionResult arraydSurroundings(Surroundings& s)
{
    for (const char* dir :
         {"/var/volatile", "/usr/sbin", "/usr/share/raid", "/run", "/tmp"})
    {
        testbench::makeDirs(s.root.at(dir));
    }
    testbench::writeFile(s.root.at("/usr/sbin/raid_cfg.json"),
                         R"({"read_data_period": 5})");
    testbench::writeFile(s.root.at("/usr/share/raid/raidi2cdetectconf.ini"),
                         "RAIDCARDI2CCHANNEL=3\n"
                         "RAIDCARDSCANHDDSMARTCYCLE=10\n"
                         "RAIDCARDUSERSLOT=0\n"
                         "LASTCONFIGLINE\n");
    hwsim::Control hw(s.root.at("/tmp"));
    hw.addDevice(3, {{"addr", 1}, {"regs", {{"0x00", 2}}}});
    hw.writeDescription();
    s.env = hw.env();
    const char* vendor = std::getenv("FAKEVENDOR_DIR");
    s.env["LD_LIBRARY_PATH"] = vendor != nullptr ? vendor : "";
    s.env["FAKE_RAID_SCENARIO"] =
        testbench::sourceDir() + "/daemons/arrayd/config/sim_scenario.json";
    s.env["TARNEL_ARRAYD_DETECT_PAUSE_MS"] = "10";
    s.peers.push_back(std::make_unique<testbench::Daemon>(
        testbench::built("sim/platform/platform-standin"),
        "xyz.openbmc_project.State.Host"));
    s.peers.push_back(std::make_unique<testbench::Daemon>(
        testbench::built("daemons/dbhubd/dbhubd"),
        "xyz.openbmc_project.data_center"));
    return testbench::startAll(
        {{*s.peers[0],
          {testbench::sourceDir() + "/sim/platform/services/host-state.json"}},
         {*s.peers[1], {"print_off"}}});
}

struct LostBusCase
{
    const char* program;
    const char* busName;
    std::vector<std::string> args;
    // Sets up what the daemon needs to start; none when empty.
    std::function<::testing::AssertionResult(Surroundings&)> surroundings = {};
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
    {"daemons/arrayd/arrayd",
     "xyz.openbmc_project.arrayd",
     {"print_off"},
     arraydSurroundings},
    // On sd-event.
    {"daemons/faultlogd/faultlogd", "xyz.openbmc_project.Idl", {}},
    {"daemons/powerunitd/powerunitd", "xyz.openbmc.PSU.Manager", {}},
    {"daemons/histrecd/histrecd", "xyz.openbmc.history.record", {}},
    {"daemons/svcwatchd/svcwatchd", "xyz.openbmc.monitor", {}},
};

TEST(LostBus, eachDaemonExitsWithAFailureStatus)
{
    for (const auto& c : lostBusCases)
    {
        SCOPED_TRACE(c.program);
        testbench::TempRoot root;
        auto bus = std::make_unique<testbench::PrivateBus>();
        Surroundings around{root, {}, {}};
        if (c.surroundings)
        {
            ASSERT_TRUE(c.surroundings(around));
        }
        testbench::Daemon daemon(testbench::built(c.program), c.busName,
                                 around.env);
        ASSERT_TRUE(daemon.start(c.args, std::chrono::seconds(60)));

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
