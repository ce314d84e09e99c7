// The read phase of a collection cycle.
#pragma once

#include "raid_card_data.hpp"
#include "raid_card_switch.hpp"
#include "raid_processer.hpp"

namespace tarnel::arrayd
{

// Zeroes `data`, then reads each section through `op` under the library
// lock: a section read with success is compared with the stored copy
// (state 1 changed, 2 unchanged), a failed one is skipped; SMART only on
// its cycles.
void getRaidCardData(CycleContext& context, RaidOptSample& op,
                     RaidCardData& data);
void getHbaCardData(CycleContext& context, HbaOptSample& op, HbaCardData& data);

} // namespace tarnel::arrayd
