// One run of psuflash: the arguments, the PSU count checks, the choice of
// one PSU or all of them by the update option, the work on each, and the
// record of a successful update in the version store.
#pragma once

namespace psuflash
{

// The process's status (the result modulo 256).
int run(int argc, char** argv);

} // namespace psuflash
