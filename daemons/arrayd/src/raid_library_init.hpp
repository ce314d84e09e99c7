// Initialisation of the vendor library of the detected card.
#pragma once

namespace tarnel::arrayd
{

// Makes the library holder once, initialises it when not yet done (or
// again every tenth failed first read); false when the cycle ends here.
bool initLibrary(bool hba);

} // namespace tarnel::arrayd
