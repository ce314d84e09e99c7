/*
 * Opens the system bus once, at the first call; a failed open stays nullptr for the rest of the
 * run.
 */
#include "system_bus.hpp"

#include "tarnel/sdbus_handles.hpp"

namespace psuflash
{

sd_bus* systemBus()
{
    static tarnel::sd::BusPtr bus = [] {
        sd_bus* raw = nullptr;
        if (sd_bus_open_system(&raw) < 0)
        {
            raw = nullptr;
        }
        return tarnel::sd::BusPtr(raw);
    }();
    return bus.get();
}

} // namespace psuflash
