/* The watched systemd units and the two handlers that keep their state:
 * monitor_substate_changed (PropertiesChanged of a unit, from systemd only)
 * and monitor_timer_tick (the periodic check of every watched unit). */
#ifndef SVCWATCHD_MONITOR_UNITS_H
#define SVCWATCHD_MONITOR_UNITS_H

#include <stddef.h>
#include <systemd/sd-bus.h>

typedef struct monitor_unit
{
    const char* unit_path;   /* systemd object path of the unit */
    int watch;               /* 1 while systemd reported it dead or failed */
    int failures;            /* failed checks in a row */
    const char* unit_name;   /* passed to RestartUnit */
    const char* device_name; /* written into the event */
} monitor_unit_t;

#define MONITOR_UNIT_COUNT 5
/* The transaction id of an entry's events: this plus its position. */
#define MONITOR_TRANSACTION_BASE 1991
/* Failed checks in a row that restart a unit. */
#define MONITOR_RESTART_AFTER 5

extern monitor_unit_t monitor_units[MONITOR_UNIT_COUNT];

/* The bus the timer's calls go out on (set by main). */
extern sd_bus* monitor_bus;

/* The entry whose unit_path is `path`, or NULL. */
monitor_unit_t* monitor_unit_find(const char* path);

/* PropertiesChanged of a watched unit. Always 0. */
int monitor_substate_changed(sd_bus_message* m, void* userdata,
                             sd_bus_error* ret_error);

/* One check of every watched unit. */
void monitor_timer_tick(void* userdata);

#endif
