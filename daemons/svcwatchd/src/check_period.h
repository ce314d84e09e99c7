/* The period of the unit checks: 20 seconds, or the milliseconds of
 * TARNEL_SVCWATCHD_CHECK_MS (1 to 3,600,000; other values are ignored with
 * a log line). */
#ifndef SVCWATCHD_CHECK_PERIOD_H
#define SVCWATCHD_CHECK_PERIOD_H

#include <stdint.h>

uint64_t svcwatchd_check_period_usec(void);

#endif
