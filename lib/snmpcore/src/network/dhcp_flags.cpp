// The six DHCP option flags of an interface object: one getter and one
// setter each, told apart only by the property and the message words.
#include "network_objects.hpp"
#include "tarnel/log_text.h"

#include <optional>

using namespace snmpcore::network;

namespace
{

// One table entry per flag. The property name is used on the bus, and the other words only appear
// in messages.
struct DhcpFlag
{
    const char* property;
    const char* getter;
    const char* setter;
    const char* inputWord; // in the refused-input message
    const char* newWord;   // in the same-value message
};

constexpr DhcpFlag v4Dns{"DHCPv4UseDNS", "getIpv4UseDNSServerFlag",
                         "setIpv4UseDNSServer", "v4UseDNSFlag", "newDNSFlag"};
constexpr DhcpFlag v4Domains{"DHCPv4UseDomains", "getIpv4UseDomainFlag",
                             "setIpv4UseDomains", "v4DomainsFlag",
                             "newDomainsFlag"};
constexpr DhcpFlag v4Ntp{"DHCPv4UseNTP", "getIpv4UseNTPFlag", "setIpv4UseNTP",
                         "v4NTPFlag", "newNTPFlag"};
constexpr DhcpFlag v6Dns{"DHCPv6UseDNS", "getIpv6UseDNSServerFlag",
                         "setIpv6UseDNSServer", "v6UseDNSFlag", "newDNSFlag"};
constexpr DhcpFlag v6Domains{"DHCPv6UseDomains", "getIpv6UseDomainFlag",
                             "setIpv6UseDomains", "v6DomainsFlag",
                             "newDomainsFlag"};
constexpr DhcpFlag v6Ntp{"DHCPv6UseNTP", "getIpv6UseNTPFlag", "setIpv6UseNTP",
                         "v6NTPFlag", "newNTPFlag"};

// The flag, or nullopt after the getter's failure line.
std::optional<bool> readFlag(const DhcpFlag& flag, const char* path)
{
    // Stays empty when path is null, so a missing path gives the same failure line as a failed
    // read.
    std::optional<bool> value;
    try
    {
        if (path != nullptr)
        {
            value = tarnel::dbus::getProperty(tarnel::dbus::processBus(),
                                              service, path, ethernetInterface,
                                              flag.property)
                        .get<bool>();
        }
    }
    catch (...)
    {
        // Any exception, including a property that is not a bool, counts as unreadable.
        value.reset();
    }
    if (!value)
    {
        tarnel_print_text(stderr, "%s: Get %s fail.\n", flag.getter,
                          flag.property);
    }
    return value;
}

uint32_t getFlag(const DhcpFlag& flag, const char* path)
{
    // An unreadable flag is reported as 0.
    return readFlag(flag, path).value_or(false) ? 1 : 0;
}

int setFlag(const DhcpFlag& flag, int ethId, int value)
{
    // The unsigned casts turn negative input into large values, so one comparison rejects both
    // below 0 and above 1. For example, ethId -1 becomes 4294967295, which is greater than 1.
    if (static_cast<unsigned>(ethId) > 1 || static_cast<unsigned>(value) > 1)
    {
        tarnel_print_text(stderr, "%s: %s:%d, ethId:%d.\n", flag.setter,
                          flag.inputWord, value, ethId);
        return -1;
    }
    // Stays -2 unless one of the branches below sets 0, so failures along any path return -2.
    int result = -2;
    dbusStep("", [&] {
        std::string path = ethInterfacePath(ethId);
        // An unreadable flag is not taken as "false": it is written
        // whatever the new value, so that no value is reported as already
        // in force that was never read.
        auto current = readFlag(flag, path.c_str());
        // Writing is skipped only when the current value was read and equals the requested one.
        if (current && *current == (value == 1))
        {
            tarnel_print_text(stderr, "%s: %s(%d) is same with old config.\n",
                              flag.setter, flag.newWord, value);
            result = 0;
            return;
        }
        // The inner step has no message of its own, so its failure prints only the line after it,
        // which names the property.
        if (dbusStep("", [&] {
                setInterfaceProperty(path, flag.property,
                                     sdbus::Variant(value == 1));
            }))
        {
            result = 0;
            return;
        }
        tarnel_print_text(stderr, "%s: set %s fail.\n", flag.setter,
                          flag.property);
    });
    return result;
}

} // namespace

extern "C"
{
SNMPCORE_API uint32_t getIpv4UseDNSServerFlag(const char* interfacePath)
{
    return getFlag(v4Dns, interfacePath);
}
SNMPCORE_API int setIpv4UseDNSServer(int ethId, int flag)
{
    return setFlag(v4Dns, ethId, flag);
}
SNMPCORE_API uint32_t getIpv4UseDomainFlag(const char* interfacePath)
{
    return getFlag(v4Domains, interfacePath);
}
SNMPCORE_API int setIpv4UseDomains(int ethId, int flag)
{
    return setFlag(v4Domains, ethId, flag);
}
SNMPCORE_API uint32_t getIpv4UseNTPFlag(const char* interfacePath)
{
    return getFlag(v4Ntp, interfacePath);
}
SNMPCORE_API int setIpv4UseNTP(int ethId, int flag)
{
    return setFlag(v4Ntp, ethId, flag);
}
SNMPCORE_API uint32_t getIpv6UseDNSServerFlag(const char* interfacePath)
{
    return getFlag(v6Dns, interfacePath);
}
SNMPCORE_API int setIpv6UseDNSServer(int ethId, int flag)
{
    return setFlag(v6Dns, ethId, flag);
}
SNMPCORE_API uint32_t getIpv6UseDomainFlag(const char* interfacePath)
{
    return getFlag(v6Domains, interfacePath);
}
SNMPCORE_API int setIpv6UseDomains(int ethId, int flag)
{
    return setFlag(v6Domains, ethId, flag);
}
SNMPCORE_API uint32_t getIpv6UseNTPFlag(const char* interfacePath)
{
    return getFlag(v6Ntp, interfacePath);
}
SNMPCORE_API int setIpv6UseNTP(int ethId, int flag)
{
    return setFlag(v6Ntp, ethId, flag);
}

} // extern "C"
