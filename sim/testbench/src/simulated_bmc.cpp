#include "testbench/simulated_bmc.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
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
    // Its standard error is the test's: should the test end without
    // stopping it (a crash), the simulation tells there what its logs hold
    // before it removes them, for scripts/test to count the reports.
    Process detach({script(), "--detach", dir(), "--no-build", "--build-dir",
                    buildDir(), "--owner", std::to_string(getpid())},
                   std::move(env), Process::Streams::errorToTest);
    const auto status = detach.wait(std::chrono::seconds(240));
    if (!status)
    {
        detach.stop(std::chrono::milliseconds(0));
    }
    started_ = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    startOutput_ = detach.output();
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
