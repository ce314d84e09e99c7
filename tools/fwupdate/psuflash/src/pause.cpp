/*
 * Scales every protocol wait by a factor that is read once from the environment and honoured only
 * when the simulator symbol is present in the process.
 */
#include "pause.hpp"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

namespace psuflash
{

namespace
{

// The hardware simulator (sim/hw) is preloaded: the PSUs are simulated.
bool simulatedPsus()
{
    // RTLD_DEFAULT searches every object loaded into the process, so the lookup finds the symbol
    // only when the simulator library is there.
    return ::dlsym(RTLD_DEFAULT, "tarnel_hwsim_loaded") != nullptr;
}

double readScale()
{
    const char* text = std::getenv("TARNEL_PSUFLASH_PAUSE_SCALE");
    if (text == nullptr || *text == '\0')
    {
        return 1.0;
    }
    if (!simulatedPsus())
    {
        std::fprintf(stderr, "Ignoring TARNEL_PSUFLASH_PAUSE_SCALE: a real "
                             "PSU gets the full waits.\n");
        return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Trailing text fails the *end test, and the negated range test also rejects NaN.
    if (*end != '\0' || !(value >= 0.0 && value <= 1.0))
    {
        std::fprintf(stderr, "Ignoring TARNEL_PSUFLASH_PAUSE_SCALE: not a "
                             "number from 0 to 1.\n");
        return 1.0;
    }
    return value;
}

} // namespace

double pauseScale()
{
    // The factor is read at the first call only, so each warning prints at most once.
    static const double scale = readScale();
    return scale;
}

std::chrono::duration<double, std::milli>
    scaledPause(std::chrono::milliseconds wait)
{
    return wait * pauseScale();
}

void psu_pause(std::chrono::milliseconds wait)
{
    const auto scaled = scaledPause(wait);
    // A factor of 0 skips the sleep; a 15 s wait at 0.1 sleeps 1.5 s.
    if (scaled.count() > 0)
    {
        std::this_thread::sleep_for(scaled);
    }
}

} // namespace psuflash
