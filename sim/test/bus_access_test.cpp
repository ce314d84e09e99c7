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
#include "testbench/simulated_bmc.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using testbench::BusAnswer;
using testbench::BusMember;
using ::testing::UnorderedElementsAreArray;

constexpr const char* accessDenied = "org.freedesktop.DBus.Error.AccessDenied";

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
    testbench::SimulatedBmc bmc;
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
