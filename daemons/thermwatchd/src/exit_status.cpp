/*
 * Clamps the timer-error count to 255, the largest exit status kept.
 */
#include "exit_status.hpp"

#include <algorithm>

namespace tarnel
{

int stopExitStatus(std::uint32_t timerErrors)
{
    return static_cast<int>(std::min<std::uint32_t>(timerErrors, 255));
}

} // namespace tarnel
