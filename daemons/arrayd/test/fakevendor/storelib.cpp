// The fake "libstorelibtest.so".
#include "fake_vendor.hpp"

#define FAKE_API extern "C" __attribute__((visibility("default")))

FAKE_API int init_storelibtest_tarnel(int printFlag)
{
    return fakevendor::init(printFlag);
}
FAKE_API int storlib_get_raid_info_static(void* s)
{
    return fakevendor::raidStatic(s);
}
FAKE_API int storlib_get_raid_info_dynamic(void* s)
{
    return fakevendor::raidDynamic(s);
}
FAKE_API int storlib_get_hba_info_static(void* s)
{
    return fakevendor::hbaStatic(s);
}
FAKE_API int storlib_get_hdd_info(void* s)
{
    return fakevendor::hdd(s);
}
FAKE_API int storlib_get_array_info(void* s)
{
    return fakevendor::array(s);
}
FAKE_API int storlib_get_bbu_info(void* s)
{
    return fakevendor::bbu(s);
}
FAKE_API int storlib_get_smart_info(void* s)
{
    return fakevendor::smart(s);
}
FAKE_API int storelib_locate_disk_noinit(int cid, int sid, int did, int on)
{
    return fakevendor::locate(cid, sid, did, on);
}
