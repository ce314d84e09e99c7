// The system bus connection of the run, opened at the first use and
// flushed and closed at exit.
#pragma once

#include <systemd/sd-bus.h>

namespace psuflash
{

// nullptr when the bus can't be opened.
sd_bus* systemBus();

} // namespace psuflash
