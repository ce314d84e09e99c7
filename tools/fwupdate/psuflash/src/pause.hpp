// The fixed waits of the PSU protocols. TARNEL_PSUFLASH_PAUSE_SCALE (a
// number from 0 to 1, default 1) shortens every wait by that factor, for
// tests and benchmarks against simulated PSUs: it counts only when the
// hardware simulator is loaded into the process (sim/hw's library defines
// tarnel_hwsim_loaded). A real PSU always gets the full waits.
#pragma once

#include <chrono>

namespace psuflash
{

void psu_pause(std::chrono::milliseconds wait);

// The factor applied to every wait.
double pauseScale();
// What psu_pause(wait) sleeps.
std::chrono::duration<double, std::milli>
    scaledPause(std::chrono::milliseconds wait);

} // namespace psuflash
