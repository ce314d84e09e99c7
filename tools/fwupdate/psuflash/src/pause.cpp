#include "pause.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace psuflash
{

namespace
{

std::chrono::milliseconds required{0};
std::vector<std::chrono::milliseconds> asked;

double readScale()
{
    const char* text = std::getenv("TARNEL_PSUFLASH_PAUSE_SCALE");
    if (text == nullptr || *text == '\0')
    {
        return 1.0;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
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
    static const double scale = readScale();
    return scale;
}

void psu_pause(std::chrono::milliseconds wait)
{
    required += wait;
    asked.push_back(wait);
    const std::chrono::duration<double, std::milli> scaled =
        wait * pauseScale();
    if (scaled.count() > 0)
    {
        std::this_thread::sleep_for(scaled);
    }
}

std::chrono::milliseconds pausesRequired()
{
    return required;
}

const std::vector<std::chrono::milliseconds>& pausesAsked()
{
    return asked;
}

} // namespace psuflash
