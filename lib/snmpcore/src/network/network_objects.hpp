// What the network families share: the network service's names, the
// managed-object snapshot and lookups in it, the interface object of an
// interface number, and one guarded D-Bus step.
#pragma once

#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace snmpcore::network
{

inline constexpr const char* service = "xyz.openbmc_project.Network";
inline constexpr const char* root = "/xyz/openbmc_project/network";
inline constexpr const char* bondPath = "/xyz/openbmc_project/network/bond0";
inline constexpr const char* ethernetInterface =
    "xyz.openbmc_project.Network.EthernetInterface";
inline constexpr const char* ipInterface = "xyz.openbmc_project.Network.IP";
inline constexpr const char* ipCreateInterface =
    "xyz.openbmc_project.Network.IP.Create";
inline constexpr const char* deleteInterface =
    "xyz.openbmc_project.Object.Delete";
inline constexpr const char* ipv4Protocol =
    "xyz.openbmc_project.Network.IP.Protocol.IPv4";
inline constexpr const char* ipv6Protocol =
    "xyz.openbmc_project.Network.IP.Protocol.IPv6";

// Runs one D-Bus step; on any exception writes `failureLine` (a whole
// line) to standard error. True when the step completed.
template <typename Step>
bool dbusStep(const char* failureLine, Step&& step) noexcept
{
    try
    {
        step();
        return true;
    }
    catch (...)
    {
        std::fputs(failureLine, stderr);
        return false;
    }
}

// A 64-byte text field of the network records.
inline void copyField(char* field, std::string_view text)
{
    copyText(field, NETWORK_TEXT_SIZE, text);
}

// "eth" followed by N.
std::string ethName(int ethId);

// The interface object of N without asking whether the bond exists.
std::string interfacePath(bool bond, int ethId);

// The interface object of N (the bond's while it exists), with the line
// "getEthInterfaceObjPath: ethPath:%s.".
std::string ethInterfacePath(int ethId);

// The network service's objects in reply order; throws sdbus::Error.
tarnel::dbus::ManagedObjects snapshot();

// The interfaces of the object at exactly `path`, or nullptr.
const tarnel::dbus::InterfaceMap*
    objectAt(const tarnel::dbus::ManagedObjects& objects,
             std::string_view path);

// The properties of one interface of an object, or nullptr.
const tarnel::dbus::PropertyMap*
    interfaceOf(const tarnel::dbus::InterfaceMap& object,
                const char* interface);

// The value when the variant holds a T.
template <typename T>
std::optional<T> valueOf(const sdbus::Variant& value)
{
    if (!value.containsValueOfType<T>())
    {
        return std::nullopt;
    }
    return value.get<T>();
}

// Properties.Set on an interface object's EthernetInterface; throws.
void setInterfaceProperty(const std::string& path, const char* name,
                          const sdbus::Variant& value);

// IP.Create on an interface object; throws.
void createAddress(const std::string& interfacePath, const char* protocol,
                   const std::string& address, uint8_t prefixLength,
                   const std::string& gateway);

// Object.Delete on an object of the network service; throws.
void deleteObject(const std::string& path);

// Reads a number of a setting text as "%u" reads it (white space, an
// optional sign, decimal digits) and moves `text` past it. False when there
// is none, or when it does not fit in 32 bits: "%u" would wrap it
// (4294967297 onto 1), so it is refused instead. "-0" is 0; any other
// negative number reads as 4294967295, outside every range a setting
// takes, never wrapped onto a small one ("-4294967295" is not 1).
bool scanUnsigned(const char*& text, unsigned& value);

// An origin setting, "%u" (1: DHCP) or "%u %s" (1: DHCP, 0: a static
// address): what it asks for, or Refused after its message (prefixed with
// `self`).
enum class OriginChoice
{
    Refused,
    Dhcp,
    Static,
};
OriginChoice parseOriginSetting(const char* self, const char* setting,
                                std::string& address);

// DHCPEnabled of interface N with one family switched to `enable` and the
// other's flag as read (off when DHCPEnabled cannot be read). An enable
// other than 0 or 1 is refused before any call: -1 after the line
// "<self>: enable:<enable>, ethId:<N>.". 0 written, -2 after
// "<self>: set DHCPEnabled fail.".
enum class DhcpFamily
{
    ipv4,
    ipv6,
};
int setDhcpFamily(const char* self, DhcpFamily family, int ethId,
                  long long enable);

} // namespace snmpcore::network
