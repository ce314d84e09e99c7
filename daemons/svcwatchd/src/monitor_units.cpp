/*
 * Keeps a fixed table of five systemd units and restarts any that stays down, using signals to
 * start watching a unit and a periodic check to count its failures. monitor_substate_changed
 * parses PropertiesChanged for a unit's path and sets watch on a dead or failed SubState, clearing
 * watch and count on running. monitor_timer_tick then reads the SubState of each watched unit over
 * monitor_bus, which main must set before the event loop runs. Five readable, not-running checks
 * in a row call RestartUnit and report_log with the transaction id for the unit's position, and
 * the count starts again.
 */
#include "monitor_units.h"

#include "report_log.h"
#include "tarnel/log.h"
#include "tarnel/sdbus_handles.hpp"
#include "tarnel/sdbus_property.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

// Position matters: entry i reports transaction id MONITOR_TRANSACTION_BASE + i, so bmcweb gets
// 1991 and fanModeCtrl 1992. watch and failures start at 0, so no unit is checked until a signal
// reports it dead or failed.
monitor_unit_t monitor_units[MONITOR_UNIT_COUNT] = {
    {"/org/freedesktop/systemd1/unit/bmcweb_2eservice", 0, 0, "bmcweb.service",
     "Service_Bmcweb_Status"},
    {"/org/freedesktop/systemd1/unit/fanModeCtrl_2eservice", 0, 0,
     "fanModeCtrl.service", "Service_Fan_Status"},
    {"/org/freedesktop/systemd1/unit/"
     "xyz_2eopenbmc_5fproject_2eNetwork_2eservice",
     0, 0, "xyz.openbmc_project.Network.service", "Service_Network_Status"},
    {"/org/freedesktop/systemd1/unit/phosphor_2dipmi_2dhost_2eservice", 0, 0,
     "phosphor-ipmi-host.service", "Service_Ipmi-host_Status"},
    {"/org/freedesktop/systemd1/unit/"
     "xyz_2eopenbmc_5fproject_2eUser_2eManager_2eservice",
     0, 0, "xyz.openbmc_project.User.Manager.service",
     "Service_User-manager_Status"},
};

// Null until startDbus assigns the system bus.
sd_bus* monitor_bus = nullptr;

namespace
{

constexpr const char* systemdService = "org.freedesktop.systemd1";
constexpr const char* unitInterface = "org.freedesktop.systemd1.Unit";

// A SubState reported by signal: starts or ends the watch, or leaves it.
void applySignalledState(monitor_unit_t* unit, const char* state)
{
    // Any other SubState, such as "auto-restart", changes nothing; a repeated dead or failed keeps
    // the count already made, since only running or a restart clears it.
    if (std::strcmp(state, "dead") == 0 || std::strcmp(state, "failed") == 0)
    {
        unit->watch = 1;
    }
    else if (std::strcmp(state, "running") == 0)
    {
        unit->watch = 0;
        unit->failures = 0;
    }
}

// Reads the variant of a "SubState" entry; 0, or the negative error after
// logging.
int readSubStateVariant(sd_bus_message* m, monitor_unit_t* unit)
{
    const char* state = nullptr;
    // A variant that holds no string fails here; the error is returned and the caller abandons the
    // whole signal.
    int r = sd_bus_message_enter_container(m, 'v', "s");
    if (r < 0)
    {
        TARNEL_LOG("Enter container v container failed. %s\n",
                   std::strerror(-r));
        return r;
    }
    r = sd_bus_message_read(m, "s", &state);
    if (r < 0)
    {
        TARNEL_LOG("Read %s value failed. %s\n", "message", std::strerror(-r));
        return r;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0)
    {
        TARNEL_LOG("Exit container v container failed. %s\n",
                   std::strerror(-r));
        return r;
    }
    // unit is null when the signal's path is not in the table; the value is still consumed so the
    // parse can go on.
    if (unit != nullptr)
    {
        applySignalledState(unit, state);
    }
    return 0;
}

// The unit's SubState, or nothing after logging why it cannot be read.
std::optional<std::string> readSubState(const monitor_unit_t* unit)
{
    // A failed call (its error text in message) and a reply whose value is no string are told
    // apart by failed, each with its own log line; both give nothing, so the tick skips the check.
    auto subState = tarnel::sd::getProperty<std::string>(
        monitor_bus, systemdService, unit->unit_path, unitInterface,
        "SubState");
    if (subState.failed == tarnel::sd::PropertyStep::call)
    {
        TARNEL_LOG("tko add failed to get address: %s.  %s\n",
                   subState.message.c_str(), std::strerror(-subState.error));
        return std::nullopt;
    }
    if (!subState)
    {
        TARNEL_LOG("tko add failed to get status from sd_bus_message: %s.  "
                   "%s\n",
                   "SubState is not a string", std::strerror(-subState.error));
        return std::nullopt;
    }
    return std::move(subState.value);
}

void restartUnit(monitor_unit_t* unit, int transactionId)
{
    tarnel::sd::Error error;
    // Mode "replace" lets the restart job replace a conflicting queued job; the reply (the job's
    // path) is not read.
    int r = sd_bus_call_method(
        monitor_bus, systemdService, "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager", "RestartUnit", &error, nullptr,
        "ss", unit->unit_name, "replace");
    if (r < 0)
    {
        TARNEL_LOG("tko add failed to restart server: %s.  %s\n",
                   error.message != nullptr ? error.message : "",
                   std::strerror(-r));
    }
    TARNEL_LOG("%s restart\n", unit->unit_name);
    // Blocks until the spawned busctl exits, so a slow logging service delays the rest of this
    // tick.
    report_log(transactionId, unit->device_name);
}

} // namespace

