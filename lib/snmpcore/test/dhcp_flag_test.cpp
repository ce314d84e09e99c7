// The DHCP option flags against the network service stand-in.
#include "network_fixture.hpp"

#include <functional>

namespace snmptest
{
namespace
{

using Getter = uint32_t (*)(const char*);
using Setter = int (*)(int, int);

// One option flag: its D-Bus property, its getter and setter, and the words the expected lines
// use. setter names the setter in its lines, inputWord and newWord appear in the refusal and
// same-value lines, and getter appears in the read failure line.
struct Flag
{
    const char* property;
    Getter get;
    Setter set;
    const char* setter;
    const char* inputWord;
    const char* newWord;
    const char* getter;
};

// All six flags, IPv4 and IPv6, each checked by the same tests below.
const Flag flags[] = {
    {"DHCPv4UseDNS", getIpv4UseDNSServerFlag, setIpv4UseDNSServer,
     "setIpv4UseDNSServer", "v4UseDNSFlag", "newDNSFlag",
     "getIpv4UseDNSServerFlag"},
    {"DHCPv4UseDomains", getIpv4UseDomainFlag, setIpv4UseDomains,
     "setIpv4UseDomains", "v4DomainsFlag", "newDomainsFlag",
     "getIpv4UseDomainFlag"},
    {"DHCPv4UseNTP", getIpv4UseNTPFlag, setIpv4UseNTP, "setIpv4UseNTP",
     "v4NTPFlag", "newNTPFlag", "getIpv4UseNTPFlag"},
    {"DHCPv6UseDNS", getIpv6UseDNSServerFlag, setIpv6UseDNSServer,
     "setIpv6UseDNSServer", "v6UseDNSFlag", "newDNSFlag",
     "getIpv6UseDNSServerFlag"},
    {"DHCPv6UseDomains", getIpv6UseDomainFlag, setIpv6UseDomains,
     "setIpv6UseDomains", "v6DomainsFlag", "newDomainsFlag",
     "getIpv6UseDomainFlag"},
    {"DHCPv6UseNTP", getIpv6UseNTPFlag, setIpv6UseNTP, "setIpv6UseNTP",
     "v6NTPFlag", "newNTPFlag", "getIpv6UseNTPFlag"},
};

// Each flag of eth0 as network.json has it.
const std::map<std::string, uint32_t> eth0Flags{
    {"DHCPv4UseDNS", 1}, {"DHCPv4UseDomains", 1}, {"DHCPv4UseNTP", 0},
    {"DHCPv6UseDNS", 1}, {"DHCPv6UseDomains", 0}, {"DHCPv6UseNTP", 0}};

// For each flag: eth0 reads its network.json value and eth1 reads 1. Writing the current value
// prints the same-value line and changes nothing. Writing the other value sends one Set and reads
// back. For example DHCPv4UseNTP reads 0; setting 1 records "Set DHCPv4UseNTP=true" and then reads
// 1.
TEST_F(NetworkTest, EachFlagIsReadAndWrittenOnlyWhenChanged)
{
    serve();
    for (const Flag& f : flags)
    {
        SCOPED_TRACE(f.property);
        uint32_t now = eth0Flags.at(f.property);
        EXPECT_EQ(f.get(eth0Path), now);
        EXPECT_EQ(f.get(eth1Path), 1u);

        // Cleared per flag so that changes() shows only this flag's calls.
        standin_->clearCalls();
        // The first argument is the ethId; 0 selects eth0.
        EXPECT_EQ(quiet([&] { return f.set(0, static_cast<int>(now)); }), 0);
        EXPECT_THAT(stderr_, HasSubstr(std::string(f.setter) + ": " +
                                       f.newWord + "(" + std::to_string(now) +
                                       ") is same with old config.\n"));
        EXPECT_TRUE(changes().empty());

        EXPECT_EQ(quiet([&] { return f.set(0, now == 1 ? 0 : 1); }), 0);
        EXPECT_EQ(changes(), (std::vector<std::string>{
                                 std::string("Set ") + f.property + "=" +
                                 (now == 1 ? "false" : "true")}));
        EXPECT_EQ(f.get(eth0Path), now == 1 ? 0u : 1u);
    }
}

TEST_F(NetworkTest, FlagInputIsCheckedBeforeAnyCall)
{
    serve();
    struct Case
    {
        int ethId, flag;
    } refused[] = {{2, 1}, {0, 2}, {-1, 0}, {0, -1}};
    for (const Flag& f : flags)
    {
        for (const auto& c : refused)
        {
            EXPECT_EQ(quiet([&] { return f.set(c.ethId, c.flag); }), -1);
            EXPECT_THAT(stderr_,
                        HasSubstr(std::string(f.setter) + ": " + f.inputWord +
                                  ":" + std::to_string(c.flag) + ", ethId:" +
                                  std::to_string(c.ethId) + ".\n"));
        }
    }
    // The whole loop, six flags by four cases, made no call at all.
    EXPECT_TRUE(standin_->calls().empty());
}

// A flag that cannot be read is not taken as false: the setter writes the
// new value, either one, and reports the write's result.
TEST_F(NetworkTest, UnreadableFlagIsWrittenNotTakenAsFalse)
{
    // Served with no objects and false: every getter gives 0 with its read failure line.
    serve(json::object(), false);
    for (const Flag& f : flags)
    {
        SCOPED_TRACE(f.property);
        EXPECT_EQ(quiet([&] { return f.get(eth0Path); }), 0u);
        EXPECT_THAT(stderr_, HasSubstr(std::string(f.getter) + ": Get " +
                                       f.property + " fail.\n"));
        for (int value : {0, 1})
        {
            // Both values are written, and each gives -2 from the failed Set. Neither is compared
            // with an unreadable old value.
            EXPECT_EQ(quiet([&] { return f.set(0, value); }), -2);
            EXPECT_THAT(stderr_, Not(HasSubstr("is same with old config")));
            EXPECT_THAT(stderr_, HasSubstr(std::string(f.setter) + ": set " +
                                           f.property + " fail.\n"));
        }
    }

    // The service answers, but not with a boolean: the write is tried for
    // either value, and the service refuses it.
    json objects;
    for (const Flag& f : flags)
    {
        // A string where a boolean belongs: the getter cannot read it as a flag.
        objects[eth0Path][ethIface]["properties"][f.property] = "yes";
    }
    serve(objects);
    for (const Flag& f : flags)
    {
        SCOPED_TRACE(f.property);
        for (int value : {0, 1})
        {
            standin_->clearCalls();
            EXPECT_EQ(quiet([&] { return f.set(0, value); }), -2);
            EXPECT_THAT(stderr_, HasSubstr(std::string(f.setter) + ": set " +
                                           f.property + " fail.\n"));
            auto sets =
                standin_->calls("org.freedesktop.DBus.Properties", "Set");
            ASSERT_EQ(sets.size(), 1u);
            // The Set's third argument is the value; it is the bool asked for.
            EXPECT_EQ(sets[0].args.at(2).at("value"), value == 1);
        }
    }
}

TEST_F(NetworkTest, FlagsFollowTheBondAndReportARefusedWrite)
{
    json objects = bondObjects();
    // bond0 carries DHCPv4UseDNS as a read-only false, so a Set of it is refused.
    objects[bond0Path][ethIface]["properties"]["DHCPv4UseDNS"] = {
        {"sig", "b"}, {"value", false}, {"readOnly", true}};
    serve(objects);
    for (int eth : {0, 1})
    {
        standin_->clearCalls();
        // Both ethIds send their one Set to bond0's path while the bond exists, and both report
        // the refusal with -2.
        EXPECT_EQ(quiet([&] { return setIpv4UseDNSServer(eth, 1); }), -2);
        EXPECT_THAT(stderr_,
                    HasSubstr("setIpv4UseDNSServer: set DHCPv4UseDNS fail.\n"));
        auto sets = standin_->calls("org.freedesktop.DBus.Properties", "Set");
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].path, bond0Path);
    }
}

