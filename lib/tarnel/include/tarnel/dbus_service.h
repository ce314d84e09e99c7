/* D-Bus service and timer framework for the procedural daemons.
 *
 * D-Bus: queue object vtables (dbus_interface_register) and signal matches
 * (dbus_monitor_register) during start-up, then dbus_services_init() adds
 * them all to the bus in registration order, requests the well-known name
 * and attaches the bus to the caller's sd-event loop.
 *
 * Tick timers: callbacks run every N ticks of one shared base tick
 * (timer_register, timer_services_init[_ext]). The first tick comes one
 * second after the service starts, whatever the tick length.
 *
 * Stand-alone timers (timer_v2_t): one-shot or periodic CLOCK_MONOTONIC
 * timers owned by their creator. A periodic timer keeps its schedule
 * (start + delay + k * interval) whatever its callback takes. A one-shot
 * timer stays "running" after it expired until timer_v2_stop().
 *
 * Everything runs on the thread of the caller's sd-event loop; nothing is
 * locked. */
#ifndef TARNEL_DBUS_SERVICE_H
#define TARNEL_DBUS_SERVICE_H

#include "tarnel/export.h"
#include "tarnel/list.h"

#include <stdint.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#ifdef __cplusplus
extern "C"
{
#endif

typedef struct dbus_interface_node
{
    list_node_t link;
    sd_bus_slot* slot; /* filled by dbus_services_init */
    char* path;
    char* interface;
    const sd_bus_vtable* vtable; /* the caller's table, kept for good */
} dbus_interface_node_t;

typedef struct dbus_monitor_node
{
    list_node_t link;
    sd_bus_slot* slot; /* filled by dbus_services_init */
    char* match;
    sd_bus_message_handler_t handler;
    void* userdata; /* always NULL */
} dbus_monitor_node_t;

typedef struct timer_node
{
    list_node_t link;
    sd_event_time_handler_t callback;
    int period; /* in ticks */
    int count;  /* ticks since the last call */
} timer_node_t;

/* The registries, NULL until the first registration. */
TARNEL_API extern list_t* g_dbus_interface_list;
TARNEL_API extern list_t* g_dbus_monitor_list;

/* 0; -1 when the registry or the node cannot be allocated. */
TARNEL_API int dbus_interface_register(const char* path, const char* interface,
                                       const sd_bus_vtable* vtable);
/* A rule for a signal the daemon acts on names its sender
 * ("sender='<well-known name>'"): its handler is then called only for
 * messages of the name's current owner, signals addressed to this
 * connection included (the bus delivers those whatever the rule says). */
TARNEL_API int dbus_monitor_register(const char* match,
                                     sd_bus_message_handler_t handler);

/* Adds every registered vtable and match to `bus` (the system bus, opened
 * here, when NULL), requests `name` and attaches the bus to `event`; the
 * bus keeps the other settings it had (a daemon that must end on a lost
 * bus sets that itself). 0, or the negative error of the step that
 * failed. */
TARNEL_API int dbus_services_init(sd_event* event, sd_bus* bus,
                                  const char* name);

/* Calls `callback` every `period_ticks` ticks, first on tick period+1
 * (period 0: every tick). Its user data is a pointer to the tick service's
 * sd_event*. 0; -1 when out of memory. */
TARNEL_API int timer_register(sd_event_time_handler_t callback,
                              int period_ticks);
TARNEL_API int timer_services_init_ext(sd_event* event, uint64_t tick_usec);
/* One-second ticks. */
TARNEL_API int timer_services_init(sd_event* event);

typedef struct timer_v2
{
    sd_event* event;
    sd_event_source* source; /* NULL until the first start */
    int running;             /* 1 between a start and a stop */
    char* name;
    int oneshot;
    uint64_t interval; /* microseconds, periodic timers */
    void* userdata;
    uint64_t next_expiry; /* CLOCK_MONOTONIC microseconds */
    void (*callback)(void* userdata);
    /* Private: set while the callback runs, and when the timer was deleted
     * from its own callback (it is freed once the callback returns). */
    int in_callback;
    int delete_pending;
} timer_v2_t;

/* A stopped timer, or NULL when out of memory. */
TARNEL_API timer_v2_t* timer_v2_create(sd_event* event, const char* name,
                                       void (*callback)(void*), int oneshot,
                                       uint64_t interval_usec, void* userdata);
/* Replaces the settings; they take effect at the next arming. 0. */
TARNEL_API int timer_v2_set(timer_v2_t* t, int oneshot, uint64_t interval_usec,
                            void* userdata);
/* First expiry delay_usec from the loop's now. 0 (also when running). */
TARNEL_API int timer_v2_start(timer_v2_t* t, uint64_t delay_usec);
/* 0 (also when not running), or a negative error. */
TARNEL_API int timer_v2_stop(timer_v2_t* t);
/* Stops the timer, releases its event source and frees it. 0, or the
 * negative error of the stop (then nothing is freed). May be called from
 * the timer's own callback. */
TARNEL_API int timer_v2_delete(timer_v2_t* t);
/* 1 running, 0 stopped. */
TARNEL_API int timer_v2_state_get(timer_v2_t* t);

#ifdef __cplusplus
}
#endif

#endif
