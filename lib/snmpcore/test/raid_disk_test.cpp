// The disk-identifier table, the physical disks and the logical drives
// against dbhubd holding hand-made tables.
#include "raid_fixture.hpp"

#include <cstring>
#include <gmock/gmock.h>
#include <tuple>

namespace snmptest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;
using Entry = std::tuple<uint32_t, uint32_t, int32_t, int32_t, uint32_t>;

// Copies the global disk-identifier table as (cid, eid, sid, vid, inArray) tuples. The
// RAID_DISK_MAX_NUM bound stops a count set past the table, as in the full-table test, from
// reading beyond it.
std::vector<Entry> sidTable()
{
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < g_SidCnt && i < RAID_DISK_MAX_NUM; ++i)
    {
        const RaidSidInfo& e = g_sidInfo[i];
        entries.emplace_back(e.cid, e.eid, e.sid, e.vid, e.inArray);
    }
    return entries;
}

// One drive, vid 0 of controller 0, has the disks at slots 0 and 1 as members. The disk at slot 2
// is in no array.
TEST_F(RaidTest, MembersFirstThenTheOtherDisks)
{
    general(1, "RAID-LSI");
    arrays({"0, 0, 1, 0, 'system'"}, {"0, 0, 252, 0", "0, 0, 252, 1"});
    disks({"0, 252, 0, 'A'", "0, 252, 1, 'B'", "0, 252, 2, 'C'"});
    // Only disk B, sid 1, gets its other columns set; A and C keep NULLs there.
    sql("update tbl_raid_hdd_info set module='ST4000', fw_version='SN04', "
        "dev_status='Onln', med='HDD', interface='SAS', vendor='SEAGATE', "
        "sas_address0='0x5000c500', sas_address1='0x0', size=3726, "
        "rebuild_status=1, link_speed=12, temperature=-2, speed=6, "
        "locate_status=0, SeSz=512, rebuild_process=45 where sid=1");

    // The 77 handed in is replaced by 3. The identifier table lists both members with inArray 1
    // before the non-member with 0.
    auto list = read<RaidDiskInfoList>(getRaidDiskInfo, 77);
    EXPECT_EQ(sidTable(),
              (std::vector<Entry>{
                  {0, 252, 0, 0, 1}, {0, 252, 1, 0, 1}, {0, 252, 2, 0, 0}}));
    ASSERT_EQ(list->count, 3u);
    EXPECT_EQ(text(list->records[0].name), "Hdd252:0");
    EXPECT_EQ(text(list->records[0].raidName), "Raid1Array0");
    EXPECT_EQ(text(list->records[0].sn), "A");
    EXPECT_EQ(text(list->records[2].name), "Hdd252:2");
    EXPECT_EQ(text(list->records[2].raidName), "Raid1");
    EXPECT_EQ(text(list->records[2].present), "YES");
    EXPECT_EQ(text(list->records[2].module), "N/A"); // NULL column

    const RaidDiskInfo& d = list->records[1];
    EXPECT_EQ(text(d.name), "Hdd252:1");
    EXPECT_EQ(text(d.present), "YES");
    EXPECT_EQ(text(d.raidName), "Raid1Array0");
    EXPECT_EQ(text(d.sn), "B");
    EXPECT_EQ(text(d.module), "ST4000");
    EXPECT_EQ(text(d.fwVersion), "SN04");
    // Units per column: size 3726 in GB, both speeds in Gbps, temperature signed with DegreesC,
    // SeSz 512 in B. rebuild_process 45 stays bare.
    EXPECT_EQ(text(d.size), "3726 GB");
    EXPECT_EQ(text(d.devStatus), "Onln");
    EXPECT_EQ(text(d.mediaType), "HDD");
    EXPECT_EQ(text(d.interfaceType), "SAS");
    // rebuild_status 1 reads Started through the rebuild converter. locate_status 0 reads
    // Disabled, the enable converter's text for 0.
    EXPECT_EQ(text(d.rebuildStatus), "Started");
    EXPECT_EQ(text(d.linkSpeed), "12 Gbps");
    EXPECT_EQ(text(d.temperature), "-2 DegreesC");
    EXPECT_EQ(text(d.speed), "6 Gbps");
    EXPECT_EQ(text(d.vendor), "SEAGATE");
    EXPECT_EQ(text(d.sasAddress0), "0x5000c500");
    EXPECT_EQ(text(d.sasAddress1), "0x0");
    EXPECT_EQ(text(d.locateStatus), "Disabled");
    EXPECT_EQ(text(d.sectorSize), "512 B");
    EXPECT_EQ(text(d.rebuildProgress), "45");
    // The per-disk line is checked for sid 2, the disk outside the array.
    EXPECT_THAT(lines, HasSubstr("getRaidSidInfoAndCnt g_SidCnt is 3.\n"));
    EXPECT_THAT(lines,
                HasSubstr("getRaidDiskInfo cid = 0, eid = 252, sid = 2.\n"));
}

