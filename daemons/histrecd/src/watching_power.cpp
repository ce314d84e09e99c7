/*
 * Reads the PSU manager's pin property over history_state.bus and converts it to watts, e.g.
 * 250000 becomes 250.0; both failure branches return the error and leave *value untouched.
 */
#include "watching_power.h"

#include "history_data.h"
#include "tarnel/log.h"
#include "tarnel/sdbus_property.hpp"

#include <cstdint>
#include <cstring>

int watching_power_read(const char* name, double* value)
{
    const auto pin = tarnel::sd::getProperty<std::int32_t>(
        history_state.bus, "xyz.openbmc.PSU.Manager", "/xyz/openbmc/psu",
        "xyz.openbmc.psu.reading", "pin");
    // A failed read step and any other failure get different log lines.
    if (pin.failed == tarnel::sd::PropertyStep::read)
    {
        TARNEL_LOG("Read %s's value failed. %s\n", name,
                   std::strerror(-pin.error));
        return pin.error;
    }
    if (!pin)
    {
        TARNEL_LOG("Read psu reading failed. %s, %d\n",
                   std::strerror(-pin.error), pin.error);
        return pin.error;
    }
    *value = pin.value / 1000.0;
    return 0;
}