// DHCPEnabled: each setter switches its own family and keeps the other as
// read, from every value; an enable other than 0 or 1 is refused before
// any call, as the option flags are.
TEST_F(NetworkTest, DhcpSwitchKeepsTheOtherFamily)
{
    // One DHCPEnabled setter. set takes a long long so each refused value reaches the setter
    // through that setter's own argument type, int for IPv4 and uint32_t for IPv6.
    struct Family
    {
        const char* setter;
        bool ipv4;
        std::function<int(long long)> set;
    } families[] = {
        {"setIpv4DHCPEnable", true,
         [](long long enable) {
             return setIpv4DHCPEnable(0, static_cast<int>(enable));
         }},
        {"setIpv6DHCPEnable", false,
         [](long long enable) {
             return setIpv6DHCPEnable(0, static_cast<uint32_t>(enable));
         }},
    };
    // For example v6 alone is index 2, "v6", and both families are index 3, "both". The served
    // DHCPEnabled is dhcpConf followed by the name.
    const char* names[] = {"none", "v4", "v6", "both"}; // index: v4 + 2 * v6
    // Every starting state is tried with each family's setter, eight runs in all.
    for (int start = 0; start < 4; ++start)
    {
        for (const Family& f : families)
        {
            SCOPED_TRACE(std::string(f.setter) + " from " + names[start]);
            serve({{eth0Path,
                    {{ethIface,
                      {{"properties",
                        {{"DHCPEnabled",
                          std::string(dhcpConf) + names[start]}}}}}}}});
            // 4294967295 reaches the IPv4 setter as int -1 and the IPv6 setter unchanged; the
            // expected line shows each as its setter holds it.
            for (long long enable : {2LL, -1LL, 3LL, 4294967295LL})
            {
                standin_->clearCalls();
                EXPECT_EQ(quiet([&] { return f.set(enable); }), -1) << enable;
                // As the setter's own argument type holds it.
                const long long shown =
                    f.ipv4
                        ? static_cast<long long>(static_cast<int>(enable))
                        : static_cast<long long>(static_cast<uint32_t>(enable));
                EXPECT_THAT(stderr_,
                            HasSubstr(std::string(f.setter) + ": enable:" +
                                      std::to_string(shown) + ", ethId:0.\n"));
                EXPECT_TRUE(standin_->calls().empty()) << enable;
            }
            for (int enable : {0, 1})
            {
                standin_->clearCalls();
                EXPECT_EQ(quiet([&] { return f.set(enable); }), 0);
                // start & 1 is the starting v4 bit and start >> 1 the v6 bit, and the other family
                // keeps its bit. For example from "v6" (2), the IPv4 setter with 1 gives v4 1 and
                // v6 1, so "both".
                const int v4 = f.ipv4 ? enable : start & 1;
                const int v6 = f.ipv4 ? start >> 1 : enable;
                EXPECT_EQ(changes(),
                          (std::vector<std::string>{
                              "Set DHCPEnabled=\"" + std::string(dhcpConf) +
                              names[v4 + 2 * v6] + "\""}));
            }
        }
    }
}

} // namespace
} // namespace snmptest