// An HBA has no arrays, so all three disks are outside, with vid 0 and inArray 0, and each has
// raidName Raid1.
TEST_F(RaidTest, AnHbaListsEveryDiskAndHasNoLogicalDrive)
{
    general(1, "HBA-LSI");
    disks({"0, 2, 4, 'X'", "0, 2, 5, 'Y'", "0, 2, 6, 'Z'"});
    auto list = read<RaidDiskInfoList>(getRaidDiskInfo);
    EXPECT_EQ(sidTable(),
              (std::vector<Entry>{
                  {0, 2, 4, 0, 0}, {0, 2, 5, 0, 0}, {0, 2, 6, 0, 0}}));
    ASSERT_EQ(list->count, 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(text(list->records[i].raidName), "Raid1");
    }

    // The logical list falls back to its one default record and prints the hba line.
    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(drives->count, 1u);
    EXPECT_EQ(text(drives->records[0].name), "RaidLogicDisk");
    EXPECT_EQ(text(drives->records[0].present), "N/A");
    EXPECT_THAT(
        lines,
        HasSubstr(
            "getRaidLogicDiskInfo: hba card does not have logic disk.\n"));
}

TEST_F(RaidTest, LogicalDriveRecordsAndLevels)
{
    // Three drives: raid_type 100 at controller 0 shows as Raid00, 5 as Raid5, and 10 at
    // controller 1 as Raid10 under Raid2. Only vid 0 gets its other columns set.
    general(2, "RAID-LSI");
    arrays({"0, 0, 100, 3, 'data'", "0, 1, 5, 4, 'r5'", "1, 7, 10, 0, NULL"},
           {});
    sql("update tbl_array_info set isSSCD=1, size=7452, strip_size=256, "
        "state='Optl', initstate='Full', current_write_policy=2, "
        "current_read_policy=1, current_io_policy=1, default_write_policy=3, "
        "default_read_policy=0, default_io_policy=0, access_policy=2, "
        "disk_cache_policy=2, bgi_state=1 where vid=0");

    auto list = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(list->count, 3u);
    const RaidLogicDiskInfo& l = list->records[0];
    EXPECT_EQ(text(l.name), "data");
    // arrayName numbers the drive group, dgid 3, not the vid 0.
    EXPECT_EQ(text(l.arrayName), "Array3(Logical)");
    EXPECT_EQ(text(l.present), "YES");
    EXPECT_EQ(text(l.raidName), "Raid1");
    EXPECT_EQ(text(l.state), "Optl");
    EXPECT_EQ(text(l.raidLevel), "Raid00");
    // Write policy codes 0 to 2 have texts, so current 2 is always write back and default 3 falls
    // outside.
    EXPECT_EQ(text(l.currentWritePolicy), "always write back");
    EXPECT_EQ(text(l.defaultWritePolicy), "N/A"); // code 3
    EXPECT_EQ(text(l.currentIoPolicy), "direct");
    EXPECT_EQ(text(l.defaultIoPolicy), "int cached");
    EXPECT_EQ(text(l.currentReadPolicy), "no read ahead");
    EXPECT_EQ(text(l.defaultReadPolicy), "read ahead");
    // disk_cache_policy 2 gives default and access_policy 2 gives Blocked, each the third entry of
    // its table.
    EXPECT_EQ(text(l.diskCachePolicy), "default");
    EXPECT_EQ(text(l.accessPolicy), "Blocked");
    EXPECT_EQ(text(l.bgiState), "on");
    EXPECT_EQ(text(l.size), "7452 GB");
    EXPECT_EQ(text(l.stripSize), "256 kb");
    EXPECT_EQ(text(l.sscd), "YES");
    EXPECT_EQ(text(l.initState), "Full");

    EXPECT_EQ(text(list->records[1].raidLevel), "Raid5");
    EXPECT_EQ(text(list->records[1].name), "r5");
    EXPECT_EQ(text(list->records[1].state), "N/A");
    EXPECT_EQ(text(list->records[2].raidLevel), "Raid10");
    EXPECT_EQ(text(list->records[2].raidName), "Raid2");
    EXPECT_EQ(text(list->records[2].name), "N/A");
    // The third drive, vid 7 on controller 1, prints its vid as it is read.
    EXPECT_THAT(lines, HasSubstr("getRaidLogicDiskInfo vid = 7.\n"));
}

