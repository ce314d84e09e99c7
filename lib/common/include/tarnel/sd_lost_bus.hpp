// The daemons on sd-event end when the system bus drops them, so that
// their supervisor starts them again: systemd restarts a unit that failed
// under Restart=on-failure as well as Restart=always.
//
//   r = tarnel::sd::exitOnLostBus(bus);   // once the bus is attached
//   ...
//   return sd_event_loop(event);          // 1 (EXIT_FAILURE) on a lost bus
#pragma once

#include <systemd/sd-bus.h>

namespace tarnel::sd
{

// A lost connection ends the event loop `bus` is attached to with
// EXIT_FAILURE (a bus on no loop exits the process). 0, or the negative
// error of sd-bus.
inline int exitOnLostBus(sd_bus* bus)
{
    return sd_bus_set_exit_on_disconnect(bus, 1);
}

} // namespace tarnel::sd
