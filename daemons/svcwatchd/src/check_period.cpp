/*
 * Converts the unit-check period from milliseconds in the environment to microseconds.
 */
#include "check_period.h"

#include "tarnel/env_period.h"

uint64_t svcwatchd_check_period_usec(void)
{
    return tarnel_env_period_ms("TARNEL_SVCWATCHD_CHECK_MS", 1, 3'600'000,
                                20'000) *
           1000;
}
