#include "watching_power.h"

#include "history_data.h"
#include "tarnel/log.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <systemd/sd-bus.h>

int watching_power_read(const char* name, double* value)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(history_state.bus, "xyz.openbmc.PSU.Manager",
                                "/xyz/openbmc/psu", "xyz.openbmc.psu.reading",
                                "pin", &error, &reply, "i");
    if (r < 0)
    {
        TARNEL_LOG("Read psu reading failed. %s, %d\n", std::strerror(-r), r);
    }
    else
    {
        int32_t milliwatts = 0;
        r = sd_bus_message_read(reply, "i", &milliwatts);
        if (r < 0)
        {
            TARNEL_LOG("Read %s's value failed. %s\n", name, std::strerror(-r));
        }
        else
        {
            *value = milliwatts / 1000.0;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r;
}
