// The fixed waits of the PSU protocols. TARNEL_PSUFLASH_PAUSE_SCALE (a
// number from 0 to 1, default 1) shortens every wait by that factor, for
// tests and benchmarks against simulated PSUs; a real PSU needs the full
// waits.
#pragma once

#include <chrono>

namespace psuflash
{

void psu_pause(std::chrono::milliseconds wait);

// The waits asked for so far, at full length (what the protocol requires).
std::chrono::milliseconds pausesRequired();
// The factor applied to every wait.
double pauseScale();

} // namespace psuflash
