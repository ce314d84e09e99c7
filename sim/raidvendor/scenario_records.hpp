// Stand-in vendor libraries for tests and the simulated BMC: they fill the
// card data sections from a scenario file (JSON, named by the environment
// variable FAKE_RAID_SCENARIO and read again at every call), so a test can
// change the card between two collection cycles.
//
//   {"init": 0,
//    "results": {"static": 0, "dynamic": 0, "hdd": 0, "array": 0,
//                "bbu": 0, "smart": 0, "hba": 0},
//    "cards": [{"model": "...", "sn": "...", "temperature": 40,
//               "raid_health": 1, "bbu_health": 1,
//               "disks": [{"eid": 8, "sid": 2, "did": 16, "sn": "..."}],
//               "arrays": [{"vid": 0, "state": "OPTIMAL", "name": "data",
//                           "members": [[8, 2], [8, 3]]}]}],
//    "bbus": [{"present": 1, "batteryType": "BBU", "voltage": 3900}],
//    "smart": [{"cid": 0, "eid": 8, "did": 16, "id": 5, "value": 100}],
//    "hba": [{"model": "...", "sn": "..."}],
//    "counts": {"static": 5, "drives": 99}}
//
// Texts are cut to their field; one as long as the field has no NUL.
// "results" gives an entry's result (default 0); "counts" overrides the
// counts written (to test how the daemon bounds them). When
// FAKE_RAID_CALLS names a file, every call appends its name there.
#pragma once

namespace raidvendor
{

int init(int printFlag);
int raidStatic(void* section);
int raidDynamic(void* section);
int hbaStatic(void* section);
int hdd(void* section);
int array(void* section);
int bbu(void* section);
int smart(void* section);
int locate(int cid, int sid, int did, int on);

} // namespace raidvendor
