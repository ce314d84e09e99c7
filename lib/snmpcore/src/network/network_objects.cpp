// Shared by the network families: the bond test, interface objects, the
// snapshot, origins, address checks and the DHCPEnabled enumeration.
#include "network_objects.hpp"

#include "tarnel/log_text.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

namespace snmpcore::network
{

namespace
{

// The DHCPEnabled enumeration values; convertDhcpBoolToEnumString and convertDhcpEnumStringToBool
// map between these and one flag per family.
constexpr const char* dhcpBoth =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPConf.both";
constexpr const char* dhcpV4 =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPConf.v4";
constexpr const char* dhcpV6 =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPConf.v6";
constexpr const char* dhcpNone =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPConf.none";

} // namespace

// For example, 2 gives "eth2".
std::string ethName(int ethId)
{
    return "eth" + std::to_string(ethId);
}

std::string interfacePath(bool bond, int ethId)
{
    // With the bond the number is ignored: every N maps to bond0.
    return bond ? std::string(bondPath)
                : std::string(root) + "/" + ethName(ethId);
}

std::string ethInterfacePath(int ethId)
{
    // Each call asks the service again whether bond0 exists.
    std::string path = interfacePath(getNetworkBondUse() == 1, ethId);
    tarnel_print_text(stderr, "getEthInterfaceObjPath: ethPath:%s.\n",
                      path.c_str());
    return path;
}

tarnel::dbus::ManagedObjects snapshot()
{
    return tarnel::dbus::getManagedObjects(tarnel::dbus::processBus(), service,
                                           root);
}

// A linear scan with an exact match, so the first object in reply order with that path wins.
const tarnel::dbus::InterfaceMap*
    objectAt(const tarnel::dbus::ManagedObjects& objects, std::string_view path)
{
    for (const auto& [objectPath, interfaces] : objects)
    {
        if (objectPath == path)
        {
            return &interfaces;
        }
    }
    return nullptr;
}

const tarnel::dbus::PropertyMap*
    interfaceOf(const tarnel::dbus::InterfaceMap& object, const char* interface)
{
    auto found = object.find(interface);
    return found == object.end() ? nullptr : &found->second;
}

void setInterfaceProperty(const std::string& path, const char* name,
                          const sdbus::Variant& value)
{
    tarnel::dbus::setProperty(tarnel::dbus::processBus(), service, path,
                              ethernetInterface, name, value);
}

// The arguments go to IP.Create in the order protocol, address, prefix length, gateway.
void createAddress(const std::string& interfacePath, const char* protocol,
                   const std::string& address, uint8_t prefixLength,
                   const std::string& gateway)
{
    tarnel::dbus::call(tarnel::dbus::processBus(), service, interfacePath,
                       ipCreateInterface, "IP", std::string(protocol), address,
                       prefixLength, gateway);
}

void deleteObject(const std::string& path)
{
    tarnel::dbus::call(tarnel::dbus::processBus(), service, path,
                       deleteInterface, "Delete");
}

bool scanUnsigned(const char*& text, unsigned& value)
{
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)))
    {
        ++p;
    }
    // Only one sign is taken, and a digit must follow it directly, so "- 5" and "+-5" are refused.
    const bool negative = *p == '-';
    if (*p == '+' || negative)
    {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
    {
        return false;
    }
    // 64 bits, with a check after each digit, so the number can pass 32 bits by one digit without
    // overflowing.
    uint64_t number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    {
        if (negative)
        {
            // Only whether it is 0 matters.
            number = number != 0 || *p != '0' ? 1 : 0;
            continue;
        }
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        if (number > UINT32_MAX)
        {
            return false;
        }
    }
    // For example, "-3" gives 4294967295 and "-00" gives 0.
    value =
        negative && number != 0 ? UINT32_MAX : static_cast<unsigned>(number);
    // `text` moves only on success and points at the first character after the digits.
    text = p;
    return true;
}

OriginChoice parseOriginSetting(const char* self, const char* setting,
                                std::string& address)
{
    if (setting == nullptr)
    {
        tarnel_print_text(stderr, "%s: input is null.\n", self);
        return OriginChoice::Refused;
    }
    unsigned origin = 0;
    const char* rest = setting;
    // A one-character setting only accepts "1". "0" is refused as not DHCP, and a non-digit as an
    // error.
    if (std::strlen(setting) == 1)
    {
        if (!scanUnsigned(rest, origin))
        {
            tarnel_print_text(stderr, "%s: input origin is error.\n", self);
            return OriginChoice::Refused;
        }
        if (origin != 1)
        {
            tarnel_print_text(stderr, "%s: input origin is not dhcp.\n", self);
            return OriginChoice::Refused;
        }
        return OriginChoice::Dhcp;
    }
    // sscanf skips white space and takes the first word, at most 63 characters, so a longer word
    // is cut. "12" or "1 " fail here because no word follows the number.
    char token[64] = {};
    if (!scanUnsigned(rest, origin) || std::sscanf(rest, " %63s", token) != 1)
    {
        tarnel_print_text(stderr,
                          "%s: input origin  and  address format is invalid.\n",
                          self);
        return OriginChoice::Refused;
    }
    // In the two-part form, "1 anything" asks for DHCP and the word is ignored. For example, "0
    // 2001:db8::5" gives Static with address "2001:db8::5".
    if (origin == 1)
    {
        return OriginChoice::Dhcp;
    }
    if (origin != 0)
    {
        tarnel_print_text(stderr, "%s: input origin  is not static.\n", self);
        return OriginChoice::Refused;
    }
    address = token;
    return OriginChoice::Static;
}

