/* Periods that tests and the simulated BMC shorten through the environment.
 *
 *     uint64_t ms = tarnel_env_period_ms("TARNEL_SVCWATCHD_CHECK_MS", 1,
 *                                        3600000, 20000);
 *
 * returns the variable's value when it is a whole decimal number from
 * `min_ms` to `max_ms`, else `fallback_ms`: silently when the variable is
 * unset or empty, with the log line "Ignoring NAME=TEXT: not MIN to MAX."
 * for any other text. Compiles as C and C++. */
#ifndef TARNEL_ENV_PERIOD_H
#define TARNEL_ENV_PERIOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

uint64_t tarnel_env_period_ms(const char* name, uint64_t min_ms,
                              uint64_t max_ms, uint64_t fallback_ms);

#ifdef __cplusplus
}
#endif

#endif
