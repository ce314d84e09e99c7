// The network families on a private bus: the network service of the
// platform stand-in (sim/platform/services/network.json) and the object
// mapper, with objects added or replaced inline per test.
#pragma once

#include "bus_suite.hpp"
#include "platform/standin.hpp"
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace snmptest
{

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

inline constexpr const char* networkService = "xyz.openbmc_project.Network";
inline constexpr const char* netRoot = "/xyz/openbmc_project/network";
inline constexpr const char* eth0Path = "/xyz/openbmc_project/network/eth0";
inline constexpr const char* eth1Path = "/xyz/openbmc_project/network/eth1";
inline constexpr const char* bond0Path = "/xyz/openbmc_project/network/bond0";
inline constexpr const char* ethIface =
    "xyz.openbmc_project.Network.EthernetInterface";
inline constexpr const char* ipIface = "xyz.openbmc_project.Network.IP";
inline constexpr const char* eth0Static =
    "/xyz/openbmc_project/network/eth0/ipv4/a1f0c3";
inline constexpr const char* dhcpConf =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPConf.";

// An address object of the IP interface, deletable.
inline json addressObject(const std::string& address, const std::string& origin,
                          int prefixLength)
{
    return {{ipIface,
             {{"properties",
               {{"Address", address},
                {"Origin",
                 "xyz.openbmc_project.Network.IP.AddressOrigin." + origin},
                {"PrefixLength", {{"sig", "y"}, {"value", prefixLength}}}}}}},
            {"xyz.openbmc_project.Object.Delete",
             {{"methods", {{"Delete", json::object()}}}}}};
}

// bond0 as the network service shows it while the bond exists.
inline json bondObjects()
{
    return {{bond0Path,
             {{ethIface,
               {{"properties",
                 {{"InterfaceName", "bond0"},
                  {"DefaultGateway", "192.168.10.1"},
                  {"DHCPEnabled", std::string(dhcpConf) + "none"},
                  {"DHCPv4UseDNS", false}}}}},
              {"xyz.openbmc_project.Object.Delete",
               {{"methods", {{"Delete", json::object()}}}}},
              {"xyz.openbmc_project.Network.IP.Create",
               {{"methods", {{"IP", {{"in", "ssys"}}}}}}}}},
            {std::string(bond0Path) + "/ipv4/b0",
             addressObject("192.168.10.30", "Static", 24)}};
}

class NetworkTest : public BusSuite
{
protected:
    // The network service of the stand-in (unless `network` is false) with
    // `objects` merged over it, and the object mapper.
    void serve(const json& objects = json::object(), bool network = true)
    {
        platform::Descriptions d;
        if (network)
        {
            d.files = {platform::serviceFile("network")};
            if (!objects.empty())
            {
                d.inlined.push_back(
                    {{"service", networkService}, {"objects", objects}});
            }
        }
        d.inlined.push_back(
            {{"service", "xyz.openbmc_project.ObjectMapper"},
             {"objectMapper", "/xyz/openbmc_project/object_mapper"}});
        standin_.reset();
        standin_ = std::make_unique<platform::Standin>(d);
    }

    // Runs `body` with standard error captured into stderr_.
    template <typename Body>
    auto quiet(Body&& body)
    {
        testbench::StderrCapture capture;
        if constexpr (std::is_void_v<decltype(body())>)
        {
            body();
            stderr_ = capture.text();
        }
        else
        {
            auto result = body();
            stderr_ = capture.text();
            return result;
        }
    }

    // The calls that change the network service, in order: "Set <name>",
    // "IP", "Delete <path>", "Bond".
    std::vector<std::string> changes() const
    {
        std::vector<std::string> out;
        for (const auto& c : standin_->calls())
        {
            if (c.member == "Set")
            {
                out.push_back("Set " + c.args.at(1).get<std::string>() + "=" +
                              c.args.at(2).at("value").dump());
            }
            else if (c.member == "Delete")
            {
                out.push_back("Delete " + c.path);
            }
            else if (c.member == "IP" || c.member == "Bond")
            {
                out.push_back(c.member + " " + c.path + " " + c.args.dump());
            }
        }
        return out;
    }
};

} // namespace snmptest