// Linear scan of the five entries by exact path; the first match wins.
monitor_unit_t* monitor_unit_find(const char* path)
{
    if (path == nullptr)
    {
        return nullptr;
    }
    for (auto& unit : monitor_units)
    {
        if (std::strcmp(unit.unit_path, path) == 0)
        {
            return &unit;
        }
    }
    return nullptr;
}

// Body signature sa{sv}as: interface name, changed properties, invalidated names (never read).
// Every path returns 0, so a malformed message only logs and stops parsing.
int monitor_substate_changed(sd_bus_message* m, void* /*userdata*/,
                             sd_bus_error* /*ret_error*/)
{
    // Looked up before parsing; a null result still lets the message be walked, with
    // readSubStateVariant applying nothing.
    monitor_unit_t* unit = monitor_unit_find(sd_bus_message_get_path(m));
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0)
    {
        TARNEL_LOG("tko add fail print\n");
        return 0;
    }
    TARNEL_LOG("tko add s.=%s\n", interface);
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
    {
        TARNEL_LOG("Enter container a{sv} failed. %s\n", std::strerror(-r));
        return 0;
    }
    // Signals for other interfaces of the unit object, such as org.freedesktop.systemd1.Service,
    // are dropped here, after the array is entered.
    if (std::strcmp(interface, unitInterface) != 0)
    {
        return 0;
    }
    for (;;)
    {
        r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r < 0)
        {
            TARNEL_LOG("Enter container {sv} container failed. %s\n",
                       std::strerror(-r));
            return 0;
        }
        // enter_container returns 0 once the array holds no more entries.
        if (r == 0)
        {
            break;
        }
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        if (r < 0)
        {
            TARNEL_LOG("tko add failed to get status from sd_bus_message.  "
                       "%s\n",
                       std::strerror(-r));
            return 0;
        }
        if (std::strcmp(key, "SubState") == 0)
        {
            r = readSubStateVariant(m, unit);
            if (r < 0)
            {
                TARNEL_LOG("Process section %s failed. %s\n", key,
                           std::strerror(-r));
                return 0;
            }
        }
        else if ((r = sd_bus_message_skip(m, "v")) < 0)
        {
            TARNEL_LOG("Skip unecessary message v failead. %s\n",
                       std::strerror(-r));
            return 0;
        }
        r = sd_bus_message_exit_container(m);
        if (r < 0)
        {
            TARNEL_LOG("Exit container {sv} failed. %s\n", std::strerror(-r));
            return 0;
        }
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0)
    {
        TARNEL_LOG("Exit container a{sv} failed. %s\n", std::strerror(-r));
        return 0;
    }
    TARNEL_LOG("tko add test end........ \n");
    return 0;
}

// Worked case: a failed signal sets watch; ticks 1 to 4 read "failed" and raise failures to 4;
// tick 5 makes it 5, which reaches MONITOR_RESTART_AFTER, so it is reset and the unit restarted.
// watch stays 1, so a unit still down restarts again five checks later.
void monitor_timer_tick(void* /*userdata*/)
{
    for (int i = 0; i < MONITOR_UNIT_COUNT; ++i)
    {
        monitor_unit_t* unit = &monitor_units[i];
        if (unit->watch != 1)
        {
            continue;
        }
        const auto state = readSubState(unit);
        if (!state)
        {
            // Nothing is known of the unit: this check does not count.
            continue;
        }
        // A running read ends the watch just as a running signal does.
        if (*state == "running")
        {
            unit->watch = 0;
            unit->failures = 0;
            continue;
        }
        unit->failures += 1;
        TARNEL_LOG("tko add record=%d \n", unit->failures);
        if (unit->failures < MONITOR_RESTART_AFTER)
        {
            continue;
        }
        // Reset before restarting, so the next restart needs five fresh failed checks.
        unit->failures = 0;
        restartUnit(unit, MONITOR_TRANSACTION_BASE + i);
    }
}
