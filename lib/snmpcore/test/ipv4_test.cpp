// The IPv4 family against the network service and object mapper of the
// platform stand-in.
#include "network_fixture.hpp"

#include <cstring>
#include <sys/socket.h>

namespace snmptest
{
namespace
{

// Fills the record with setDefaultNetworkIpv4Config first, so any field the read leaves alone
// still holds its default value rather than indeterminate bytes.
NetworkIpv4Config preset(int ethId)
{
    NetworkIpv4Config config;
    setDefaultNetworkIpv4Config(ethId, &config);
    return config;
}

TEST_F(NetworkTest, Ipv4FullRecordOfAStaticInterface)
{
    // With no objects given, serve() runs the network service from its service file plus the
    // object mapper; eth0 there has one Static address.
    serve();
    NetworkIpv4Config c = preset(0);
    // quiet captures standard error into stderr_, which the log check below reads.
    quiet([&] { getNetworkIpv4Config(0, &c); });
    EXPECT_EQ(text(c.interfaceName), "eth0");
    EXPECT_EQ(c.useDns, 1);
    EXPECT_EQ(c.useDomains, 1);
    EXPECT_EQ(c.useNtp, 0);
    EXPECT_EQ(text(c.address), "192.168.10.20");
    EXPECT_EQ(text(c.origin), "Static");
    EXPECT_EQ(text(c.defaultGateway), "192.168.10.1");
    EXPECT_EQ(text(c.netmask), "255.255.255.0");
    EXPECT_EQ(c.prefixLength, 24);
    EXPECT_EQ(text(c.addressObjPath), eth0Static);
    EXPECT_EQ(text(c.interfaceObjPath), eth0Path);
    // The log shows both prefixes the reader matches against: address objects under .../eth0/ipv4/
    // and the interface object at .../eth0 itself.
    EXPECT_THAT(
        stderr_,
        HasSubstr("getNetworkIpv4Config: v4PathStart:"
                  "/xyz/openbmc_project/network/eth0/ipv4/, ethPathStart:"
                  "/xyz/openbmc_project/network/eth0.\n"));
}

TEST_F(NetworkTest, Ipv4PartialAndOddValues)
{
    // These objects are merged over eth1's served data: an empty DefaultGateway, an Origin that is
    // neither DHCP, Static nor SLAAC, and a PrefixLength sent with signature "q" instead of the
    // byte "y".
    serve({{eth1Path, {{ethIface, {{"properties", {{"DefaultGateway", ""}}}}}}},
           {"/xyz/openbmc_project/network/eth1/ipv4/c4d2e8",
            {{ipIface,
              {{"properties",
                {{"Origin", "xyz.openbmc_project.Network.IP.AddressOrigin."
                            "Tentative"},
                 {"PrefixLength", {{"sig", "q"}, {"value", 16}}}}}}}}}});
    NetworkIpv4Config c = preset(1);
    // Set to 9 before the read, so the check at the end can tell whether the reader wrote the
    // field or skipped it.
    c.prefixLength = 9;
    quiet([&] { getNetworkIpv4Config(1, &c); });
    // An empty gateway string is read as 0.0.0.0.
    EXPECT_EQ(text(c.defaultGateway), "0.0.0.0");
    EXPECT_EQ(text(c.origin), "UNKNOWN");
    // The netmask is "N/A" here, and the prefix length below still holds 9.
    EXPECT_EQ(text(c.netmask), "N/A");
    EXPECT_EQ(c.prefixLength, 9) << "a non-byte length leaves the field";

    // An interface without objects: only the interface path is written.
    NetworkIpv4Config none;
    // Filling every byte with 'x' (0x78) shows which fields the reader writes: written fields
    // change, untouched ones keep the pattern.
    std::memset(&none, 'x', sizeof(none));
    quiet([&] { getNetworkIpv4Config(7, &none); });
    EXPECT_EQ(text(none.interfaceObjPath), "/xyz/openbmc_project/network/eth7");
    EXPECT_EQ(std::string(none.address, 3), "xxx");
    // An int made of four 'x' bytes reads 0x78787878, so useDns was never written for eth7.
    EXPECT_EQ(none.useDns, 0x78787878);
}

TEST_F(NetworkTest, Ipv4UnreachableServiceGivesDefaults)
{
    // network=false serves only the object mapper, so both GetManagedObjects on the network
    // service and the mapper's GetSubTreePaths fail.
    serve(json::object(), false);
    NetworkIpv4Config c;
    std::memset(&c, 'x', sizeof(c));
    quiet([&] { getNetworkIpv4Config(1, &c); });
    // Even on failure the interface name comes from the id ("eth1" for 1), while the address,
    // origin, gateway and prefix get fixed fallbacks.
    EXPECT_EQ(text(c.interfaceName), "eth1");
    EXPECT_EQ(text(c.address), "N/A");
    EXPECT_EQ(text(c.origin), "UNKNOWN");
    EXPECT_EQ(text(c.defaultGateway), "0.0.0.0");
    EXPECT_EQ(text(c.addressObjPath), "");
    EXPECT_EQ(c.prefixLength, 0);
    EXPECT_THAT(stderr_,
                HasSubstr("getNetworkIpv4Config: GetManagedObjects fail.\n"));
    // A failed subtree lookup makes getNetworkBondUse report 0.
    EXPECT_EQ(quiet([] { return getNetworkBondUse(); }), 0);
    EXPECT_THAT(stderr_,
                HasSubstr("getNetworkBondUse: GetSubTreePaths fail.\n"));
    EXPECT_EQ(quiet([] { return getIpv4EthObj(0); }), "");
}

TEST_F(NetworkTest, BondStandsForEveryInterface)
{
    serve(bondObjects());
    char path[64];
    // While bond0 exists, both eth0 and eth1 resolve to the bond0 path.
    for (int eth : {0, 1})
    {
        quiet([&] { getEthInterfaceObjPath(eth, path); });
        EXPECT_EQ(text(path), bond0Path);
    }
    NetworkIpv4Config c = preset(0);
    quiet([&] { getNetworkIpv4Config(0, &c); });
    EXPECT_EQ(text(c.address), "192.168.10.30");
    EXPECT_EQ(text(c.interfaceName), "bond0");
    // getIpv4EthObj likewise returns bond0's address object for eth1.
    EXPECT_EQ(quiet([] { return getIpv4EthObj(1); }),
              std::string(bond0Path) + "/ipv4/b0");
}

TEST_F(NetworkTest, ConvertersAndChecks)
{
    const std::vector<std::pair<uint32_t, const char*>> masks{
        {24, "255.255.255.0"}, {20, "255.255.240.0"}, {32, "255.255.255.255"},
        {0, "0.0.0.0"},        {1, "128.0.0.0"},      {33, "0.0.0.0"}};
    for (const auto& [length, mask] : masks)
    {
        EXPECT_EQ(getIpv4SubNetmask(length), mask) << length;
    }
    const std::string origin = "xyz.openbmc_project.Network.IP.AddressOrigin.";
    // Only the full AddressOrigin prefix maps: a bare "Static" or the unknown "Other" both give
    // UNKNOWN.
    EXPECT_EQ(convertAddressOrigin(origin + "DHCP"), "DHCP");
    EXPECT_EQ(convertAddressOrigin(origin + "SLAAC"), "SLAAC");
    EXPECT_EQ(convertAddressOrigin(origin + "Other"), "UNKNOWN");
    EXPECT_EQ(convertAddressOrigin("Static"), "UNKNOWN");
    // 169.254.x.x, fe80::, the unspecified :: and the loopback ::1 all count as local.
    for (const char* local : {"169.254.3.4", "fe80::1", "::", "::1"})
    {
        EXPECT_EQ(isLinkLocalIP(local), 1) << local;
    }
    EXPECT_EQ(isLinkLocalIP("10.0.0.1"), 0);
    // A three-part dotted address fails for AF_INET, and a null string gives 0.
    EXPECT_EQ(isValidIP(AF_INET, "10.1.2"), 0);
    EXPECT_EQ(isValidIP(AF_INET, "10.1.2.3"), 1);
    EXPECT_EQ(isValidIP(AF_INET6, "2001:db8::1"), 1);
    EXPECT_EQ(isValidIP(AF_INET, nullptr), 0);

    const std::string p = dhcpConf;
    // The two flags map to v4 and v6: both set is "both", neither is "none".
    EXPECT_EQ(convertDhcpBoolToEnumString(1, 1), p + "both");
    EXPECT_EQ(convertDhcpBoolToEnumString(1, 0), p + "v4");
    EXPECT_EQ(convertDhcpBoolToEnumString(0, 1), p + "v6");
    EXPECT_EQ(convertDhcpBoolToEnumString(0, 0), p + "none");
    // With 0 as the second argument, 1 comes back for "both" and "v6" and 0 for "v4"; an empty
    // string gives 0.
    EXPECT_EQ(convertDhcpEnumStringToBool(p + "both", 0), 1);
    EXPECT_EQ(convertDhcpEnumStringToBool(p + "v6", 0), 1);
    EXPECT_EQ(convertDhcpEnumStringToBool(p + "v4", 0), 0);
    EXPECT_EQ(convertDhcpEnumStringToBool("", 1), 0);
}

TEST_F(NetworkTest, StaticAddressIsCreatedBeforeTheOldOneIsDeleted)
{
    serve();
    // Expected order: create the new address with IPv4, the old prefix 24 and the interface
    // gateway; then set DefaultGateway; then delete the old object. Because the create comes
    // first, a refused create leaves the old address in place.
    EXPECT_EQ(quiet([] { return setIpv4Address(0, "192.168.10.77"); }), 0);
    EXPECT_EQ(changes(),
              (std::vector<std::string>{
                  std::string("IP ") + eth0Path +
                      " [\"xyz.openbmc_project.Network.IP.Protocol.IPv4\","
                      "\"192.168.10.77\",24,\"192.168.10.1\"]",
                  "Set DefaultGateway=\"192.168.10.1\"",
                  std::string("Delete ") + eth0Static}));
}

TEST_F(NetworkTest, RefusedCreateKeepsTheOldAddress)
{
    serve();
    standin_->setReply(networkService, eth0Path,
                       "xyz.openbmc_project.Network.IP.Create", "IP",
                       {{"error", "xyz.openbmc_project.Common.Error."
                                  "InvalidArgument"}});
    // A refused bus call yields -2, and both the inner and the outer function log their line.
    EXPECT_EQ(quiet([] { return setIpv4Address(0, "192.168.10.77"); }), -2);
    EXPECT_THAT(stderr_,
                HasSubstr("createIpv4Address: creat ipv4 address fail.\n"));
    EXPECT_THAT(
        stderr_,
        HasSubstr("deleteAndCreateIpv4Address: creat ipv4 address fail.\n"));
    // No Delete was sent, so the old static address remains.
    EXPECT_TRUE(
        standin_->calls("xyz.openbmc_project.Object.Delete", "Delete").empty());
}

TEST_F(NetworkTest, FailedDeleteLeavesBothAddresses)
{
    serve();
    // The old object's Delete now fails.
    standin_->setReply(networkService, eth0Static,
                       "xyz.openbmc_project.Object.Delete", "Delete",
                       {{"error", "org.freedesktop.DBus.Error.Failed"}});
    EXPECT_EQ(quiet([] {
                  // Called directly with the new address, prefix, gateway, interface path and the
                  // path of the old object.
                  return deleteAndCreateIpv4Address("192.168.10.78", 24,
                                                    "192.168.10.1", eth0Path,
                                                    eth0Static);
              }),
              -2);
    EXPECT_THAT(
        stderr_,
        HasSubstr("deleteAndCreateIpv4Address: delete ipv4 address fail.\n"));
    // The create has already gone through, so both the new and the old address exist.
    EXPECT_EQ(changes().front().substr(0, 3), "IP ");
}

TEST_F(NetworkTest, AddressCameFromDhcpOrIsTheSame)
{
    serve();
    // eth1's address came from DHCP: the static one is only added.
    EXPECT_EQ(quiet([] { return setIpv4Address(1, "10.20.3.50"); }), 0);
    // eth0's static address set again: never deleted after its creation.
    EXPECT_EQ(quiet([] { return setIpv4Address(0, "192.168.10.20"); }), 0);
    auto all = changes();
    // Four changes (an IP create plus a gateway Set for each interface) and no Delete.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].substr(0, 3 + std::strlen(eth1Path)),
              std::string("IP ") + eth1Path);
    // eth1's gateway as the service serves it.
    EXPECT_EQ(all[1], "Set DefaultGateway=\"10.20.0.1\"");
    EXPECT_EQ(all[2].substr(0, 3 + std::strlen(eth0Path)),
              std::string("IP ") + eth0Path);
}

TEST_F(NetworkTest, AddressAndOriginInputs)
{
    serve();
    struct Case
    {
        const char* setting;
        int result;
        const char* line;
    };
    // Each setting is an origin number, optionally followed by an address: 0 is static and 1 is
    // DHCP. Each refused form returns -1 and logs its own line.
    const std::vector<Case> refused{
        {"0", -1, "setIpv4AddressAndOrigin: input origin is not dhcp.\n"},
        {"2", -1, "setIpv4AddressAndOrigin: input origin is not dhcp.\n"},
        {"x", -1, "setIpv4AddressAndOrigin: input origin is error.\n"},
        {"abc", -1,
         "setIpv4AddressAndOrigin: input origin  and  address format is "
         "invalid.\n"},
        {"3 10.0.0.5", -1,
         "setIpv4AddressAndOrigin: input origin  is not static.\n"},
        {"0 169.254.3.4", -1,
         "setIpv4AddressAndOrigin: inputAddress is local ip.\n"},
        {"0 10.1.2", -1,
         "setIpv4AddressAndOrigin: inputAddress is not ipv4 ip.\n"},
        // Numbers a 32-bit origin cannot hold never wrap onto 0 or 1.
        {"4294967297 1.2.3.4", -1,
         "setIpv4AddressAndOrigin: input origin  and  address format is "
         "invalid.\n"},
        {"4294967296 10.0.0.5", -1,
         "setIpv4AddressAndOrigin: input origin  and  address format is "
         "invalid.\n"},
        // "%u" reads a sign: "-0" is the static origin, any other negative
        // number one outside the origins.
        {"-4294967295 10.0.0.5", -1,
         "setIpv4AddressAndOrigin: input origin  is not static.\n"},
        {"-1 10.0.0.5", -1,
         "setIpv4AddressAndOrigin: input origin  is not static.\n"},
        {"-0 169.254.3.4", -1,
         "setIpv4AddressAndOrigin: inputAddress is local ip.\n"},
    };
    for (const auto& c : refused)
    {
        EXPECT_EQ(quiet([&] { return setIpv4AddressAndOrigin(0, c.setting); }),
                  c.result)
            << c.setting;
        EXPECT_THAT(stderr_, HasSubstr(c.line)) << c.setting;
    }
    EXPECT_EQ(quiet([] { return setIpv4AddressAndOrigin(0, nullptr); }), -1);
    // setIpv4Address also refuses IPv6 link-local and loopback strings as local.
    for (const char* address : {"169.254.3.4", "fe80::1", "::1"})
    {
        EXPECT_EQ(quiet([&] { return setIpv4Address(0, address); }), -1);
        EXPECT_THAT(stderr_,
                    HasSubstr("setIpv4Address: inputAddress is local ip.\n"));
    }
    // None of the refused inputs reached the bus.
    EXPECT_TRUE(changes().empty());

    // "1 10.0.0.5" switches DHCPv4 on (eth0 has v6) and ignores the address.
    EXPECT_EQ(quiet([] { return setIpv4AddressAndOrigin(0, "1 10.0.0.5"); }),
              0);
    // eth0 already has DHCPv6, so turning on v4 writes "both".
    EXPECT_EQ(changes(),
              (std::vector<std::string>{"Set DHCPEnabled=\"" +
                                        std::string(dhcpConf) + "both\""}));
}

TEST_F(NetworkTest, DhcpEnableKeepsTheOtherFamily)
{
    serve();
    // eth1 is served with "both"; turning v4 off for it writes "v6", which keeps the IPv6 half.
    EXPECT_EQ(quiet([] { return setIpv4DHCPEnable(1, 0); }), 0); // both
    EXPECT_EQ(changes().back(),
              "Set DHCPEnabled=\"" + std::string(dhcpConf) + "v6\"");

    // The write refused: -2 and its line.
    serve({{eth0Path,
            {{ethIface,
              {{"properties",
                {{"DHCPEnabled",
                  {{"sig", "s"},
                   {"value", std::string(dhcpConf) + "none"},
                   {"readOnly", true}}}}}}}}}});
    // The DHCPEnabled property is served read-only, so the Set fails and the function returns -2.
    EXPECT_EQ(quiet([] { return setIpv4DHCPEnable(0, 1); }), -2);
    EXPECT_THAT(stderr_,
                HasSubstr("setIpv4DHCPEnable: set DHCPEnabled fail.\n"));
}

} // namespace
} // namespace snmptest
