// The exit status of a guard stopped by SIGINT or SIGTERM.
#pragma once

#include <cstdint>

namespace tarnel
{

// The number of timer errors, at most 255: a status is cut to 8 bits, so
// 256 errors would otherwise read as 0, a success.
int stopExitStatus(std::uint32_t timerErrors);

} // namespace tarnel
