// powerunitd: the PSU manager. Reads the configuration, publishes the PSU
// table on D-Bus and keeps it current from three tick timers.
#include "psu_dbus.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/dbus_service.h"
#include "tarnel/log.h"

#include <cstring>
#include <systemd/sd-event.h>

int main()
{
    // Zeroes the whole table first, because the loaders only fill the entries and fields they
    // read.
    std::memset(&psu_table, 0, sizeof(psu_table));

    int r = psu_config_load();
    if (r < 0)
    {
        TARNEL_LOG("Load PSU config failed.\n");
        return r;
    }
    // Runs after the configuration has been loaded; psu_table_print below shows count, redundancy
    // and master together.
    r = psu_runtime_load();
    if (r < 0)
    {
        return r;
    }
    psu_table_print(PSU_PRINT_SUMMARY);

    sd_event* event = nullptr;
    r = sd_event_default(&event);
    if (r < 0)
    {
        TARNEL_LOG("Create event failed.\n");
        return r;
    }
    // D-Bus is attached to the same event loop that later runs the timers.
    r = psu_dbus_init(event);
    if (r < 0)
    {
        return r;
    }

    struct Tick
    {
        sd_event_time_handler_t callback;
        int period;
        const char* failure;
    };
    // Each tick has a callback, the period passed to timer_register (1 for the status check, 5 for
    // the other two), and the message logged if registering it fails.
    const Tick ticks[] = {
        {psu_timer_status_check, 1, "Register psu_timer_status_check failed."},
        {psu_timer_runtime_redundancy_check, 5,
         "Register psu_timer_runtime_redundancy_check failed."},
        {psu_black_box_data_process, 5,
         "Register psu_black_box_data_process failed."},
    };
    for (const auto& tick : ticks)
    {
        // The first registration that fails ends startup, returning its negative code.
        r = timer_register(tick.callback, tick.period);
        if (r < 0)
        {
            TARNEL_LOG("%s\n", tick.failure);
            TARNEL_LOG("Register timer service failed.\n");
            return r;
        }
    }
    // Called only after all ticks are registered, so the timers are started on the event loop.
    r = timer_services_init(event);
    if (r < 0)
    {
        TARNEL_LOG("Register timer service failed.\n");
        return r;
    }
    // Runs until the loop exits. Its result becomes the process's return value.
    r = sd_event_loop(event);
    if (r < 0)
    {
        TARNEL_LOG("Event run failed, exit.\n");
    }
    return r;
}