int setDhcpFamily(const char* self, DhcpFamily family, int ethId,
                  long long enable)
{
    // A value of another kind would be mixed into the other family's flag.
    if (enable != 0 && enable != 1)
    {
        tarnel_print_text(stderr, "%s: enable:%lld, ethId:%d.\n", self, enable,
                          ethId);
        return -1;
    }
    const std::string failure = std::string(self) + ": set DHCPEnabled fail.\n";
    int result = -2;
    dbusStep(failure.c_str(), [&] {
        const std::string path = ethInterfacePath(ethId);
        // Empty when the property cannot be read, which makes the other family's flag 0.
        const std::string current = getDHCPEnabledStr(path.c_str());
        const int own = static_cast<int>(enable);
        const bool ipv4 = family == DhcpFamily::ipv4;
        // For example, family ipv6 with enable 1 and current DHCPConf.v4 gives flags 1 and 1, so
        // "both" is written.
        const int ipv4Flag =
            ipv4 ? own : convertDhcpEnumStringToBool(current, 1);
        const int ipv6Flag =
            ipv4 ? convertDhcpEnumStringToBool(current, 0) : own;
        setInterfaceProperty(
            path, "DHCPEnabled",
            sdbus::Variant(convertDhcpBoolToEnumString(ipv4Flag, ipv6Flag)));
        // 0 only when the write returned; any throw in the step leaves -2.
        result = 0;
    });
    return result;
}

} // namespace snmpcore::network

using namespace snmpcore::network;

extern "C"
{
// 1 when any path under the network root contains "bond0". 0 when none does or the call fails.
SNMPCORE_API int getNetworkBondUse(void)
{
    int used = 0;
    dbusStep("getNetworkBondUse: GetSubTreePaths fail.\n", [&] {
        for (const auto& path : tarnel::dbus::getSubTreePaths(
                 tarnel::dbus::processBus(), root, 0, {}))
        {
            if (path.find("bond0") != std::string::npos)
            {
                used = 1;
                return;
            }
        }
    });
    return used;
}

// `path` is written as a NETWORK_TEXT_SIZE field and stays unchanged if the step throws.
SNMPCORE_API void getEthInterfaceObjPath(int ethId, char* path)
{
    if (path == nullptr)
    {
        return;
    }
    dbusStep("getEthInterfaceObjPath: unexpected failure.\n",
             [&] { copyField(path, ethInterfacePath(ethId)); });
}

SNMPCORE_API int isValidIP(int family, const char* address)
{
    if (address == nullptr)
    {
        return 0;
    }
    // Sized for an IPv6 address, which is also large enough for IPv4. An unsupported family makes
    // inet_pton return -1, which gives 0.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, address, buffer) == 1 ? 1 : 0;
}

SNMPCORE_API int isLinkLocalIP(std::string address)
{
    return address.rfind("169.254", 0) == 0 || address.rfind("fe", 0) == 0 ||
                   address == "::" || address == "::1"
               ? 1
               : 0;
}

// For example, ".AddressOrigin.DHCP" gives "DHCP". Any other prefix or suffix gives "UNKNOWN".
SNMPCORE_API std::string convertAddressOrigin(std::string origin)
{
    static constexpr std::string_view prefix =
        "xyz.openbmc_project.Network.IP.AddressOrigin.";
    std::string_view value(origin);
    if (value.substr(0, prefix.size()) == prefix)
    {
        value.remove_prefix(prefix.size());
        for (const char* known : {"Static", "LinkLocal", "DHCP", "SLAAC"})
        {
            if (value == known)
            {
                return known;
            }
        }
    }
    return "UNKNOWN";
}

// Empty when the path is null, the call fails or the property is not a string, because get throws
// inside the step.
SNMPCORE_API std::string getDHCPEnabledStr(const char* interfacePath)
{
    std::string value;
    if (interfacePath == nullptr)
    {
        tarnel_print_text(stderr, "getDHCPEnabledStr: Get DHCPEnabled fail.\n");
        return value;
    }
    dbusStep("getDHCPEnabledStr: Get DHCPEnabled fail.\n", [&] {
        value = tarnel::dbus::getProperty(tarnel::dbus::processBus(), service,
                                          interfacePath, ethernetInterface,
                                          "DHCPEnabled")
                    .get<std::string>();
    });
    return value;
}

// For flags of 0 and 1, (1,1) gives both, (1,0) v4, (0,1) v6 and (0,0) none.
SNMPCORE_API std::string convertDhcpBoolToEnumString(int ipv4Flag, int ipv6Flag)
{
    if ((ipv4Flag & ipv6Flag) != 0)
    {
        return dhcpBoth;
    }
    if (ipv4Flag != 0)
    {
        return dhcpV4;
    }
    return ipv6Flag == 0 ? dhcpNone : dhcpV6;
}

// "both" counts as on for either family. An empty or unknown value gives 0.
SNMPCORE_API int convertDhcpEnumStringToBool(std::string value, int isIpv4)
{
    const char* own = isIpv4 != 0 ? dhcpV4 : dhcpV6;
    return value == own || value == dhcpBoth ? 1 : 0;
}

} // extern "C"
