// Events for logical drives leaving and regaining the optimal state.
#pragma once

#include "raid_card_data.hpp"

namespace tarnel::arrayd
{

// Called once per cycle with the fresh record; acts only when the array
// section was read and changed (state 1).
void raidArrayEvents(const RaidCardData& data);

} // namespace tarnel::arrayd
