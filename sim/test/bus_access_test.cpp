// Who may change what on the bus: in the simulated BMC (whose bus lets any
// user in), a user who is neither root nor a daemon's own calls every
// method and writes every writable property each daemon serves. All of
// them answer org.freedesktop.DBus.Error.AccessDenied and change nothing,
// but the few members meant for everyone, which answer as they answer
// root. Introspection and property reads stay open to everyone: the
// walk and the reads are made as that user.
#include "testbench/bus_client.hpp"
#include "testbench/bus_members.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using testbench::BusAnswer;
using testbench::BusMember;
using ::testing::UnorderedElementsAreArray;

constexpr const char* accessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// The simulated BMC, started for the test under a folder any user may
// pass through to reach its bus, and stopped with it (also when the test
// is killed: the simulation's owner is this process).
class SimulatedBmc
{
public:
    SimulatedBmc() : work_("tarnel-bus-access")
    {
        std::filesystem::permissions(work_.path(),
                                     std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        auto run = testbench::runTool(
            {script(), "--detach", dir(), "--no-build", "--build-dir",
             testbench::buildDir(), "--owner", std::to_string(getpid())},
            {}, std::chrono::seconds(240));
        started_ = run.status == 0;
        startOutput_ = run.out + run.err;
        if (started_)
        {
            bus_.emplace("DBUS_SYSTEM_BUS_ADDRESS",
                         "unix:path=" + dir() + "/bus/system_bus_socket");
        }
    }
    ~SimulatedBmc()
    {
        testbench::runTool(
            {script(), "--stop", dir(), "--build-dir", testbench::buildDir()},
            {}, std::chrono::seconds(180));
    }
    SimulatedBmc(const SimulatedBmc&) = delete;
    SimulatedBmc& operator=(const SimulatedBmc&) = delete;

    bool started() const
    {
        return started_;
    }
    const std::string& startOutput() const
    {
        return startOutput_;
    }

private:
    static std::string script()
    {
        return testbench::sourceDir() + "/sim/run";
    }
    std::string dir() const
    {
        return work_.path() + "/sim";
    }

    testbench::TempDir work_;
    bool started_ = false;
    std::string startOutput_;
    std::optional<testbench::ScopedEnv> bus_;
};

// A member any caller may use, with the arguments the test calls it with
// (harmless: they change nothing a daemon keeps).
struct OpenMember
{
    std::string name;
    std::vector<std::string> arguments = {};
};

struct ServiceAccess
{
    const char* service;
    // The members only privileged callers may use.
    std::vector<std::string> guarded;
    std::vector<OpenMember> open;
};

const ServiceAccess services[] = {
    {"xyz.openbmc_project.data_center",
     {"select", "replace", "delete", "insert", "update", "persistenceMemDb",
      "createTable", "execSql"},
     {}},
    {"xyz.openbmc_project.Idl",
     {"DeleteAll", "DeleteSql", "IdlCap", "LogType", "Commit"},
     {}},
    // PSU 0's bus and address.
    {"xyz.openbmc.PSU.Manager", {"redundancy"}, {{"GetIndex", {"7", "88"}}}},
    {"xyz.openbmc_project.tarnel.fanMode",
     {"fanMode", "AllFanRate", "logflag", "fanModePermanentSave", "valuePwm",
      "valueRate", "value"},
     {}},
    {"xyz.openbmc_project.arrayd", {}, {}},
    // The setting the simulation starts with.
    {"xyz.openbmc_project.failover", {}, {{"setFailOver", {"true", "-1"}}}},
    {"xyz.openbmc_project.tarnel.thermwatchd",
     {"TimerInterval"},
     {{"StartTimer"}, {"StopTimer"}}},
    // No session has the empty key.
    {"xyz.openbmc_project.tarnel.shellsessd",
     {"counts"},
     {{"getSessionInfo"}, {"deleteSession"}}},
    {"xyz.openbmc.history.record", {}, {}},
    {"xyz.openbmc.monitor", {}, {}},
};

const OpenMember* openMember(const ServiceAccess& row, const std::string& name)
{
    for (const auto& open : row.open)
    {
        if (open.name == name)
        {
            return &open;
        }
    }
    return nullptr;
}

std::string describe(const BusMember& m)
{
    return m.path + " " + m.interface + "." + m.name;
}

TEST(BusAccess, OnlyPrivilegedCallersChangeWhatTheDaemonsServe)
{
    SimulatedBmc bmc;
    ASSERT_TRUE(bmc.started()) << bmc.startOutput();

    // Root's answers to the open members, for the same calls.
    std::map<std::string, BusAnswer> rootAnswers;
    {
        testbench::BusClient root;
        for (const auto& row : services)
        {
            for (const auto& m : testbench::changingMembers(root, row.service))
            {
                if (const OpenMember* open = openMember(row, m.name))
                {
                    rootAnswers[row.service + describe(m)] =
                        testbench::callMethod(root, row.service, m,
                                              open->arguments);
                }
            }
        }
    }

    testbench::runAsOtherUser([&] {
        testbench::BusClient other;
        for (const auto& row : services)
        {
            SCOPED_TRACE(row.service);
            std::set<std::string> names;
            for (const auto& m : testbench::changingMembers(other, row.service))
            {
                SCOPED_TRACE(describe(m));
                names.insert(m.name);
                if (const OpenMember* open = openMember(row, m.name))
                {
                    ASSERT_EQ(m.kind, BusMember::Kind::method);
                    EXPECT_EQ(testbench::callMethod(other, row.service, m,
                                                    open->arguments),
                              rootAnswers[row.service + describe(m)]);
                }
                else if (m.kind == BusMember::Kind::method)
                {
                    EXPECT_EQ(testbench::callMethod(other, row.service, m),
                              (BusAnswer{accessDenied, ""}));
                }
                else
                {
                    const auto before =
                        testbench::readProperty(other, row.service, m);
                    EXPECT_EQ(before.error, "");
                    EXPECT_EQ(testbench::writeOtherValue(other, row.service, m),
                              (BusAnswer{accessDenied, ""}));
                    EXPECT_EQ(testbench::readProperty(other, row.service, m),
                              before);
                }
            }
            // Every member is in the table: a new one is decided on.
            std::vector<std::string> expected = row.guarded;
            for (const auto& open : row.open)
            {
                expected.push_back(open.name);
            }
            EXPECT_THAT(names, UnorderedElementsAreArray(expected));
        }
    });
}

} // namespace
