// histrecd: samples the PSUs' input power and the configured temperatures
// once a second and publishes their histories on the system bus. The node
// list is built before main (watching_temperature_load).
#include "history_data_dbus.h"
#include "history_data_timer.h"
#include "tarnel/log.h"
#include "tarnel/sdbus_handles.hpp"

#include <cerrno>
#include <cstring>
#include <systemd/sd-event.h>

int main()
{
    sd_event* raw = nullptr;
    int r = sd_event_default(&raw);
    tarnel::sd::EventPtr owned(raw);
    sd_event* event = owned.get();
    if (r < 0)
    {
        TARNEL_LOG("Create event failed. %s\n", std::strerror(-r));
        return r;
    }
    r = history_timer_start(event);
    if (r < 0)
    {
        return r;
    }
    r = history_dbus_init(event);
    if (r < 0)
    {
        TARNEL_LOG("Start dbus service failed. %s\n", std::strerror(-r));
        return r;
    }
    r = sd_event_loop(event);
    if (r < 0)
    {
        TARNEL_LOG("Event run failed, exit. %s\n", std::strerror(-r));
    }
    return r;
}
