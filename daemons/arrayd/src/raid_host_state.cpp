// The host's power and operating-system state: property reads and the
// handlers of their change signals.
#include "raid_config_handle.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/log_text.h"
#include "tarnel/sd_unread.hpp"
#include "tarnel/sdbus_property.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string_view>

namespace tarnel::arrayd
{

namespace
{

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() &&
           text.substr(text.size() - tail.size()) == tail;
}

// A string property of the host-state service through the property bus.
int readStateProperty(const char* path, const char* interface,
                      const char* property, std::string& value,
                      bool errorsToSyslog)
{
    // Opens the system bus on first use and keeps it in the Processer; an open failure returns its
    // negative code. value changes only when the read succeeded, and callers treat a negative
    // result as failure. errorsToSyslog picks the OperatingSystem wording and sends a failed call
    // to syslog (with print_on) instead of stderr.
    Processer& processer = Processer::getInstance();
    if (!processer.propertyBus)
    {
        tarnel_print_text(stderr, "getInstance() gbus == NULL %p\n",
                          static_cast<void*>(processer.propertyBus.get()));
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0)
        {
            return r;
        }
        processer.propertyBus.reset(bus);
    }
    auto got = tarnel::sd::getProperty<std::string>(processer.propertyBus.get(),
                                                    hostStateService, path,
                                                    interface, property);
    const int r = got.error;
    // A reply that arrived but could not be read as a string is logged apart from a failed call.
    if (got.failed == tarnel::sd::PropertyStep::read)
    {
        RAID_PRINT(errorsToSyslog ? "Failed to parse OperatingSystem response "
                                    "message error : %s\n\n"
                                  : "Failed to parse CurrentHostState response "
                                    "message error : %s\n\n",
                   std::strerror(-r));
    }
    else if (!got)
    {
        if (errorsToSyslog)
        {
            RAID_PRINT("Failed to get OperatingSystem bus_error:[%s] rc: %d "
                       "\n\n",
                       std::strerror(-r), r);
        }
        else
        {
            tarnel_print_text(
                stderr,
                "Failed to get CurrentHostState bus_error:[%s] rc: "
                "%d \n",
                std::strerror(-r), r);
        }
    }
    else
    {
        value = std::move(got.value);
    }
    // No loop processes this bus: what others addressed to it while the
    // read waited goes now, or it would stay for good.
    sd_bus_flush(processer.propertyBus.get());
    tarnel::sd::dropUnread(processer.propertyBus.get());
    return r;
}

// Reads "interface, {property: variant}" of a PropertiesChanged signal.
bool changedString(sdbus::Message& message, const char* property,
                   std::string& value)
{
    // The signal body starts with the interface name and the changed map; the invalidated list
    // after them is not read. A missing property, or a value that is not a string, gives false and
    // leaves value alone.
    try
    {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        auto found = changed.find(property);
        if (found == changed.end())
        {
            return false;
        }
        value = found->second.get<std::string>();
        return true;
    }
    catch (const std::exception& e)
    {
        RAID_LOG("unreadable %s change: %s\n", property, e.what());
        return false;
    }
}

} // namespace

// 1 for Running, 0 for Off, -1 for any other state, and the negative bus code when the read
// failed.
int getHostBootStatus()
{
    std::string state;
    int r = readStateProperty("/xyz/openbmc_project/state/host0",
                              "xyz.openbmc_project.State.Host",
                              "CurrentHostState", state, false);
    if (r < 0)
    {
        return r;
    }
    if (state == "xyz.openbmc_project.State.Host.HostState.Running")
    {
        return 1;
    }
    if (state == "xyz.openbmc_project.State.Host.HostState.Off")
    {
        return 0;
    }
    RAID_PRINT("error host status\n\n");
    return -1;
}

// 1 for Standby, 2 for any other state text, negative when the read failed.
int getOsStatus()
{
    std::string state;
    int r =
        readStateProperty("/xyz/openbmc_project/state/os",
                          "xyz.openbmc_project.State.OperatingSystem.Status",
                          "OperatingSystemState", state, true);
    if (r < 0)
    {
        return r;
    }
    return state == "xyz.openbmc_project.State.OperatingSystem.Status.OSStatus."
                    "Standby"
               ? 1
               : 2;
}

// exchange yields the old value in the same step that stores the new one, and any state not ending
// in ".Running" counts as off. Only a change from 1 to 0, such as Running then Off, raises the
// clear request; a repeat of the same state does nothing.
void hostStateChanged(sdbus::Message& message)
{
    std::string state;
    if (!changedString(message, "CurrentHostState", state))
    {
        return;
    }
    Processer& processer = Processer::getInstance();
    int running = endsWith(state, ".Running") ? 1 : 0;
    int old = processer.gHostPowerOnStatus.exchange(running);
    RAID_LOG("gHostPowerOnStatus hostStatusChangedmatch is %d\n\n", running);
    if (old == 0 && running == 1)
    {
        RAID_LOG("hostStatusChangedmatch power on\n\n");
    }
    else if (old == 1 && running == 0)
    {
        clearRequest().store(1);
        RAID_LOG("hostStatusChangedmatch power off after 10s clear data\n\n");
    }
}

// Only a state ending in ".Inactive" requests clearing; other states leave the request as it is.
void osStateChanged(sdbus::Message& message)
{
    std::string state;
    if (!changedString(message, "OperatingSystemState", state))
    {
        return;
    }
    if (endsWith(state, ".Inactive"))
    {
        RAID_LOG("OperatingSystemStatus match OperatingSystem Inactive\n\n");
        clearRequest().store(1);
    }
}

} // namespace tarnel::arrayd
