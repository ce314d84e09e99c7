// The simulated "libvrc_raid.so" (VRC cards).
#include "vendor_api.hpp"

RAIDVENDOR_LIBRARY(init_vrc_raid, vrc)
