// powerunitd: the PSU manager. Reads the configuration, publishes the PSU
// table on D-Bus and keeps it current from three tick timers.
#include "log_prefix.h"
#include "psu_dbus.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/dbus_service.h"

#include <cstring>
#include <systemd/sd-event.h>

int main()
{
    std::memset(&psu_table, 0, sizeof(psu_table));

    int r = psu_config_load();
    if (r < 0)
    {
        TARNEL_LOG("[%u][%s:%u] Load PSU config failed.\n", TARNEL_WHERE);
        return r;
    }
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
        TARNEL_LOG("[%u][%s:%u] Create event failed.\n", TARNEL_WHERE);
        return r;
    }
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
    const Tick ticks[] = {
        {psu_timer_status_check, 1,
         "[%u][%s:%u] Register psu_timer_status_check failed.\n"},
        {psu_timer_runtime_redundancy_check, 5,
         "[%u][%s:%u] Register psu_timer_runtime_redundancy_check failed.\n"},
        {psu_black_box_data_process, 5,
         "[%u][%s:%u] Register psu_black_box_data_process failed.\n"},
    };
    for (const auto& tick : ticks)
    {
        r = timer_register(tick.callback, tick.period);
        if (r < 0)
        {
            TARNEL_LOG(tick.failure, TARNEL_WHERE);
            TARNEL_LOG("[%u][%s:%u] Register timer service failed.\n",
                       TARNEL_WHERE);
            return r;
        }
    }
    r = timer_services_init(event);
    if (r < 0)
    {
        TARNEL_LOG("[%u][%s:%u] Register timer service failed.\n",
                   TARNEL_WHERE);
        return r;
    }
    r = sd_event_loop(event);
    if (r < 0)
    {
        TARNEL_LOG("[%u][%s:%u] Event run failed, exit.\n", TARNEL_WHERE);
    }
    return r;
}
