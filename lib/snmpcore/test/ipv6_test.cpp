// The IPv6 family against the network service stand-in.
#include "network_fixture.hpp"

#include <cstring>

namespace snmptest
{
namespace
{

// The protocol string the IP create call carries for IPv6 addresses.
constexpr const char* ipv6Protocol =
    "xyz.openbmc_project.Network.IP.Protocol.IPv6";

// Applies the defaults before the read, so fields the read skips keep their default values.
NetworkIpv6Config readConfig(int ethId)
{
    NetworkIpv6Config config;
    setDefaultNetworkIpv6Config(ethId, &config);
    getNetworkIpv6Config(static_cast<uint32_t>(ethId), &config);
    return config;
}

std::unique_ptr<NetworkIpv6AddressList> readAddresses(int ethId)
{
    auto list = std::make_unique<NetworkIpv6AddressList>();
    // Zeroing the list sets count to 0; getNetworkIpv6Address continues from the count it is given
    // (see the capacity test).
    std::memset(list.get(), 0, sizeof(*list));
    getNetworkIpv6Address(ethId, list.get());
    return list;
}

TEST_F(NetworkTest, Ipv6ConfigAndOperatingMode)
{
    serve();
    NetworkIpv6Config eth0 = quiet([] { return readConfig(0); });
    EXPECT_EQ(text(eth0.interfaceName), "eth0");
    // eth0 has DHCPv6 with the Stateless mode.
    EXPECT_EQ(text(eth0.operatingMode), "Stateless"); // v6, Stateless
    EXPECT_EQ(eth0.useDns, 1);
    EXPECT_EQ(eth0.useDomains, 0);
    EXPECT_EQ(text(eth0.defaultGateway), "0:0:0:0:0:0:0:0");
    NetworkIpv6Config eth1 = quiet([] { return readConfig(1); });
    EXPECT_EQ(text(eth1.operatingMode), "Stateful"); // both, Stateful
    EXPECT_EQ(eth1.useNtp, 1);

    const std::string p = dhcpConf;
    const std::string stateful = "xyz.openbmc_project.Network."
                                 "EthernetInterface.DHCPv6ModeType.Stateful";
    // DHCP settings without v6 (v4 alone, or an empty string) give Disabled whatever the mode is;
    // with v6, the Stateful mode string gives Stateful and any other string gives Stateless.
    struct Case
    {
        std::string mode, dhcp;
        const char* text;
    } cases[] = {{stateful, p + "v4", "Disabled"},
                 {stateful, p + "both", "Stateful"},
                 {"other", p + "both", "Stateless"},
                 {stateful, "", "Disabled"}};
    for (const auto& c : cases)
    {
        char out[64];
        getIpv6OperatingMode(c.mode, c.dhcp, out);
        EXPECT_EQ(text(out), c.text) << c.dhcp;
    }

    // No interface object: the mode alone is written.
    NetworkIpv6Config none;
    // The 'x' fill shows that for eth7 only operatingMode is written, as Disabled.
    std::memset(&none, 'x', sizeof(none));
    quiet([&] { getNetworkIpv6Config(7, &none); });
    EXPECT_EQ(text(none.operatingMode), "Disabled");
    EXPECT_EQ(std::string(none.interfaceName, 3), "xxx");

    // Without the network service, the mode becomes "N/A" and the name still comes from the id.
    serve(json::object(), false);
    NetworkIpv6Config failed = quiet([] { return readConfig(1); });
    EXPECT_THAT(stderr_,
                HasSubstr("getNetworkIpv6Config: GetManagedObjects fail.\n"));
    EXPECT_EQ(text(failed.operatingMode), "N/A");
    EXPECT_EQ(text(failed.interfaceName), "eth1");
}

TEST_F(NetworkTest, Ipv6AddressList)
{
    json objects = json::object();
    for (int i = 0; i < 3; ++i)
    {
        objects[std::string(eth1Path) + "/ipv6/a" + std::to_string(i)] =
            addressObject("2001:db8::" + std::to_string(i + 1), "SLAAC", 64);
    }
    // A length of another kind than a byte reads as -1.
    objects[std::string(eth1Path) + "/ipv6/a2"][ipIface]["properties"]
           ["PrefixLength"] = {{"sig", "u"}, {"value", 64}};
    // Entries follow the object paths a0, a1, a2; a2's length is retyped as "u" instead of "y".
    serve(objects);
    auto list = quiet([] { return readAddresses(1); });
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(text(list->entries[0].address), "2001:db8::1");
    EXPECT_EQ(text(list->entries[0].origin), "SLAAC");
    EXPECT_EQ(list->entries[0].prefixLength, 64);
    EXPECT_EQ(text(list->entries[1].objectPath),
              std::string(eth1Path) + "/ipv6/a1");
    // A non-byte length is read as -1.
    EXPECT_EQ(list->entries[2].prefixLength, -1);
    EXPECT_THAT(stderr_, HasSubstr("getNetworkIpv6Address: addrCount = 3.\n"));

    // eth7 has none: the default entry.
    list = quiet([] { return readAddresses(7); });
    // An interface with no addresses still gets one entry holding the defaults, and a count of 1.
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(text(list->entries[0].address), "N/A");
    EXPECT_EQ(text(list->entries[0].origin), "UNKNOWN");
    EXPECT_EQ(list->entries[0].prefixLength, -1);
    EXPECT_THAT(stderr_, HasSubstr("getNetworkIpv6Address: addrCount = 1.\n"));
}

TEST_F(NetworkTest, Ipv6AddressListStopsAtSixteen)
{
    json objects = json::object();
    // Twenty addresses, a10 to a29.
    for (int i = 10; i < 30; ++i)
    {
        objects[std::string(eth1Path) + "/ipv6/a" + std::to_string(i)] =
            addressObject("2001:db8::" + std::to_string(i), "Static", 64);
    }
    serve(objects);
    auto list = quiet([] { return readAddresses(1); });
    EXPECT_EQ(list->count, 16);
    // The list keeps sixteen, so its last entry is a25 (10 + 15) and its address ends in ::25.
    EXPECT_EQ(text(list->entries[15].address), "2001:db8::25");
    EXPECT_THAT(
        stderr_,
        HasSubstr("getNetworkIpv6Address: addrCount is bigger than 16.\n"));
    // When the list is capped, the "addrCount = " line is not logged.
    EXPECT_THAT(stderr_, Not(HasSubstr("addrCount = ")));

    // A count handed in never makes the list pass its capacity.
    auto base = std::make_unique<NetworkIpv6AddressList>();
    std::memset(base.get(), 0, sizeof(*base));
    // Starting from a count of 10, the read still stops at 16, the capacity.
    base->count = 10;
    quiet([&] { getNetworkIpv6Address(1, base.get()); });
    EXPECT_EQ(base->count, 16);
}

TEST_F(NetworkTest, Ipv6GatewayIsNormalised)
{
    serve();
    struct Case
    {
        const char* input;
        int result;
        const char* written; // nullptr: nothing written
    } cases[] = {
        {"2001:0db8:0000::0001", 0, "2001:db8::1"},
        {"fe80::1%lo", 0, "fe80::1%lo"}, // the scope kept
        {"", 0, ""},
        {"10.0.0.1", -1, nullptr},
        {"::", -1, nullptr},
        {"::1", -1, nullptr},
        {"2001:db8::zz", -1, nullptr},
    };
    for (const auto& c : cases)
    {
        // Clearing the calls makes changes() show only this case's writes.
        standin_->clearCalls();
        EXPECT_EQ(quiet([&] { return setIpv6DefaultGateway(0, c.input); }),
                  c.result)
            << c.input;
        std::vector<std::string> expected;
        if (c.written != nullptr)
        {
            expected.push_back("Set DefaultGateway6=\"" +
                               std::string(c.written) + "\"");
        }
        EXPECT_EQ(changes(), expected) << c.input;
    }
    EXPECT_EQ(quiet([] { return setIpv6DefaultGateway(0, nullptr); }), -1);
    EXPECT_THAT(stderr_,
                HasSubstr("setIpv6DefaultGateway: inputGateWay is null.\n"));
}

TEST_F(NetworkTest, Ipv6DhcpKeepsIpv4AsRead)
{
    serve();
    // eth1 is served with "both"; turning DHCPv6 off writes "v4".
    EXPECT_EQ(quiet([] { return setIpv6DHCPEnable(1, 0); }), 0); // both
    // eth0 has v4 off, so switching v6 on writes "v6", leaving IPv4 as it was read.
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "1"); }), 0);
    EXPECT_EQ(changes(),
              (std::vector<std::string>{
                  "Set DHCPEnabled=\"" + std::string(dhcpConf) + "v4\"",
                  "Set DHCPEnabled=\"" + std::string(dhcpConf) + "v6\""}));
    // Origin 0 with no address is refused.
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "0"); }), -1);
    EXPECT_THAT(
        stderr_,
        HasSubstr("setIpv6AddressAndOrigin: input origin is not dhcp.\n"));
}

