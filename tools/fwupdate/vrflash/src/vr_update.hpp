// Programming a checked configuration into the controller's OTP: the space
// check, each section invalidated, loaded into the scratchpad and stored
// (one repeat for the whole run), the checksums, the register reload.
#pragma once

#include "config_image.hpp"
#include "vr_pmbus.hpp"

namespace vrflash
{

// 0 when every section is stored and the controller's checksum of the
// whole configuration is the file's; -1 otherwise.
int programConfiguration(const Target& target, const ConfigImage& image);

} // namespace vrflash
