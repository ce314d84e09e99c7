// The simulated "libsssnicRaid.so" (3SNIC cards).
#include "vendor_api.hpp"

RAIDVENDOR_LIBRARY(init_sssnic_raid, sssnic)
