// The simulated "libstorelibtest.so" (LSI RAID and HBA cards): the common
// entry points, the HBA record and the disk locate light.
#include "vendor_api.hpp"

RAIDVENDOR_LIBRARY(init_storelibtest_tarnel, storlib)

// NOLINTNEXTLINE(readability-identifier-naming): the vendor API's name
RAIDVENDOR_API int storlib_get_hba_info_static(void* s)
{
    return raidvendor::hbaStatic(s);
}

// NOLINTNEXTLINE(readability-identifier-naming): the vendor API's name
RAIDVENDOR_API int storelib_locate_disk_noinit(int cid, int sid, int did,
                                               int on)
{
    return raidvendor::locate(cid, sid, did, on);
}
