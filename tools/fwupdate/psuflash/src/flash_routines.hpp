// The I2C routines that talk to one PSU: its version query and the two
// programming sequences. Each selects the PSU's address from the tables
// first (select_psu_slave) and opens the I2C device at `device`.
#pragma once

namespace psuflash
{

// The PSU's firmware version into `version` (32 bytes): 0, or the failing
// result (-1 when the device or the model can't be read).
int get_version(const char* device, int index, char* version);

// D-series (D6/D7/D8): the models of the whitelist. 0 when the PSU took
// the whole image; -1 or the failing transfer's result otherwise.
int flash_write_d_series_psu(const char* device, int index, const char* image);

// F-series (F0/9A/F3/F1/F2): the other models of the known vendors. 0 when
// the PSU took the image; -1 or the failing transfer's result otherwise.
int flash_write(const char* device, int index, const char* image);

} // namespace psuflash
