// svcwatchd: restarts a key systemd unit that stays down for five checks
// in a row and raises an event for it.
#include "check_period.h"
#include "monitor_units.h"
#include "tarnel/dbus_service.h"
#include "tarnel/log.h"
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sd_lost_bus.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace
{

// The well-known name dbus_services_init claims on the system bus; the tests start the daemon
// expecting this name.
constexpr const char* busName = "xyz.openbmc.monitor";

// Queues one signal match per watched unit, naming systemd as the sender.
int registerMatches()
{
    for (const auto& unit : monitor_units)
    {
        // The sender= term makes the bus deliver only the signals that systemd's connection sends,
        // and path= only those for this unit, so a PropertiesChanged from any other connection
        // reaches no handler.
        std::string match =
            std::string("type='signal',sender='org.freedesktop.systemd1',"
                        "interface='org.freedesktop.DBus.Properties',"
                        "member='PropertiesChanged',path='") +
            unit.unit_path + "'";
        // The first failure ends the loop and its error becomes startDbus's, so the daemon exits
        // without serving.
        int r = dbus_monitor_register(match.c_str(), monitor_substate_changed);
        if (r < 0)
        {
            TARNEL_LOG("sd_bus_match_signal involk failed %s\n",
                       unit.unit_path);
            return r;
        }
    }
    return 0;
}

// Asks systemd to send the unit signals; a failure is logged only.
void subscribe(sd_bus* bus)
{
    tarnel::sd::Error error;
    // Subscribe asks systemd to emit its unit change signals; it comes last in startDbus, after
    // the matches exist, so no signal it enables arrives before a handler does.
    int r = sd_bus_call_method(
        bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
        "org.freedesktop.systemd1.Manager", "Subscribe", &error, nullptr, "");
    if (r < 0)
    {
        TARNEL_LOG("Subscribe to systemd failed: %s\n",
                   error.message != nullptr ? error.message : "");
    }
}

int startDbus(sd_event* event)
{
    sd_bus* bus = nullptr;
    int r = sd_bus_default_system(&bus);
    if (r < 0)
    {
        TARNEL_LOG("Create sdbus failed. %s\n", std::strerror(-r));
        return r;
    }
    // Set before the event loop runs, so monitor_timer_tick, which fires only inside
    // sd_event_loop, always finds the bus.
    monitor_bus = bus;
    r = registerMatches();
    if (r < 0)
    {
        return r;
    }
    r = dbus_services_init(event, bus, busName);
    if (r < 0)
    {
        TARNEL_LOG("Register dbus service failed. %s\n", std::strerror(-r));
        return r;
    }
    // Each step's failure is logged and returned, ending start-up before the event loop.
    r = tarnel::sd::exitOnLostBus(bus);
    if (r < 0)
    {
        TARNEL_LOG("Exit on a lost bus failed. %s\n", std::strerror(-r));
        return r;
    }
    r = tarnel::sd::releaseAfterBacklog(bus);
    if (r < 0)
    {
        TARNEL_LOG("Watching the bus's backlog failed. %s\n",
                   std::strerror(-r));
        return r;
    }
    subscribe(bus);
    return 0;
}

} // namespace

int main()
{
    sd_event* event = nullptr;
    int r = sd_event_default(&event);
    if (r < 0)
    {
        TARNEL_LOG("Create event failed. %s\n", std::strerror(-r));
        return r;
    }

    // With TARNEL_SVCWATCHD_CHECK_MS=100 this is 100 * 1000 = 100,000 µs.
    const uint64_t period = svcwatchd_check_period_usec();
    timer_v2_t* timer = timer_v2_create(event, "monitor record",
                                        monitor_timer_tick, 0, period, nullptr);
    if (timer == nullptr)
    {
        // errno is read once, before the first log call can change it, so both lines name the same
        // cause.
        const char* why = std::strerror(errno);
        TARNEL_LOG("Create monitor record timer failed. %s\n", why);
        TARNEL_LOG("Start watching service. %s\n", why);
        return -1;
    }
    r = timer_v2_start(timer, period);
    if (r < 0)
    {
        TARNEL_LOG("Start monitor record timer failed. %s\n",
                   std::strerror(-r));
        TARNEL_LOG("Start watching service. %s\n", std::strerror(-r));
        return r;
    }

    // The timer is created first but cannot fire until sd_event_loop starts, after the bus,
    // matches and subscription are set up.
    r = startDbus(event);
    if (r < 0)
    {
        TARNEL_LOG("Start dbus service failed. %s\n", std::strerror(-r));
        return r;
    }

    // Runs until the loop exits; its result is main's return value.
    r = sd_event_loop(event);
    if (r < 0)
    {
        TARNEL_LOG("Event run failed, exit. %s\n", std::strerror(-r));
    }
    return r;
}
