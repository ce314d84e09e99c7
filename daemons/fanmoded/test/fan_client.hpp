// Test-side client of fanmoded: property reads and writes on one sd-bus
// connection that also records the PropertiesChanged and InterfacesAdded
// signals it sees. Signals a write causes are sent before the write's
// answer, so they are recorded when the call returns.
#pragma once

#include "testbench/bus_client.hpp"

#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>
#include <utility>
#include <vector>

namespace fantest
{

// Every getter and setter below addresses this one bus name, so all reads and writes go to the
// fanmoded daemon.
constexpr const char* service = "xyz.openbmc_project.tarnel.fanMode";
constexpr const char* modePath = "/xyz/openbmc_project/tarnel/fanMode";
constexpr const char* modeIface = "xyz.openbmc_project.fanMode";
constexpr const char* fanIface = "xyz.openbmc_project.fan";

inline std::string fanPath(const std::string& name)
{
    // Builds a fan's object path from its name; for example, "fan1" gives
    // "/xyz/openbmc_project/tarnel/fan1".
    return "/xyz/openbmc_project/tarnel/" + name;
}

using testbench::BusError;

// One PropertiesChanged (or InterfacesAdded: member set, property empty).
struct Signal
{
    std::string member;
    std::string path;
    std::string interface;
    std::string property;
};

// The signal handlers get this object's address as userdata, so it must stay at one address for as
// long as the connection can dispatch.
class FanClient
{
public:
    FanClient()
    {
        // A null slot makes the match last as long as the bus. Null sender, path and interface
        // filters match these signals from any sender on any object.
        sd_bus_match_signal(bus_.get(), nullptr, nullptr, nullptr,
                            "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &FanClient::onChanged, this);
        sd_bus_match_signal(bus_.get(), nullptr, nullptr, nullptr,
                            "org.freedesktop.DBus.ObjectManager",
                            "InterfacesAdded", &FanClient::onAdded, this);
    }

    std::string getString(const std::string& path, const char* iface,
                          const char* property)
    {
        return bus_.getString(service, path, iface, property);
    }
    int32_t getInt(const std::string& path, const char* iface,
                   const char* property)
    {
        return bus_.getTrivial<int32_t>(service, path, iface, property, 'i');
    }
    bool getBool(const std::string& path, const char* iface,
                 const char* property)
    {
        // sd-bus reads a 'b' value into an int, so the value is converted to bool by comparing it
        // with zero.
        return bus_.getTrivial<int>(service, path, iface, property, 'b') != 0;
    }

    void setString(const std::string& path, const char* iface,
                   const char* property, const std::string& value)
    {
        bus_.set(service, path, iface, property, "s", value.c_str());
    }
    void setInt(const std::string& path, const char* iface,
                const char* property, int32_t value)
    {
        bus_.set(service, path, iface, property, "i", value);
    }
    void setBool(const std::string& path, const char* iface,
                 const char* property, bool value)
    {
        // The variadic "b" argument must be passed as an int, so the bool becomes 1 or 0.
        bus_.set(service, path, iface, property, "b", value ? 1 : 0);
    }

    // The fan mode object's properties.
    std::string fanMode()
    {
        return getString(modePath, modeIface, "fanMode");
    }
    void setFanMode(const std::string& mode)
    {
        setString(modePath, modeIface, "fanMode", mode);
    }

    // Signals recorded so far (drained from the connection first).
    const std::vector<Signal>& signals()
    {
        // Processing dispatches queued messages to onChanged and onAdded, so signals that came in
        // since the last call are recorded before the list is returned.
        bus_.process();
        return signals_;
    }
    std::vector<Signal> takeSignals()
    {
        signals();
        // Hands back everything recorded and leaves the list empty, so a later check sees only
        // signals that come after this call.
        return std::exchange(signals_, {});
    }

private:
    static int onChanged(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* client = static_cast<FanClient*>(self);
        const char* iface = nullptr;
        // The body is the interface name, then a dict of changed values, then an array of
        // invalidated names. If a read fails, returning 0 drops the signal quietly.
        if (sd_bus_message_read(m, "s", &iface) < 0)
        {
            return 0;
        }
        std::string path = sd_bus_message_get_path(m);
        if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        {
            return 0;
        }
        // Each dict entry records one Signal. Two properties changed in one signal give two
        // entries, and entering returns 0 at the end of the array, which ends the loop.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0)
        {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            client->signals_.push_back(
                {"PropertiesChanged", path, iface, name});
            // The variant has to be skipped before the entry container can be exited.
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
        return 0;
    }

    static int onAdded(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* client = static_cast<FanClient*>(self);
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) < 0 ||
            sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
        {
            return 0;
        }
        // The body is an object path and a dict from interface to properties. Each interface
        // records one Signal, with the property left empty.
        while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0)
        {
            const char* iface = nullptr;
            sd_bus_message_read(m, "s", &iface);
            client->signals_.push_back({"InterfacesAdded", path, iface, ""});
            sd_bus_message_skip(m, "a{sv}");
            sd_bus_message_exit_container(m);
        }
        return 0;
    }

    testbench::BusClient bus_;
    // Only the two handlers append here, and they run only while bus_ is dispatching.
    std::vector<Signal> signals_;
};

} // namespace fantest
