#include "testbench/simulated_bmc.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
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

// What the stop told but its UBSan report lines: runTool() passed those
// on already.
std::string withoutReports(const std::string& told)
{
    std::istringstream lines(told);
    std::string rest;
    for (std::string line; std::getline(lines, line);)
    {
        if (!isUbsanReportLine(line))
        {
            rest += line + "\n";
        }
    }
    return rest;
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
    // What the stop tells (the UBSan reports in its processes' logs, by
    // name, and each death with its last lines) goes on to the test's
    // standard error, where scripts/test finds the reports: runTool()
    // passes on the report lines, this the rest.
    auto run = runTool({script(), "--stop", dir(), "--build-dir", buildDir()},
                       {}, std::chrono::seconds(180));
    std::fputs(withoutReports(run.err).c_str(), stderr);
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