// getRaidLogicDiskInfo appends from the count it is handed and stops at 256 records.
TEST_F(RaidTest, LogicalDrivesAreAddedAtTheCountAndStopAtTheCapacity)
{
    general(1, "RAID-LSI");
    std::vector<std::string> drives;
    for (int vid = 0; vid < 10; ++vid)
    {
        drives.push_back("0, " + std::to_string(vid) + ", 5, " +
                         std::to_string(vid) + ", 'ld" + std::to_string(vid) +
                         "'");
    }
    arrays(drives, {});

    // From count 2, the ten drives fill records 2 to 11, giving count 12.
    auto list = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo, 2);
    EXPECT_EQ(list->count, 12u);
    EXPECT_EQ(text(list->records[2].name), "ld0");
    EXPECT_EQ(text(list->records[11].name), "ld9");
    EXPECT_EQ(text(list->records[1].name), ""); // untouched

    // Room for six more: the seventh drive is not read.
    list = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo, 250);
    // 250 plus six drives, ld0 to ld5, reaches 256. The count line is printed and vid 6 is never
    // logged.
    EXPECT_EQ(list->count, 256u);
    EXPECT_EQ(text(list->records[255].name), "ld5");
    EXPECT_THAT(
        lines,
        HasSubstr("getRaidLogicDiskInfo logic disk cnt is bigger than 256.\n"));
    EXPECT_THAT(lines, Not(HasSubstr("vid = 6.")));

    // A count handed in at or past the capacity gets nothing at all.
    for (uint32_t count : {256u, 300u, 0xffffffffu})
    {
        // The count stays as handed in, record 255 stays empty, and the count line is printed each
        // time.
        list = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo, count);
        EXPECT_EQ(list->count, count);
        EXPECT_EQ(text(list->records[255].name), "");
        EXPECT_THAT(
            lines,
            HasSubstr(
                "getRaidLogicDiskInfo logic disk cnt is bigger than 256.\n"));
    }
}

// 256 members, 32 per drive since vid is sid/32, fill the identifier table, so the extra disk at
// sid 999 finds no room.
TEST_F(RaidTest, AFullTableOfMembersLeavesNoRoomForOtherDisks)
{
    general(1, "RAID-LSI");
    std::vector<std::string> members;
    std::vector<std::string> diskRows;
    for (int sid = 0; sid < 256; ++sid)
    {
        members.push_back("0, " + std::to_string(sid / 32) + ", 9, " +
                          std::to_string(sid));
        diskRows.push_back("0, 9, " + std::to_string(sid) + ", 'm'");
    }
    diskRows.push_back("0, 9, 999, 'outside'");
    std::vector<std::string> drives;
    for (int vid = 0; vid < 8; ++vid)
    {
        drives.push_back("0, " + std::to_string(vid) + ", 1, 0, 'ld'");
    }
    arrays(drives, members);
    disks(diskRows);

    printed([] {
        // The member pass runs first and already reaches 256, so the pass for the remaining disks
        // prints its line instead of adding.
        getRaidVidSidInfoAndCnt();
        getRaidSidInfoAndCnt();
    });
    ASSERT_EQ(g_SidCnt, 256u);
    // The last entry is sid 255, a member of drive 255/32 = 7.
    EXPECT_EQ(sidTable().back(), (Entry{0, 9, 255, 7, 1}));
    EXPECT_THAT(
        lines,
        HasSubstr("getRaidVidSidInfoAndCnt g_vidSid is bigger than 256.\n"));
    EXPECT_THAT(
        lines, HasSubstr("getRaidSidInfoAndCnt vid cnt is bigger than 256.\n"));

    // The second pass on its own, with the count set past the table.
    g_SidCnt = 1000;
    printed([] { getRaidSidInfoAndCnt(); });
    EXPECT_EQ(g_SidCnt, 1000u);
    g_SidCnt = 0;
}

