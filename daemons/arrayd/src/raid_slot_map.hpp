// The disk slot map: a user-slot label per present disk, and the
// present-disk file for the platform's disk sensors.
#pragma once

#include "raid_card_data.hpp"

#include <cstdint>

namespace tarnel::arrayd
{

inline constexpr const char* diskPresentPath =
    "/var/volatile/raid_disk_present_file";

// Builds the map for the card class's disk section by the user-slot mode
// of Processer; on success replaces Processer's map, marks the disk (and
// array) sections changed so they are written with the new labels, writes
// the present-disk file and gives 0; -1 otherwise.
int createUserSlotMap(RaidCardData& raid, HbaCardData& hba,
                      std::uint8_t cardClass);

} // namespace tarnel::arrayd
