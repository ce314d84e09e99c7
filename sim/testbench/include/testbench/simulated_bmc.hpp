// The whole simulated BMC (sim/run) for a test: started under a folder
// any user may pass through to reach its bus, with its bus exported as
// DBUS_SYSTEM_BUS_ADDRESS while it lives, and stopped with it (also when
// the test is killed: the simulation's owner is the test's process). Its
// stop passes on to the test's standard error the UBSan reports its
// processes wrote, each named with its process, and each death the
// supervisor noted with the last lines before it; a test that ends
// without the stop (a crash) gets them there all the same, from the
// simulation, which keeps the test's standard error for that.
//
//   testbench::SimulatedBmc bmc;
//   ASSERT_TRUE(bmc.started()) << bmc.startOutput();
//   testbench::BusClient bus;
#pragma once

#include "testbench/testbench.hpp"

#include <map>
#include <optional>
#include <string>

namespace testbench
{

class SimulatedBmc
{
public:
    // Starts it and waits for every daemon's first reading (sim/run
    // --detach); started() tells whether that came. `env` is added to the
    // environment every process of it starts with.
    explicit SimulatedBmc(std::map<std::string, std::string> env = {});
    ~SimulatedBmc();
    SimulatedBmc(const SimulatedBmc&) = delete;
    SimulatedBmc& operator=(const SimulatedBmc&) = delete;

    bool started() const
    {
        return started_;
    }
    // What sim/run printed while it started.
    const std::string& startOutput() const
    {
        return startOutput_;
    }
    // The fixed path `path` under the simulation's root.
    std::string at(const std::string& path) const;

private:
    std::string dir() const;

    TempDir work_;
    bool started_ = false;
    std::string startOutput_;
    std::optional<ScopedEnv> bus_;
};

} // namespace testbench
