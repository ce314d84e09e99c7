// What psuflash asks the PSU manager (xyz.openbmc.PSU.Manager) on the
// system bus: the PSU count, each PSU's presence, supply, address, vendor
// and model; and the vendor and model tables that choose the protocol.
#pragma once

#include <cstdint>

namespace psuflash
{

// A row of the vendor table.
struct PsuVendor
{
    const char* name;
    int (*flash)(const char* device, int index, const char* image);
};

// Reads the `u` property of xyz.openbmc.psu.info on `path`; stores it in
// `out` only on success. 0, or the negative errno (-1 without a bus).
int get_psu_property_u32(std::uint32_t* out, const char* path,
                         const char* property);
// 1 when the PSU supplies power, else -1.
int get_psu_supply(int index);
// The number of PSUs 0 to count-1 other than `index` that supply power now.
int count_other_supplying(int index, int count);
// Reads `id` and finds its row of the vendor table: 0, or -1.
int check_psu_vendor(int index, const PsuVendor** row);
// Reads `model`; sets psuFlag (1 whitelisted, 2 other). 0, or -1 when the
// model can't be read.
int check_psu_model(int index);
// Presence and I2C address into the tables: 0, or -1.
int get_psu_address(int index);
// The current slave from the address table (indexes 0 to 3).
void select_psu_slave(int index);

} // namespace psuflash
