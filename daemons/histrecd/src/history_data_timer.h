/* The once-a-second sampling of every watched quantity.
 *
 * The period is one second; TARNEL_HISTRECD_TICK_MS (1 to 1000) shortens
 * it for tests and the simulated BMC, where each tick still counts as one
 * second's sample. */
#ifndef HISTRECD_HISTORY_DATA_TIMER_H
#define HISTRECD_HISTORY_DATA_TIMER_H

#include <stdint.h>
#include <systemd/sd-event.h>

/* The tick period in microseconds. */
uint64_t history_timer_period_usec(void);

/* Reads every node in list order; a node whose read fails is left as it
 * was for this tick. */
void history_timer_tick(void* userdata);

/* Creates and starts the periodic timer "history record" on `event`.
 * 0, or a negative error after the log lines of the failing step. */
int history_timer_start(sd_event* event);

#endif
