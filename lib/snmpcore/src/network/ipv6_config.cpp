// The IPv6 readers: the settings of one interface and its address list.
#include "network_objects.hpp"
#include "tarnel/log_text.h"

#include <algorithm>
#include <cstring>

using namespace snmpcore::network;
using tarnel::dbus::PropertyMap;

namespace
{

// The DHCPv6OperatingMode value that getIpv6OperatingMode reports as "Stateful"; any other mode
// text, including an empty one, is reported as "Stateless" once DHCPv6 is on.
constexpr const char* statefulMode =
    "xyz.openbmc_project.Network.EthernetInterface.DHCPv6ModeType.Stateful";

// Fills `config` from the EthernetInterface properties of the interface object in one snapshot. A
// property that is missing leaves its field as the caller had it, and the operating mode is always
// rewritten after the loop. When the snapshot fails, every field gets its default instead.
void readIpv6Config(int ethId, NetworkIpv6Config* config)
{
    tarnel::dbus::ManagedObjects objects;
    if (!dbusStep("getNetworkIpv6Config: GetManagedObjects fail.\n",
                  [&] { objects = snapshot(); }))
    {
        setDefaultNetworkIpv6Config(ethId, config);
        return;
    }
    std::string path = ethInterfacePath(ethId);
    std::string mode;
    std::string dhcpEnabled;
    const auto* object = objectAt(objects, path);
    const PropertyMap* eth =
        object != nullptr ? interfaceOf(*object, ethernetInterface) : nullptr;
    // Both arms give a temporary map, a copy of the properties or an empty one, and the loop keeps
    // it alive. A missing object or interface therefore runs no iterations and falls through to
    // the operating mode with empty texts.
    for (const auto& [name, value] : eth != nullptr ? *eth : PropertyMap{})
    {
        if (name == "InterfaceName")
        {
            // A non-string InterfaceName is replaced by the interface's own name, e.g. "eth1" for
            // ethId 1.
            copyField(config->interfaceName,
                      valueOf<std::string>(value).value_or(ethName(ethId)));
        }
        else if (name == "DefaultGateway6")
        {
            // Unlike valueOf, get throws when the variant is not a string. That exception leaves
            // this function and is caught in getNetworkIpv6Config, which then writes the defaults.
            std::string gateway = value.get<std::string>();
            copyField(config->defaultGateway,
                      gateway.empty() ? "0:0:0:0:0:0:0:0" : gateway);
        }
        else if (name == "DHCPv6UseDNS" || name == "DHCPv6UseDomains" ||
                 name == "DHCPv6UseNTP")
        {
            // A boolean that is missing its type reads as false, so the field gets 0. The
            // conditional below picks which of the three fields receives the flag.
            int32_t flag = valueOf<bool>(value).value_or(false) ? 1 : 0;
            (name == "DHCPv6UseDNS"       ? config->useDns
             : name == "DHCPv6UseDomains" ? config->useDomains
                                          : config->useNtp) = flag;
        }
        else if (name == "DHCPv6OperatingMode")
        {
            // Kept until after the loop, because the mode only counts when DHCPEnabled, which may
            // come later in the map, turns DHCPv6 on.
            mode = value.get<std::string>();
        }
        else if (name == "DHCPEnabled")
        {
            dhcpEnabled = value.get<std::string>();
        }
    }
    // With no DHCPEnabled property both texts are empty, and the result is "Disabled".
    getIpv6OperatingMode(mode, dhcpEnabled, config->operatingMode);
}

// Lists the address objects below the interface object's "/ipv6/" branch into list->entries, in
// reply order from index 0. Each entry takes the IP interface's properties and the object path.
// When nothing matches, or the snapshot fails, one default entry is written instead.
void readIpv6Addresses(int ethId, NetworkIpv6AddressList* list)
{
    static constexpr const char* self = "getNetworkIpv6Address";
    tarnel::dbus::ManagedObjects objects;
    if (!dbusStep("getNetworkIpv6Address: GetManagedObjects fail.\n",
                  [&] { objects = snapshot(); }))
    {
        setDefaultv6DefaultAddress(list);
        return;
    }
    // The same path ethInterfacePath builds, here without that function's log line.
    std::string prefix =
        interfacePath(getNetworkBondUse() == 1, ethId) + "/ipv6/";
    tarnel_print_text(stderr, "%s: v6PathStart:%s.\n", self, prefix.c_str());
    int written = 0;
    for (const auto& [path, interfaces] : objects)
    {
        // A starts-with test: ".../eth0/ipv6/x" matches, and so does any deeper object under that
        // branch.
        if (path.rfind(prefix, 0) != 0)
        {
            continue;
        }
        // Returning here skips the final count line. Every entry written so far stays.
        if (written >= NETWORK_IPV6_ADDRESS_MAX_NUM)
        {
            tarnel_print_text(stderr, "%s: addrCount is bigger than 16.\n",
                              self);
            return;
        }
        NetworkIpv6Address& entry = list->entries[written];
        // An object without the IP interface is still counted with its path. Its other fields keep
        // whatever the entry held before.
        if (const PropertyMap* ip = interfaceOf(interfaces, ipInterface))
        {
            for (const auto& [name, value] : *ip)
            {
                if (name == "Address")
                {
                    copyField(entry.address,
                              valueOf<std::string>(value).value_or("N/A"));
                }
                else if (name == "Origin")
                {
                    auto origin = valueOf<std::string>(value);
                    copyField(entry.origin, origin
                                                ? convertAddressOrigin(*origin)
                                                : "UNKNOWN");
                }
                else if (name == "PrefixLength")
                {
                    auto length = valueOf<uint8_t>(value);
                    // A missing or non-uint8 length is stored as -1, the same value
                    // setDefaultv6DefaultAddress uses.
                    entry.prefixLength =
                        length ? static_cast<int8_t>(*length) : int8_t{-1};
                }
            }
        }
        copyField(entry.objectPath, path);
        ++written;
        // The count starts from the caller's but never passes the capacity.
        list->count = static_cast<uint8_t>(
            std::min<int>(list->count, NETWORK_IPV6_ADDRESS_MAX_NUM - 1) + 1);
    }
    // Only when no object matched does the list get its single placeholder entry.
    if (written == 0)
    {
        setDefaultv6DefaultAddress(list);
    }
    tarnel_print_text(stderr, "%s: addrCount = %d.\n", self, list->count);
}

} // namespace

