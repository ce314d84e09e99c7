#include "watching_power.h"

#include "history_data.h"
#include "tarnel/log.h"
#include "tarnel/sdbus_handles.hpp"

#include <cstdint>
#include <cstring>

int watching_power_read(const char* name, double* value)
{
    tarnel::sd::Error error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_get_property(history_state.bus, "xyz.openbmc.PSU.Manager",
                                "/xyz/openbmc/psu", "xyz.openbmc.psu.reading",
                                "pin", &error, &raw, "i");
    tarnel::sd::MessagePtr reply(raw);
    if (r < 0)
    {
        TARNEL_LOG("Read psu reading failed. %s, %d\n", std::strerror(-r), r);
        return r;
    }
    int32_t milliwatts = 0;
    r = sd_bus_message_read(reply.get(), "i", &milliwatts);
    if (r < 0)
    {
        TARNEL_LOG("Read %s's value failed. %s\n", name, std::strerror(-r));
        return r;
    }
    *value = milliwatts / 1000.0;
    return r;
}
