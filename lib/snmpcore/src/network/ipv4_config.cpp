// getNetworkIpv4Config and its helpers: the IPv4 settings of one interface
// from the network service's snapshot.
#include "network_objects.hpp"
#include "tarnel/log_text.h"

#include <cstring>

using namespace snmpcore::network;
using tarnel::dbus::PropertyMap;

namespace
{

// The address object's Address, Origin and PrefixLength.
void readAddress(NetworkIpv4Config& config, const PropertyMap& properties)
{
    // Only properties that are present overwrite fields; the rest keep whatever the caller put in
    // config.
    for (const auto& [name, value] : properties)
    {
        if (name == "Address")
        {
            copyField(config.address,
                      valueOf<std::string>(value).value_or("N/A"));
        }
        else if (name == "Origin")
        {
            auto origin = valueOf<std::string>(value);
            copyField(config.origin,
                      origin ? convertAddressOrigin(*origin) : "UNKNOWN");
        }
        else if (name == "PrefixLength")
        {
            auto prefix = valueOf<uint8_t>(value);
            if (prefix)
            {
                copyField(config.netmask, getIpv4SubNetmask(*prefix));
                config.prefixLength = *prefix;
            }
            else
            {
                copyField(config.netmask, "N/A");
            }
        }
    }
}

void readInterface(NetworkIpv4Config& config, int ethId,
                   const PropertyMap& properties)
{
    for (const auto& [name, value] : properties)
    {
        if (name == "InterfaceName")
        {
            copyField(config.interfaceName,
                      valueOf<std::string>(value).value_or(ethName(ethId)));
        }
        else if (name == "DefaultGateway")
        {
            // get<std::string> throws when the value is not text. The whole read then fails, and
            // getNetworkIpv4Config falls back to defaults.
            std::string gateway = value.get<std::string>();
            copyField(config.defaultGateway,
                      gateway.empty() ? "0.0.0.0" : gateway);
        }
        else if (name == "DHCPv4UseDNS" || name == "DHCPv4UseDomains" ||
                 name == "DHCPv4UseNTP")
        {
            // The conditional expression picks which field receives the flag, so the three
            // properties share one assignment.
            int32_t flag = valueOf<bool>(value).value_or(false) ? 1 : 0;
            (name == "DHCPv4UseDNS"       ? config.useDns
             : name == "DHCPv4UseDomains" ? config.useDomains
                                          : config.useNtp) = flag;
        }
    }
}

// A failed snapshot gives defaults instead of a partly filled config.
void readIpv4Config(int ethId, NetworkIpv4Config* config)
{
    tarnel::dbus::ManagedObjects objects;
    if (!dbusStep("getNetworkIpv4Config: GetManagedObjects fail.\n",
                  [&] { objects = snapshot(); }))
    {
        setDefaultNetworkIpv4Config(ethId, config);
        return;
    }
    bool bond = getNetworkBondUse() == 1;
    // With the bond in use, the path comes from interfacePath's bond case instead of the port's
    // own.
    std::string ethPath = interfacePath(bond, ethId);
    std::string addressPrefix = ethPath + "/ipv4/";
    tarnel_print_text(
        stderr, "getNetworkIpv4Config: v4PathStart:%s, ethPathStart:%s.\n",
        addressPrefix.c_str(), ethPath.c_str());
    copyField(config->interfaceObjPath, ethPath);

    for (const auto& [path, interfaces] : objects)
    {
        // rfind with position 0 is a starts-with test. The first matching address object in
        // iteration order is used, and the loop stops there.
        if (path.rfind(addressPrefix, 0) == 0)
        {
            if (const PropertyMap* ip = interfaceOf(interfaces, ipInterface))
            {
                readAddress(*config, *ip);
            }
            copyField(config->addressObjPath, path);
            break;
        }
    }
    if (const auto* object = objectAt(objects, ethPath))
    {
        if (const PropertyMap* eth = interfaceOf(*object, ethernetInterface))
        {
            readInterface(*config, ethId, *eth);
        }
    }
}

} // namespace

extern "C"
{
SNMPCORE_API void setDefaultNetworkIpv4Config(int ethId,
                                              NetworkIpv4Config* config)
{
    if (config == nullptr)
    {
        return;
    }
    // Zeroing first makes prefixLength and the three DHCP flags 0, and leaves the object path
    // fields empty.
    std::memset(config, 0, sizeof(*config));
    copyField(config->interfaceName, ethName(ethId));
    copyField(config->address, "N/A");
    copyField(config->origin, "UNKNOWN");
    copyField(config->defaultGateway, "0.0.0.0");
    copyField(config->netmask, "N/A");
}

SNMPCORE_API void getNetworkIpv4Config(uint32_t ethId,
                                       NetworkIpv4Config* config)
{
    if (config == nullptr)
    {
        return;
    }
    int id = static_cast<int>(ethId);
    // A value of another kind than the platform's (a DefaultGateway
    // that is not text) fails the read like an unreachable service.
    if (!dbusStep("getNetworkIpv4Config: read fail.\n",
                  [&] { readIpv4Config(id, config); }))
    {
        setDefaultNetworkIpv4Config(id, config);
    }
}

// For example, 24 gives ~(0xffffffff >> 24) = 0xffffff00, which is 255.255.255.0. A prefix of 32
// is handled separately because shifting a 32-bit value by 32 is undefined. A prefix of 0 or above
// 32 gives 0.0.0.0.
SNMPCORE_API std::string getIpv4SubNetmask(uint32_t prefixLength)
{
    uint32_t mask = 0;
    if (prefixLength >= 1 && prefixLength <= 32)
    {
        mask =
            prefixLength == 32 ? 0xffffffffu : ~(0xffffffffu >> prefixLength);
    }
    return std::to_string(mask >> 24) + "." +
           std::to_string((mask >> 16) & 0xff) + "." +
           std::to_string((mask >> 8) & 0xff) + "." +
           std::to_string(mask & 0xff);
}

SNMPCORE_API std::string getIpv4EthObj(int ethId)
{
    std::string found;
    dbusStep("getIpv4EthObj: unexpected failure.\n", [&] {
        // The trailing slash keeps the interface object itself out of the match, so only objects
        // below it are returned.
        std::string prefix =
            interfacePath(getNetworkBondUse() == 1, ethId) + "/";
        tarnel_print_text(stderr, "getIpv4EthObj: ethPathStart:%s.\n",
                          prefix.c_str());
        tarnel::dbus::ManagedObjects objects;
        if (!dbusStep("getIpv4EthObj: GetManagedObjects fail.\n",
                      [&] { objects = snapshot(); }))
        {
            return;
        }
        for (const auto& object : objects)
        {
            if (object.first.rfind(prefix, 0) == 0)
            {
                found = object.first;
                return;
            }
        }
    });
    // Empty when the snapshot fails or nothing lies below the interface.
    return found;
}

} // extern "C"