TEST_F(NetworkTest, StaticIpv6AddressIsCreatedThenReplacesTheOld)
{
    const std::string oldPath = std::string(eth0Path) + "/ipv6/s1";
    serve({{oldPath, addressObject("2001:db8::9", "Static", 56)}});
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "0 2001:db8::5"); }),
              0);
    // The new address takes the old prefix 56 and an empty gateway; the old static object is
    // deleted only after the create.
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             std::string("IP ") + eth0Path + " [\"" +
                                 ipv6Protocol + "\",\"2001:db8::5\",56,\"\"]",
                             "Delete " + oldPath}));

    // Refused creation: the old static address stays.
    standin_->clearCalls();
    standin_->setReply(networkService, eth0Path,
                       "xyz.openbmc_project.Network.IP.Create", "IP",
                       {{"error", "org.freedesktop.DBus.Error.Failed"}});
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "0 2001:db8::6"); }),
              -2);
    EXPECT_THAT(
        stderr_,
        HasSubstr("setIpv6AddressAndOrigin: creat ipv6 address fail.\n"));
    // Only the failed IP call is recorded; no Delete follows it.
    EXPECT_EQ(changes().size(), 1u);
}

TEST_F(NetworkTest, StaticIpv6WithoutAnOldOneAndBadInput)
{
    serve();
    // eth0 has only a link-local address: a /64 is added, nothing deleted.
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "0 2001:db8::5"); }),
              0);
    // With no static IPv6 address to replace, the prefix defaults to 64 and nothing is deleted.
    EXPECT_EQ(changes(), (std::vector<std::string>{
                             std::string("IP ") + eth0Path + " [\"" +
                             ipv6Protocol + "\",\"2001:db8::5\",64,\"\"]"}));
    standin_->clearCalls();
    // Link-local, IPv4 and malformed addresses, origin 4, a setting with no address, and numbers
    // that do not fit the origin are all refused.
    for (const char* setting :
         {"0 fe80::5", "0 10.0.0.5", "0 2001:db8::zz", "4 2001:db8::5", "abc",
          "4294967297 2001:db8::5", "4294967296 2001:db8::5",
          "-4294967295 2001:db8::5"})
    {
        EXPECT_EQ(quiet([&] { return setIpv6AddressAndOrigin(0, setting); }),
                  -1)
            << setting;
    }
    EXPECT_TRUE(changes().empty());

    serve(json::object(), false);
    // With no network service the lookup fails and -2 comes back.
    EXPECT_EQ(quiet([] { return setIpv6AddressAndOrigin(0, "0 2001:db8::5"); }),
              -2);
}

} // namespace
} // namespace snmptest
