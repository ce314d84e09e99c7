// The system bus connection of the run, opened at the first use and
// flushed and closed at exit. No loop processes it: each call on it is
// followed by tarnel::sd::dropUnread(), so what others addressed to it
// while the call waited does not stay for the run.
#pragma once

#include <systemd/sd-bus.h>

namespace psuflash
{

// nullptr when the bus can't be opened.
sd_bus* systemBus();

} // namespace psuflash
