// Initialisation of the vendor library of the detected card.
#pragma once

#include "raid_processer.hpp"

namespace tarnel::arrayd
{

// Makes the library holder once, initialises it when not yet done (or
// again every tenth failed first read); false when the cycle ends here.
bool initLibrary(CycleContext& context, bool hba);

} // namespace tarnel::arrayd