TEST_F(RaidTest, DrivesWithoutMembersLeaveTheirDisksOutside)
{
    // Controller 0 has drives vid 0 and 3 but no member rows, and controller 1 has no drive. Each
    // case prints its own line, and every disk ends up outside.
    general(2, "RAID-LSI");
    arrays({"0, 0, 1, 0, 'a'", "0, 3, 1, 1, 'b'"}, {});
    disks({"0, 8, 1, 'p'", "0, 8, 2, 'q'", "1, 5, 0, 'r'"});
    auto list = read<RaidDiskInfoList>(getRaidDiskInfo);
    EXPECT_THAT(
        lines,
        HasSubstr(
            "getRaidVidSidInfoAndCnt (cid = 0, vid = 0) does not have array.\n"));
    EXPECT_THAT(
        lines,
        HasSubstr(
            "getRaidVidSidInfoAndCnt (cid = 0, vid = 3) does not have array.\n"));
    EXPECT_THAT(
        lines,
        HasSubstr("getRaidVidSidInfoAndCnt (cid = 1) does not have array.\n"));
    EXPECT_EQ(sidTable(),
              (std::vector<Entry>{
                  {0, 8, 1, 0, 0}, {0, 8, 2, 0, 0}, {1, 5, 0, 0, 0}}));
    ASSERT_EQ(list->count, 3u);
    // Record 2 is controller 1's disk, so its raidName is Raid2.
    EXPECT_EQ(text(list->records[2].raidName), "Raid2");

    // Controller 1 has no drive at all.
    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    // Only controller 0's two drives are listed; controller 1 adds a line and no record.
    EXPECT_EQ(drives->count, 2u);
    EXPECT_THAT(
        lines,
        HasSubstr("getRaidLogicDiskInfo (cid = 1) does not have array.\n"));
}

TEST_F(RaidTest, NoDriveAnywhereGivesTheDefaultRecords)
{
    general(1, "RAID-LSI");
    arrays({}, {});
    disks({});
    // With empty tables, each list gets one default record, and the 5 handed in becomes 1.
    auto list = read<RaidDiskInfoList>(getRaidDiskInfo, 5);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(text(list->records[0].name), "RaidHdd");
    EXPECT_EQ(text(list->records[0].present), "N/A");
    EXPECT_EQ(text(list->records[0].raidName), "N/A");
    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(drives->count, 1u);
    EXPECT_EQ(text(drives->records[0].name), "RaidLogicDisk");
    EXPECT_EQ(text(drives->records[0].initState), "N/A");
    EXPECT_THAT(
        lines,
        HasSubstr("getRaidLogicDiskInfo all raid does not have logic disk.\n"));
}

// Last in this program's order: the service goes away and comes back.
TEST_F(RaidTest, WithoutTheServiceEveryListHoldsItsDefault)
{
    // dbhubd is stopped here; SetUp starts it again before any later test.
    dbhubd_->stop();
    auto cards = read<RaidInfoList>(getRaidInfo);
    ASSERT_EQ(cards->count, 1u);
    EXPECT_EQ(text(cards->records[0].name), "RaidCard1");
    // The count read fails, so getRaidInfo prints that failure and never reaches the count line,
    // leaving the default record.
    EXPECT_THAT(lines, HasSubstr("getRaidInfo get raid cnt fail.\n"));
    EXPECT_THAT(lines, Not(HasSubstr("raid cnt is")));

    auto list = read<RaidDiskInfoList>(getRaidDiskInfo);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(text(list->records[0].name), "RaidHdd");
    // The sid count reads 0 after the failed disk read.
    EXPECT_EQ(g_SidCnt, 0u);
    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(drives->count, 1u);
    // getRaidLogicDiskInfo reports the count as 0 when it cannot be read.
    EXPECT_THAT(lines, HasSubstr("getRaidLogicDiskInfo: raid cnt is 0.\n"));

    char value[RAID_PROPERTY_SIZE];
    uint32_t number = 0;
    // Unlike misses that dbhubd answers, calls that cannot reach it print a line naming the cid
    // and property. getRaidType falls back to 1.
    printed([&] {
        getDiskPropertyToStr(4, "tbl_raid", "sn", "cid=4", value);
        EXPECT_EQ(
            getDiskPropertyToUInt(4, "tbl_raid", "smart_mode", "", &number), 0);
        EXPECT_EQ(getRaidType(), 1u);
    });
    EXPECT_EQ(text(value), "N/A");
    EXPECT_EQ(number, 65535u);
    EXPECT_THAT(
        lines,
        HasSubstr(
            "getDiskPropertyToStr get raid(cid = 4, property = sn) fail.\n"));
    EXPECT_THAT(lines,
                HasSubstr("getDiskPropertyToUInt get raid(cid = 4, property "
                          "= smart_mode) fail.\n"));
    EXPECT_THAT(lines, HasSubstr("getRaidType get raid type fail.\n"));
}

} // namespace
} // namespace snmptest
