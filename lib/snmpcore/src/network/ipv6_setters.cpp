// The IPv6 setters: default gateway, DHCPv6 on or off, and a static
// address (created before the old static address is deleted).
#include "network_objects.hpp"
#include "tarnel/log_text.h"

#include <arpa/inet.h>
#include <boost/asio/ip/address.hpp>
#include <cstring>
#include <optional>

using namespace snmpcore::network;
using tarnel::dbus::PropertyMap;

namespace
{

// The Origin value that marks an address object as static in currentStatic.
constexpr const char* staticOrigin =
    "xyz.openbmc_project.Network.IP.AddressOrigin.Static";

// Compares the binary forms, so "2001:db8::1" and "2001:0db8:0:0::1" are equal. The result is
// false when either text does not parse as IPv6.
bool sameIpv6(const std::string& a, const std::string& b)
{
    in6_addr x{};
    in6_addr y{};
    return inet_pton(AF_INET6, a.c_str(), &x) == 1 &&
           inet_pton(AF_INET6, b.c_str(), &y) == 1 &&
           std::memcmp(&x, &y, sizeof(x)) == 0;
}

// The interface's current static IPv6 address (the first in reply order)
// and what a new one takes over from it.
struct StaticIpv6
{
    // Empty when the interface has no static IPv6 address; applyStaticIpv6 then deletes nothing.
    std::string oldPath;
    std::string oldAddress;
    // Stays 64 when no static address exists or its PrefixLength is not a uint8.
    uint8_t prefixLength = 64;
    // DefaultGateway6 of the interface, read whether or not a static address was found.
    std::string gateway;
};

StaticIpv6 currentStatic(const tarnel::dbus::ManagedObjects& objects,
                         const std::string& ethPath)
{
    StaticIpv6 current;
    std::string prefix = ethPath + "/ipv6/";
    for (const auto& [path, interfaces] : objects)
    {
        const PropertyMap* ip = interfaceOf(interfaces, ipInterface);
        // Skips objects outside this interface's "/ipv6/" branch and objects without the IP
        // interface.
        if (path.rfind(prefix, 0) != 0 || ip == nullptr)
        {
            continue;
        }
        auto origin = ip->find("Origin");
        // Comparing the optional with the text also treats an Origin that is not a string as not
        // static.
        if (origin == ip->end() ||
            valueOf<std::string>(origin->second) != staticOrigin)
        {
            continue;
        }
        current.oldPath = path;
        if (auto address = ip->find("Address"); address != ip->end())
        {
            current.oldAddress =
                valueOf<std::string>(address->second).value_or("");
        }
        if (auto length = ip->find("PrefixLength"); length != ip->end())
        {
            current.prefixLength =
                valueOf<uint8_t>(length->second).value_or(64);
        }
        // Only the first static address in reply order is taken.
        break;
    }
    if (const auto* object = objectAt(objects, ethPath))
    {
        if (const PropertyMap* eth = interfaceOf(*object, ethernetInterface))
        {
            if (auto gateway = eth->find("DefaultGateway6");
                gateway != eth->end())
            {
                current.gateway =
                    valueOf<std::string>(gateway->second).value_or("");
            }
        }
    }
    return current;
}

// A static IPv6 address in place of the current static one: created
// first, the old one deleted only after that succeeded.
int applyStaticIpv6(int ethId, const std::string& address)
{
    static constexpr const char* self = "setIpv6AddressAndOrigin";
    // This also refuses any text starting with "fe", "::" and "::1", not just fe80 addresses.
    if (isLinkLocalIP(address) == 1)
    {
        tarnel_print_text(stderr, "%s: inputAddress is local ip.\n", self);
        return -1;
    }
    if (isValidIP(AF_INET6, address.c_str()) == 0)
    {
        tarnel_print_text(stderr, "%s: inputAddress is not ipv6 ip.\n", self);
        return -1;
    }
    std::string ethPath = ethInterfacePath(ethId);
    tarnel::dbus::ManagedObjects objects;
    if (!dbusStep("setIpv6AddressAndOrigin: GetManagedObjects fail.\n",
                  [&] { objects = snapshot(); }))
    {
        return -2;
    }
    StaticIpv6 current = currentStatic(objects, ethPath);
    // Creating first means a failed creation leaves the old static address in place. The new
    // address takes over the old one's prefix length and the interface's gateway.
    if (!dbusStep("setIpv6AddressAndOrigin: creat ipv6 address fail.\n", [&] {
            createAddress(ethPath, ipv6Protocol, address, current.prefixLength,
                          current.gateway);
        }))
    {
        return -2;
    }
    // The old object is kept when there was none or it already holds the same address in any
    // spelling.
    if (current.oldPath.empty() || sameIpv6(current.oldAddress, address))
    {
        return 0;
    }
    if (!dbusStep("setIpv6AddressAndOrigin: delete ipv6 address fail.\n",
                  [&] { deleteObject(current.oldPath); }))
    {
        // At this point the new address exists alongside the old one, yet the result is still -2.
        return -2;
    }
    return 0;
}

// The gateway as the address parser writes it back; nullopt when it is
// not an IPv6 address.
std::optional<std::string> normalisedIpv6(const char* text)
{
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(text, error);
    if (error || !address.is_v6())
    {
        return std::nullopt;
    }
    return address.to_string();
}

} // namespace

