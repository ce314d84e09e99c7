// The RAID family reading what arrayd wrote into dbhubd, with the fake
// vendor libraries and the simulated card behind arrayd. One case per
// process (the program runs sharded): the library keeps its bus
// connection for the life of the process, and every case has its own bus.
#include "arrayd_fixture.hpp"
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"

#include <cstring>
#include <testbench/capture.hpp>

namespace
{

using arraydtest::ArraydTest;
using arraydtest::json;
using snmptest::text;

// Zeroes a fresh List, runs the accessor on it while stderr is captured and discarded, and returns
// the list. Unlike the fixture's read, it keeps none of the output and leaves count at 0.
template <typename List, typename Accessor>
std::unique_ptr<List> read(Accessor accessor)
{
    auto list = std::make_unique<List>();
    std::memset(list.get(), 0, sizeof(List));
    {
        testbench::StderrCapture quiet;
        accessor(list.get());
    }
    return list;
}

TEST_F(ArraydTest, RaidCardAsArraydPublishesIt)
{
    // The extra disk (eid 8, sid 5) is in no array. It therefore comes after the two mirror
    // members below, as Hdd8:5, with only the controller part in its raidName.
    json scenario = arraydtest::baseScenario();
    // One more disk, outside the mirror.
    scenario["cards"][0]["disks"].push_back(json::parse(R"(
        {"eid": 8, "sid": 5, "did": 18, "sn": "SSD-9", "dev_status": "UGood",
         "module": "MZ7LH480", "vendor": "SAMSUNG", "med": "SSD",
         "fw_version": "HXT7", "size": 446, "SeSz": 4096, "speed": 6,
         "link_speed": 6, "interface": "SATA", "temperature": 29})"));
    // The scenario is set before the platform and arrayd start. One full arrayd cycle is awaited
    // so the tables are in dbhubd before anything is read.
    setScenario(scenario);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    uint32_t count = 0;
    uint32_t type = 0;
    {
        testbench::StderrCapture quiet;
        count = getRaidCnt();
        type = getRaidType();
    }
    // Both readers take the general row arrayd wrote: one controller, reported as the RAID type.
    // The capture keeps their diagnostic lines off the test output.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(type, static_cast<uint32_t>(RAID_TYPE_RAID));

    auto cards = read<RaidInfoList>(getRaidInfo);
    ASSERT_EQ(cards->count, 1u);
    const RaidInfo& r = cards->records[0];
    // The name is the scenario's model text upper-cased, the same cleaning the card tests show on
    // hand-made rows.
    EXPECT_EQ(text(r.name), "AVAGO MEGARAID SAS9361-8I");
    EXPECT_EQ(text(r.fwVersion), "4.680.00-8274");
    EXPECT_EQ(text(r.sn), "SK00112233");
    // Numbers gain their units on the way out: memory size in GB, strip size in KB, temperature
    // with DegreesC.
    EXPECT_EQ(text(r.memorySize), "1024 GB");
    EXPECT_EQ(text(r.maxStripSize), "1024 KB");
    EXPECT_EQ(text(r.temperature), "48 DegreesC");
    // raidHealth goes through the health converter, where error is the text for code 1.
    EXPECT_EQ(text(r.raidHealth), "error");
    EXPECT_EQ(text(r.jbodEnable), "Enabled");
    EXPECT_EQ(text(r.personalityMode), "RAID");
    EXPECT_EQ(text(r.sasAddress), "0x500605b00f2d5580");

    auto bbus = read<RaidBbuInfoList>(getRaidBbuInfo);
    ASSERT_EQ(bbus->count, 1u);
    EXPECT_EQ(text(bbus->records[0].batteryType), "CVPM02");
    EXPECT_EQ(text(bbus->records[0].voltage), "9400");
    EXPECT_EQ(text(bbus->records[0].temperature), "27 DegreesC");
    EXPECT_EQ(text(bbus->records[0].present), "YES");
    // The health converter has texts only for codes 0 and 1, so code 2 falls to N/A.
    EXPECT_EQ(text(bbus->records[0].health), "N/A"); // bbu_health 2

    auto disks = read<RaidDiskInfoList>(getRaidDiskInfo);
    // g_SidCnt is a global that getRaidDiskInfo fills as a side effect. Its three entries match
    // the three records, members first.
    ASSERT_EQ(disks->count, 3u);
    ASSERT_EQ(g_SidCnt, 3u);
    EXPECT_EQ(text(disks->records[0].name), "Hdd8:2");
    // A member's raidName joins the controller number and its array (Raid1Array0). The outside
    // disk at index 2 gets only Raid1, and inArray 0.
    EXPECT_EQ(text(disks->records[0].raidName), "Raid1Array0");
    EXPECT_EQ(text(disks->records[0].sn), "WD-1");
    EXPECT_EQ(text(disks->records[0].size), "1860 GB");
    EXPECT_EQ(text(disks->records[1].name), "Hdd8:3");
    EXPECT_EQ(text(disks->records[1].temperature), "31 DegreesC");
    EXPECT_EQ(text(disks->records[2].name), "Hdd8:5");
    EXPECT_EQ(text(disks->records[2].raidName), "Raid1");
    EXPECT_EQ(text(disks->records[2].sectorSize), "4096 B");
    EXPECT_EQ(text(disks->records[2].mediaType), "SSD");
    EXPECT_EQ(g_sidInfo[2].inArray, 0u);

    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(drives->count, 1u);
    const RaidLogicDiskInfo& l = drives->records[0];
    EXPECT_EQ(text(l.name), "system");
    // The logical drive's arrayName carries (Logical), and its strip size is written with a
    // lower-case kb, unlike the controller's KB.
    EXPECT_EQ(text(l.arrayName), "Array0(Logical)");
    EXPECT_EQ(text(l.raidLevel), "Raid1");
    EXPECT_EQ(text(l.state), "OPTIMAL");
    EXPECT_EQ(text(l.initState), "Done");
    EXPECT_EQ(text(l.size), "1860 GB");
    EXPECT_EQ(text(l.stripSize), "256 kb");
}

TEST_F(ArraydTest, HbaCardAsArraydPublishesIt)
{
    // As in the first case, everything the platform and arrayd read is written before
    // startPlatform.
    writeHardware(json::parse(R"({"buses": {
        "3": [{"addr": 5, "regs": {"0x00": 15}}],
        "7": [{"addr": 5, "regs": {"0x00": 15}}]}})"));
    setScenario(json::parse(R"({"hba": [{
        "model": "velmar SAS9300-8i", "fw_version": "16.00.10.00",
        "sn": "SV1234", "sas_address": "0x500605b0", "temperature": 45,
        "device_interface": "SAS-12G",
        "disks": [{"eid": 2, "sid": 4, "did": 9, "sn": "HBA-DISK",
                   "dev_status": "JBOD", "size": 3726}]}]})"));
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    auto cards = read<RaidInfoList>(getRaidInfo);
    ASSERT_EQ(cards->count, 1u);
    // The maker word and its blank are dropped from the model and the rest is upper-cased.
    EXPECT_EQ(text(cards->records[0].name), "SAS9300-8I");
    EXPECT_EQ(text(cards->records[0].sn), "SV1234");
    EXPECT_EQ(text(cards->records[0].temperature), "45 DegreesC");
    // The HBA table has no health column, so raidHealth stays N/A.
    EXPECT_EQ(text(cards->records[0].raidHealth), "N/A");

    auto disks = read<RaidDiskInfoList>(getRaidDiskInfo);
    ASSERT_EQ(disks->count, 1u);
    EXPECT_EQ(text(disks->records[0].name), "Hdd2:4");
    // An HBA has no arrays, so the disk is not a member: raidName is the controller part only, and
    // devStatus passes through as text.
    EXPECT_EQ(text(disks->records[0].raidName), "Raid1");
    EXPECT_EQ(text(disks->records[0].devStatus), "JBOD");

    auto drives = read<RaidLogicDiskInfoList>(getRaidLogicDiskInfo);
    ASSERT_EQ(drives->count, 1u);
    // An HBA has no logical drive, so the list holds the single default record.
    EXPECT_EQ(text(drives->records[0].name), "RaidLogicDisk");
}

} // namespace
