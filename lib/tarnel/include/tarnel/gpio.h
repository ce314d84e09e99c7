/* GPIO lines through libgpiod (v1 interface), consumer "tarnel_lib".
 *
 * Lines are addressed by chip name and offset, or by one system-wide number
 * that counts the lines of all chips one after another, in the order of
 * libgpiod's chip iterator (table built when the library is loaded). Every
 * call requests the line, acts and releases it. Results are libgpiod's (0,
 * or -1 with errno); the system-wide forms give -1 for a number outside the
 * table. Compiles as C and C++. */
#ifndef TARNEL_GPIO_H
#define TARNEL_GPIO_H

#include "tarnel/export.h"

#include <gpiod.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TARNEL_GPIO_CONSUMER "tarnel_lib"

/* Direction codes: for setting, 1 is input and any other value output;
 * reading gives GPIOD_LINE_DIRECTION_INPUT (1) or _OUTPUT (2). */
#define TARNEL_GPIO_DIRECTION_INPUT 1

/* Edge callback of the monitor: event type (GPIOD_CTXLESS_EVENT_CB_*),
 * line offset, time stamp, user data; returns
 * GPIOD_CTXLESS_EVENT_CB_RET_OK to go on or _RET_STOP to stop. */
typedef gpiod_ctxless_event_handle_cb gpio_event_cb;

TARNEL_API int gpio_set_level(const char* chip, unsigned offset, int value);
/* 0 with the level stored, or the negative result (also stored). */
TARNEL_API int gpio_get_level(const char* chip, unsigned offset, int* value);
TARNEL_API int gpio_set_direction(const char* chip, unsigned offset,
                                  int direction, int value);
TARNEL_API int gpio_get_direction(const char* chip, unsigned offset,
                                  int* direction);
/* Waits for edges of `event_type` (GPIOD_CTXLESS_EVENT_RISING_EDGE,
 * _FALLING_EDGE or _BOTH_EDGES) until the callback stops it; with
 * timeout_ms not 0 the callback also gets a time-out event after each
 * quiet period of that length. */
TARNEL_API int gpio_monitor(const char* chip, int event_type, unsigned offset,
                            uint64_t timeout_ms, gpio_event_cb callback,
                            void* data);

TARNEL_API int gpio_set_level_unified(int line, int value);
TARNEL_API int gpio_get_level_unified(int line, int* value);
TARNEL_API int gpio_set_direction_unified(int line, int direction, int value);
TARNEL_API int gpio_get_direction_unified(int line, int* direction);
TARNEL_API int gpio_monitor_unified(int line, int event_type,
                                    uint64_t timeout_ms, gpio_event_cb callback,
                                    void* data);

#ifdef __cplusplus
}
#endif

#endif