extern "C"
{
SNMPCORE_API int updateIpv6DefaultGateway(int ethId, std::string gateway)
{
    // Stays -2 unless the property write returns. An empty gateway is written as given.
    int result = -2;
    dbusStep("updateIpv6DefaultGateway: set DefaultGateway6 fail.\n", [&] {
        setInterfaceProperty(ethInterfacePath(ethId), "DefaultGateway6",
                             sdbus::Variant(gateway));
        result = 0;
    });
    return result;
}

SNMPCORE_API int setIpv6DefaultGateway(int ethId, const char* gateway)
{
    static constexpr const char* self = "setIpv6DefaultGateway";
    if (gateway == nullptr)
    {
        tarnel_print_text(stderr, "%s: inputGateWay is null.\n", self);
        return -1;
    }
    // An empty text clears the gateway without parsing.
    if (*gateway == '\0')
    {
        return updateIpv6DefaultGateway(ethId, "");
    }
    auto normalised = normalisedIpv6(gateway);
    if (!normalised)
    {
        tarnel_print_text(stderr,
                          "%s: inputGateWay format is error, is not ipv6 "
                          "address.\n",
                          self);
        return -1;
    }
    // Checked after normalisation, so spellings like "0:0::0" or "0::1" are refused too.
    if (*normalised == "::" || *normalised == "::1")
    {
        tarnel_print_text(stderr,
                          "%s: inputGateWay format is error, is not invalid "
                          "address.\n",
                          self);
        return -1;
    }
    return updateIpv6DefaultGateway(ethId, *normalised);
}

SNMPCORE_API int setIpv6DHCPEnable(int ethId, uint32_t enable)
{
    // Only enable 0 or 1 is accepted. The IPv4 half of DHCPEnabled is kept as read.
    return setDhcpFamily("setIpv6DHCPEnable", DhcpFamily::ipv6, ethId, enable);
}

SNMPCORE_API int setIpv6AddressAndOrigin(int ethId, const char* setting)
{
    std::string address;
    // A "1" request turns DHCPv6 on and keeps the IPv4 flag. The static address is not checked
    // here; applyStaticIpv6 does that.
    switch (parseOriginSetting("setIpv6AddressAndOrigin", setting, address))
    {
        case OriginChoice::Refused:
            return -1;
        case OriginChoice::Dhcp:
            return setIpv6DHCPEnable(ethId, 1);
        case OriginChoice::Static:
            break;
    }
    int result = -2;
    // Catches throws outside applyStaticIpv6's own steps, leaving -2.
    dbusStep("setIpv6AddressAndOrigin: unexpected failure.\n",
             [&] { result = applyStaticIpv6(ethId, address); });
    return result;
}

} // extern "C"
