// The IPv4 setters: static address, default gateway, DHCPv4 on or off.
// A static address is replaced by creating the new one before the old one
// is deleted, so a refused creation leaves the interface its address.
#include "network_objects.hpp"
#include "tarnel/log_text.h"

#include <arpa/inet.h>
#include <cstring>
#include <string>

using namespace snmpcore::network;

namespace
{

// Steps 2 to 6 of setting a static address, checks with `self`'s messages.
int applyStaticIpv4(const char* self, int ethId, const char* address)
{
    // Link-local addresses are refused before the format check, each with its own message.
    if (isLinkLocalIP(address) == 1)
    {
        tarnel_print_text(stderr, "%s: inputAddress is local ip.\n", self);
        return -1;
    }
    if (isValidIP(AF_INET, address) == 0)
    {
        tarnel_print_text(stderr, "%s: inputAddress is not ipv4 ip.\n", self);
        return -1;
    }
    NetworkIpv4Config current;
    // Defaults go in first because the read only overwrites properties it finds, so missing ones
    // keep these values.
    setDefaultNetworkIpv4Config(ethId, &current);
    getNetworkIpv4Config(static_cast<uint32_t>(ethId), &current);

    std::string gateway(snmpcore::fieldText(current.defaultGateway));
    std::string ethPath(snmpcore::fieldText(current.interfaceObjPath));
    std::string oldPath(snmpcore::fieldText(current.addressObjPath));
    // Replacement needs an existing static address object, so a DHCP-assigned address is never
    // deleted here.
    bool replace = snmpcore::fieldText(current.origin) == "Static" &&
                   !oldPath.empty() &&
                   // The same address again: the service keeps one object
                   // for it, which a delete after the creation would remove.
                   snmpcore::fieldText(current.address) != address;
    if (replace)
    {
        // The new address takes the current prefix length; if none was read, it is 0 from the
        // defaults.
        return deleteAndCreateIpv4Address(address, current.prefixLength,
                                          gateway.c_str(), ethPath.c_str(),
                                          oldPath.c_str());
    }
    // With no old static object to remove, or the same address again, the address is only created.
    return createIpv4Address(address, current.prefixLength, gateway.c_str(),
                             ethPath.c_str());
}

bool bothGiven(const char* a, const char* b)
{
    return a != nullptr && b != nullptr;
}

} // namespace

extern "C"
{
SNMPCORE_API int updateIpv4DefaultGateway(const char* gateway,
                                          const char* interfacePath)
{
    // Null arguments skip the bus call because of the short-circuit, and return -2 rather than -1.
    if (!bothGiven(gateway, interfacePath) ||
        !dbusStep("updateIpv4DefaultGateway: update ipv4 gateway fail.\n", [&] {
            setInterfaceProperty(interfacePath, "DefaultGateway",
                                 sdbus::Variant(std::string(gateway)));
        }))
    {
        return -2;
    }
    return 0;
}

SNMPCORE_API int deleteIpv4Address(const char* addressPath)
{
    if (addressPath == nullptr ||
        !dbusStep("deleteIpv4Address: delete ipv4 address fail.\n",
                  [&] { deleteObject(addressPath); }))
    {
        return -2;
    }
    return 0;
}

SNMPCORE_API int createIpv4Address(const char* address, uint8_t prefixLength,
                                   const char* gateway,
                                   const char* interfacePath)
{
    if (address == nullptr || !bothGiven(gateway, interfacePath) ||
        !dbusStep("createIpv4Address: creat ipv4 address fail.\n", [&] {
            createAddress(interfacePath, ipv4Protocol, address, prefixLength,
                          gateway);
        }))
    {
        return -2;
    }
    // The gateway is also written to the interface after creation, and a failure there fails the
    // whole call.
    if (updateIpv4DefaultGateway(gateway, interfacePath) != 0)
    {
        tarnel_print_text(stderr,
                          "createIpv4Address: update ipv4 gateway fail.\n");
        return -2;
    }
    return 0;
}

SNMPCORE_API int deleteAndCreateIpv4Address(const char* address,
                                            uint8_t prefixLength,
                                            const char* gateway,
                                            const char* interfacePath,
                                            const char* oldAddressPath)
{
    // Creating before deleting means a refused creation leaves the old address in place.
    if (createIpv4Address(address, prefixLength, gateway, interfacePath) != 0)
    {
        tarnel_print_text(stderr,
                          "deleteAndCreateIpv4Address: creat ipv4 address "
                          "fail.\n");
        return -2;
    }
    if (deleteIpv4Address(oldAddressPath) != 0)
    {
        // Both addresses stay: the interface is never left without one.
        tarnel_print_text(stderr,
                          "deleteAndCreateIpv4Address: delete ipv4 address "
                          "fail.\n");
        return -2;
    }
    return 0;
}

SNMPCORE_API int setIpv4Address(int ethId, const char* address)
{
    if (address == nullptr)
    {
        tarnel_print_text(stderr, "setIpv4Address: inputAddress is null.\n");
        return -1;
    }
    return applyStaticIpv4("setIpv4Address", ethId, address);
}

SNMPCORE_API int setIpv4AddressAndOrigin(int ethId, const char* setting)
{
    static constexpr const char* self = "setIpv4AddressAndOrigin";
    std::string address;
    // The setting selects DHCP, a static address (written into address), or neither.
    switch (parseOriginSetting(self, setting, address))
    {
        case OriginChoice::Refused:
            return -1;
        case OriginChoice::Dhcp:
            // Choosing DHCP only turns DHCPv4 on; no address is written.
            return setIpv4DHCPEnable(ethId, 1);
        case OriginChoice::Static:
            break;
    }
    // DHCP stays as it is.
    return applyStaticIpv4(self, ethId, address.c_str());
}

SNMPCORE_API int setIpv4DHCPEnable(int ethId, int enable)
{
    // Shares the DHCP switch with the IPv6 family through setDhcpFamily; the name is its message
    // prefix.
    return setDhcpFamily("setIpv4DHCPEnable", DhcpFamily::ipv4, ethId, enable);
}

} // extern "C"