extern "C"
{
// Resets every field of `config`; the interface name is the plain "eth<N>" name, even on a bonded
// system.
SNMPCORE_API void setDefaultNetworkIpv6Config(int ethId,
                                              NetworkIpv6Config* config)
{
    if (config == nullptr)
    {
        return;
    }
    copyField(config->interfaceName, ethName(ethId));
    copyField(config->operatingMode, "N/A");
    config->useDns = 0;
    config->useDomains = 0;
    config->useNtp = 0;
    copyField(config->defaultGateway, "0:0:0:0:0:0:0:0");
}

SNMPCORE_API void getIpv6OperatingMode(std::string mode,
                                       std::string dhcpEnabled, char* out)
{
    if (out == nullptr)
    {
        return;
    }
    if (convertDhcpEnumStringToBool(dhcpEnabled, 0) == 0)
    {
        copyField(out, "Disabled");
    }
    else
    {
        copyField(out, mode == statefulMode ? "Stateful" : "Stateless");
    }
}

SNMPCORE_API void getNetworkIpv6Config(uint32_t ethId,
                                       NetworkIpv6Config* config)
{
    if (config == nullptr)
    {
        return;
    }
    // The unsigned number is passed on as an int to the helpers, which all take int.
    int id = static_cast<int>(ethId);
    // A text property of another kind fails the read like an
    // unreachable service.
    if (!dbusStep("getNetworkIpv6Config: read fail.\n",
                  [&] { readIpv6Config(id, config); }))
    {
        // The defaults overwrite any fields that were already read before the throw.
        setDefaultNetworkIpv6Config(id, config);
    }
}

// Rewrites only the count and entry 0's address, origin and prefix length. Entry 0's objectPath
// and all later entries are left as they were.
SNMPCORE_API void setDefaultv6DefaultAddress(NetworkIpv6AddressList* list)
{
    if (list == nullptr)
    {
        return;
    }
    list->count = 1;
    NetworkIpv6Address& entry = list->entries[0];
    copyField(entry.address, "N/A");
    copyField(entry.origin, "UNKNOWN");
    entry.prefixLength = -1;
}

SNMPCORE_API void getNetworkIpv6Address(int ethId, NetworkIpv6AddressList* list)
{
    if (list == nullptr)
    {
        return;
    }
    // readIpv6Addresses handles its own snapshot failure. This step catches throws from the rest
    // of the read, and the defaults go in only if nothing was counted yet, so entries already
    // written survive.
    if (!dbusStep("getNetworkIpv6Address: unexpected failure.\n",
                  [&] { readIpv6Addresses(ethId, list); }) &&
        list->count == 0)
    {
        setDefaultv6DefaultAddress(list);
    }
}

} // extern "C"
