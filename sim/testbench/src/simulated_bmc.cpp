#include "testbench/simulated_bmc.hpp"

#include <chrono>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace testbench
{

namespace
{

std::string script()
{
    return sourceDir() + "/sim/run";
}

} // namespace

SimulatedBmc::SimulatedBmc(std::map<std::string, std::string> env) :
    work_("tarnel-simulated-bmc")
{
    std::filesystem::permissions(work_.path(),
                                 std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    auto run =
        runTool({script(), "--detach", dir(), "--no-build", "--build-dir",
                 buildDir(), "--owner", std::to_string(getpid())},
                std::move(env), std::chrono::seconds(240));
    started_ = run.status == 0;
    startOutput_ = run.out + run.err;
    if (started_)
    {
        bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS",
                     "unix:path=" + dir() + "/bus/system_bus_socket");
    }
}

SimulatedBmc::~SimulatedBmc()
{
    runTool({script(), "--stop", dir(), "--build-dir", buildDir()}, {},
            std::chrono::seconds(180));
}

std::string SimulatedBmc::at(const std::string& path) const
{
    return dir() + "/root" + path;
}

std::string SimulatedBmc::dir() const
{
    return work_.path() + "/sim";
}

} // namespace testbench
