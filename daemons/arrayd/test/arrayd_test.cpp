// arrayd end to end: detection over simulated I2C, the RAID tables read
// back through dbhubd, drive events in the fault log, host power.
#include "arrayd_fixture.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/file_modes.hpp"

#include <map>
#include <thread>
#include <unistd.h>
#include <utility>

namespace arraydtest
{
namespace
{

// user_slot equals the sid in these rows (2 and 3), and rbld reads -1 although the scenario gives
// no value for it.
TEST_F(ArraydTest, DetectsTheCardAndFillsEveryTable)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    // The channels come back joined with ", " (the settings had "3,7"), followed by the address of
    // the simulated device.
    EXPECT_EQ(testbench::readFile(root.at("/var/volatile/raidi2cnum.ini")),
              "RAIDCARDI2CCHANNEL=3, 7\nRAIDCARDADDRESS=1\n");
    EXPECT_EQ(select("tbl_general_info", {"id", "card_cnt", "card_type"}),
              Rows{"1|1|RAID-LSI"});
    EXPECT_EQ(
        select("tbl_raid", {"cid", "model", "sn", "memery_size", "sas_address",
                            "temperature", "rbld", "bus_id", "personality_mode",
                            "raid_health", "bbu_health"}),
        Rows{"0|AVAGO MegaRAID SAS9361-8i|SK00112233|1024|"
             "0x500605b00f2d5580|48|-1|3|RAID|1|2"});
    EXPECT_EQ(
        select("tbl_raid_hdd_info", {"cid", "eid", "sid", "did", "user_slot",
                                     "sn", "dev_status", "size", "interface"}),
        (Rows{"0|8|2|16|2|WD-1|Onln|1860|SAS",
              "0|8|3|17|3|WD-2|Onln|1860|SAS"}));
    // hdd_cnt is 2 from the array's two members, [8, 2] and [8, 3].
    EXPECT_EQ(select("tbl_array_info", {"cid", "vid", "raid_type", "hdd_cnt",
                                        "size", "state", "initstate", "name"}),
              Rows{"0|0|1|2|1860|OPTIMAL|Done|system"});
    EXPECT_EQ(
        select("tbl_array_hdd_info", {"cid", "vid", "eid", "sid", "user_slot"}),
        (Rows{"0|0|8|2|2", "0|0|8|3|3"}));
    EXPECT_EQ(select("tbl_bbu", {"cid", "batteryType", "present", "voltage",
                                 "temperature"}),
              Rows{"0|CVPM02|1|9400|27"});
    // The record with id 0 gives no row; flags 81 = type 1, updt 1,
    // whfailed 1.
    EXPECT_EQ(select("tbl_smart_raid_info",
                     {"cid", "eid", "bus_id", "did", "id", "value", "type",
                      "updt", "whfailed", "raw_value"}),
              Rows{"0|8|3|16|5|100|1|1|1|7"});
    // One DISK line per disk, numbered 2 and 3 like the slots in the rows above.
    EXPECT_EQ(
        testbench::readFile(root.at("/var/volatile/raid_disk_present_file")),
        "DISK2\nDISK3\n");
    EXPECT_EQ(
        testbench::readFile(root.at("/var/volatile/raid_hdds_need_refresh")),
        "2\n");
}

// The detection result arrayd keeps for outside readers is replaced whole,
// never truncated and rewritten in place: a second name of the old file
// keeps the old content (a kill never leaves a reader an empty file). The
// two volatile flags are written in place instead: the second name, the
// same file, shows the new content to a reader that watches it. No
// temporary stays beside them.
TEST_F(ArraydTest, KeptFilesAreReplacedWholeAndFlagsWrittenInPlace)
{
    // inPlace tells whether the hard link made below should see the new content (same inode) or
    // keep the old one (file replaced by rename).
    struct File
    {
        std::string path;
        std::string content;
        bool inPlace;
    };
    const std::vector<File> files = {
        {"/var/volatile/raidi2cnum.ini",
         "RAIDCARDI2CCHANNEL=3, 7\nRAIDCARDADDRESS=1\n", false},
        {"/var/volatile/raid_disk_present_file", "DISK2\nDISK3\n", true},
        {"/var/volatile/raid_hdds_need_refresh", "2\n", true},
    };
    for (const auto& file : files)
    {
        // The old text is longer than any new content, so an in-place write that did not truncate
        // would leave a tail and fail the equality check.
        testbench::writeFile(root.at(file.path), "old, longer than the new");
        // A hard link is a second name for the same inode, which shows whether arrayd rewrote the
        // file or replaced it.
        ASSERT_EQ(::link(root.at(file.path).c_str(),
                         root.at(file.path + "-old").c_str()),
                  0);
    }
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(testbench::readFile(root.at(file.path)), file.content);
        EXPECT_EQ(testbench::readFile(root.at(file.path + "-old")),
                  file.inPlace ? file.content : "old, longer than the new");
    }
    // Any leftover whose name contains ".tmp." would be an abandoned temporary.
    for (const auto& e :
         std::filesystem::directory_iterator(root.at("/var/volatile")))
    {
        EXPECT_THAT(e.path().string(), ::testing::Not(HasSubstr(".tmp.")));
    }
}

// The files arrayd writes get the modes fopen() leaves: 0666 less
// its umask when made, their own when rewritten (the detection result
// replaced whole, the two flags written in place).
TEST_F(ArraydTest, FilesGetTheModesFopenLeaves)
{
    // The platform starts outside the checked block, so only what happens while arrayd runs is
    // judged.
    ASSERT_TRUE(startPlatform());
    std::map<std::string, std::string> files;
    for (const char* file : {"/var/volatile/raidi2cnum.ini",
                             "/var/volatile/raid_disk_present_file",
                             "/var/volatile/raid_hdds_need_refresh"})
    {
        // Each file already exists with content "old", which covers the rewrite case for all
        // three.
        files[root.at(file)] = "old";
    }
    testbench::expectFopenModes(files, [&] {
        ASSERT_TRUE(startArrayd());
        ASSERT_TRUE(waitCycles(1));
        // arrayd is stopped inside the block, so the files are final when their modes are checked.
        arrayd_.stop();
    });
}

// A link planted at a flag's name is not followed: the file it points to
// stays as it was, the failure is said and collection goes on.
TEST_F(ArraydTest, AFlagFileIsNeverWrittenThroughALink)
{
    // The target lies outside /var/volatile; its content must survive the run.
    const std::string elsewhere = root.at("/etc/precious");
    testbench::writeFile(elsewhere, "precious");
    for (const char* flag : {"/var/volatile/raid_disk_present_file",
                             "/var/volatile/raid_hdds_need_refresh"})
    {
        std::filesystem::create_symlink(elsewhere, root.at(flag));
    }
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(testbench::readFile(elsewhere), "precious");
    // Collection still fills the disk table even though both flag writes failed.
    EXPECT_EQ(select("tbl_raid_hdd_info", {"sid"}), (Rows{"2", "3"}));
    EXPECT_THAT(arrayd_.output(),
                HasSubstr("hdd_sensor_need_refresh_flag open file failed 2"));
    // The capture shows the text of ELOOP, the error an open gets when it refuses to follow a
    // final symbolic link.
    EXPECT_THAT(capture(),
                HasSubstr("write /var/volatile/raid_disk_present_file failed: "
                          "Too many levels of symbolic links"));
}

// A FIFO at the library lock's path holds neither the start nor the bus
// loop: arrayd answers and collects.
TEST_F(ArraydTest, AFifoAtTheLibraryLockHoldsNothing)
{
    // Opening a FIFO for reading blocks until a writer appears, so a plain open of this lock would
    // hang arrayd.
    testbench::makeNotAFile(root.at("/var/storelib_lock"),
                            testbench::NotAFile::fifo);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    testbench::BusClient client;
    // An answered Ping shows that the bus loop is not stuck behind the lock.
    EXPECT_NO_THROW(
        client.call(client.methodCall("xyz.openbmc_project.arrayd", "/",
                                      "org.freedesktop.DBus.Peer", "Ping")));
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(select("tbl_general_info", {"card_type"}), Rows{"RAID-LSI"});
}

TEST_F(ArraydTest, UnchangedCyclesWriteNothing)
{
    // SMART is read at every cycle, and unchanged it is not written either.
    writeDetectSettings("RAIDCARDI2CCHANNEL=3\nRAIDCARDSCANHDDSMARTCYCLE=1\n");
    // The settings written above give a single channel, which replaces the fixture's two-channel
    // settings.
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(2));
    // "raidHandle" is a prefix shared by every table-write log line, including raidHandleBbuInfo
    // and raidHandleRaidSmartInfo.
    const int writesBefore = occurrences(capture(), "raidHandle");
    ASSERT_GT(writesBefore, 0) << capture();
    // Three more cycles over an unchanged scenario must add no write line.
    ASSERT_TRUE(waitCycles(3));
    EXPECT_EQ(occurrences(capture(), "raidHandle"), writesBefore) << capture();

    // A change of the second BBU record alone is a change too.
    const int bbuWrites = occurrences(capture(), "raidHandleBbuInfo");
    // The appended record becomes the second BBU, cid 1, in tbl_bbu.
    json scenario = baseScenario();
    scenario["bbus"].push_back(
        {{"present", 1}, {"batteryType", "CVPM02"}, {"voltage", 9300}});
    setScenario(scenario);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(occurrences(capture(), "raidHandleBbuInfo"), bbuWrites + 1)
        << capture();
    EXPECT_EQ(select("tbl_bbu", {"cid", "voltage"}),
              (Rows{"0|9400", "1|9300"}));
    scenario["bbus"][1]["voltage"] = 9200;
    setScenario(scenario);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(select("tbl_bbu", {"cid", "voltage"}),
              (Rows{"0|9400", "1|9200"}));

    // A changed SMART record is written once.
    const int smartWrites = occurrences(capture(), "raidHandleRaidSmartInfo");
    // The first SMART record's value changes from 100 to 90.
    scenario["smart"][0]["value"] = 90;
    setScenario(scenario);
    ASSERT_TRUE(waitCycles(2));
    EXPECT_EQ(occurrences(capture(), "raidHandleRaidSmartInfo"),
              smartWrites + 1)
        << capture();
    EXPECT_EQ(select("tbl_smart_raid_info", {"did", "id", "value"}),
              Rows{"16|5|90"});

    // A disk leaving rebuilds the slot map, which writes the disk and the
    // array tables once more; the cycles after that write nothing again.
    const int remaps = occurrences(capture(), "need remap user_slot");
    // Erasing index 1 removes the disk with sid 3.
    scenario["cards"][0]["disks"].erase(1);
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil([&] {
        return occurrences(capture(), "need remap user_slot") > remaps;
    })) << capture();
    // The log from the end of the remapping cycle on.
    auto afterRemap = [&] {
        const std::string text = capture();
        // The search starts at the last remap line, so the slice begins at the end of the cycle
        // that did the remap.
        const std::size_t end =
            text.find("Processer end 0", text.rfind("need remap user_slot"));
        // Until that cycle ends the slice is empty, so the wait below keeps polling.
        return end == std::string::npos ? std::string() : text.substr(end);
    };
    ASSERT_TRUE(testbench::waitUntil([&] {
        // Four cycle ends, the remapping cycle's own end included, so three whole cycles have run
        // after it.
        return occurrences(afterRemap(), "Processer end 0") >= 4;
    })) << capture();
    EXPECT_EQ(occurrences(afterRemap(), "raidHandle"), 0) << afterRemap();
    EXPECT_EQ(select("tbl_raid_hdd_info", {"sid"}), Rows{"2"});
}

TEST_F(ArraydTest, DriveStateChangesRaiseAndCloseOneAssert)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    json scenario = baseScenario();
    // The first change raises the assert; the wait below expects exactly one row.
    scenario["cards"][0]["arrays"][0]["state"] = "PARTIALLY DEGRADED";
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return query(idlFile(), "select ID from tblidl").size() == 1; }));
    scenario["cards"][0]["arrays"][0]["state"] = "OFFLINE";
    setScenario(scenario);
    ASSERT_TRUE(waitCycles(2));
    scenario["cards"][0]["arrays"][0]["state"] = "OPTIMAL";
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return query(idlFile(), "select ID from tblidl").size() == 2; }));
    // Two more cycles give any extra row time to appear. The EVT values checked next: 2849 = 33 +
    // 11 * 256 for the assert, and the deassert's 2147486497 = 2849 + 2147483648, the same code
    // with bit 31 set.
    ASSERT_TRUE(waitCycles(2));

    // One assert (degraded, offset 11) and of the three deasserts only the
    // one matching it is stored; it closes the assert.
    EXPECT_EQ(query(idlFile(), "select ID, EVT, TYPE, NAME, SEV, WEBRES from "
                               "tblidl order by ID"),
              (Rows{"1|2849|Slot / Connector|Raid1_Array_0|Warning|2",
                    "2|2147486497|Slot / Connector|Raid1_Array_0|Warning|1"}));
    EXPECT_EQ(select("tbl_array_info", {"vid", "state"}), Rows{"0|OPTIMAL"});
    // Each line must appear exactly once in stdout, although the array state changed three times.
    for (const char* line :
         {"DEGRADED cid 0, vid 0\n", "OPTIMAL cid 0, vid 0\n"})
    {
        EXPECT_EQ(occurrences(arrayd_.output(), line), 1) << line << " in:\n"
                                                          << arrayd_.output();
    }
}

TEST_F(ArraydTest, DriveGoneWhileOfflineIsDeasserted)
{
    json scenario = baseScenario();
    // The array is already offline when arrayd first reads it.
    scenario["cards"][0]["arrays"][0]["state"] = "OFFLINE";
    setScenario(scenario);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(testbench::waitUntil([&] {
        // 33 + 12 * 256 = 3105, so offset 12 here against the 11 of the degraded assert.
        return query(idlFile(), "select EVT from tblidl") ==
               Rows{std::to_string(33 + 12 * 256)};
    }));
    // With no arrays at all, the offline drive is simply gone.
    scenario["cards"][0]["arrays"] = json::array();
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil([&] {
        // In ID order: the assert's WEBRES 2, then the deassert's 1, the same pair as in the
        // drive-state case.
        return query(idlFile(), "select WEBRES from tblidl order by ID") ==
               Rows{"2", "1"};
    }));
    // The tables are rewritten later in the cycle that raised the deassert.
    EXPECT_TRUE(testbench::waitUntil([&] {
        return select("tbl_array_info", {"vid"}).empty() &&
               select("tbl_array_hdd_info", {"vid"}).empty();
    }));
}

TEST_F(ArraydTest, TextsWithQuotesAreStoredIntact)
{
    // These texts contain quote characters that would end an SQL string literal if they were
    // pasted into a statement.
    const std::string model = "x') or ('1'='1";
    const std::string name = "it's";
    const std::string serial = "a';drop table x;--";
    json scenario = baseScenario();
    scenario["cards"][0]["model"] = model;
    scenario["cards"][0]["arrays"][0]["name"] = name;
    scenario["cards"][0]["disks"][0]["sn"] = serial;
    // A text filling its whole field, without a terminating NUL.
    scenario["cards"][0]["disks"][1]["interface"] = std::string(16, 'I');
    setScenario(scenario);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    EXPECT_EQ(select("tbl_raid", {"model"}), Rows{model});
    EXPECT_EQ(select("tbl_array_info", {"name"}), Rows{name});
    EXPECT_EQ(select("tbl_raid_hdd_info", {"sn", "interface"}),
              (Rows{serial + "|SAS", "WD-2|" + std::string(16, 'I')}));
    ASSERT_TRUE(waitCycles(2));
    // Two more cycles run over the same texts, and no statement failed during the whole run.
    EXPECT_EQ(occurrences(capture(), "exec sql fail"), 0) << capture();
}

TEST_F(ArraydTest, PulledDiskLeavesTheTables)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    // The flag is removed, so the check at the end shows that arrayd made it again.
    std::filesystem::remove(root.at("/var/volatile/raid_hdds_need_refresh"));
    // Rows left in the build table by a build that stopped half-way (a copy
    // without its key, so stale rows would sit beside the new ones).
    ASSERT_EQ(execSql("create table tbl_raid_hdd_info_tmp as select * from "
                      "tbl_raid_hdd_info;"),
              0);

    // Disk sid 3 goes away: it leaves the disk list and the array's members, and the array becomes
    // DEGRADED.
    json scenario = baseScenario();
    scenario["cards"][0]["disks"].erase(1);
    scenario["cards"][0]["arrays"][0]["state"] = "DEGRADED";
    scenario["cards"][0]["arrays"][0]["members"].erase(1);
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return select("tbl_raid_hdd_info", {"sid"}) == Rows{"2"}; }));
    EXPECT_EQ(select("tbl_array_hdd_info", {"sid"}), Rows{"2"});
    // The disk-present file is rewritten with the remaining disk only.
    EXPECT_EQ(
        testbench::readFile(root.at("/var/volatile/raid_disk_present_file")),
        "DISK2\n");
    EXPECT_EQ(
        testbench::readFile(root.at("/var/volatile/raid_hdds_need_refresh")),
        "2\n");
}

TEST_F(ArraydTest, HostPowerOffPausesCollection)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    ASSERT_FALSE(select("tbl_raid", {"cid"}).empty());

    setHostState("Off");
    // The tables of the card are emptied, the disk-present file removed
    // (after the tables) and the card is left alone.
    ASSERT_TRUE(testbench::waitUntil([&] {
        return select("tbl_raid", {"cid"}).empty() &&
               select("tbl_raid_hdd_info", {"cid"}).empty() &&
               !std::filesystem::exists(
                   root.at("/var/volatile/raid_disk_present_file"));
    }));
    // The pause lets any cycle already in progress finish before the counts are sampled.
    std::this_thread::sleep_for(1500ms);
    const int calls = vendorCalls();
    const int done = cycles();
    std::this_thread::sleep_for(3500ms);
    // Over 3.5 s with the host off, the fake library records no call and no cycle ends.
    EXPECT_EQ(vendorCalls(), calls);
    EXPECT_EQ(cycles(), done) << capture();

    setHostState("Running");
    ASSERT_TRUE(testbench::waitUntil([&] {
        return select("tbl_raid_hdd_info", {"sid"}) == Rows{"2", "3"};
    }));
    // The library is initialised again, on the holder it already had.
    EXPECT_EQ(occurrences(testbench::readFile(callsPath_), "init 1"), 2)
        << testbench::readFile(callsPath_);
    // The library was opened once for the whole run, although it was initialised twice.
    EXPECT_EQ(occurrences(arrayd_.output(), "open libstorelibtest.so\n"), 1)
        << arrayd_.output();
}

TEST_F(ArraydTest, TablesAreRewrittenAfterTheDatabaseServiceRestarts)
{
    // Only channel 3 and no SMART cycle setting.
    writeDetectSettings("RAIDCARDI2CCHANNEL=3\n");
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    ASSERT_TRUE(stopDbhubd());
    // These cycles run while the database service is gone.
    ASSERT_TRUE(waitCycles(2));
    // The restarted dbhubd is a new process whose memory database holds none of the earlier
    // tables.
    ASSERT_TRUE(startDbhubd());
    // Its memory database starts empty; every section is written again.
    ASSERT_TRUE(testbench::waitUntil([&] {
        return select("tbl_raid_hdd_info", {"sid"}) == Rows{"2", "3"} &&
               select("tbl_array_info", {"vid"}) == Rows{"0"} &&
               select("tbl_bbu", {"cid"}) == Rows{"0"} &&
               select("tbl_raid", {"raid_health"}) == Rows{"1"};
    })) << capture();
}

TEST_F(ArraydTest, CountsBeyondTheRecordsAreBounded)
{
    json scenario = baseScenario();
    scenario["counts"] = {{"static", 40000}, {"dynamic", 7},   {"hdd", 9},
                          {"drives", 500},   {"members", 300}, {"bbu", 9},
                          {"smart", 60000}};
    setScenario(scenario);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(2));
    // The oversized counts still give only two cards and two BBUs.
    EXPECT_EQ(select("tbl_raid", {"cid"}), (Rows{"0", "1"}));
    EXPECT_EQ(select("tbl_bbu", {"cid"}), (Rows{"0", "1"}));
    EXPECT_EQ(select("tbl_general_info", {"card_cnt"}), Rows{"2"});
    // arrayd survived the oversized counts.
    EXPECT_TRUE(arrayd_.running());
    // The oversized static count is logged once, not once per cycle.
    EXPECT_EQ(occurrences(capture(), "raid_show count 40000 exceeds"), 1)
        << capture();
}

TEST_F(ArraydTest, HbaCardFillsItsOwnTables)
{
    // The device sits at address 5 on both buses, which becomes RAIDCARDADDRESS=5.
    writeHardware(json::parse(R"({"buses": {
        "3": [{"addr": 5, "regs": {"0x00": 15}}],
        "7": [{"addr": 5, "regs": {"0x00": 15}}]}})"));
    // The serial contains a quote and must be stored intact.
    setScenario(json::parse(R"({"hba": [{
        "model": "SAS9300-8i", "fw_version": "16.00.10.00", "sn": "SV1'234",
        "sas_address": "0x500605b0", "vendorId": 4096, "devId": 151,
        "bios_version": "8.37", "temperature": 45,
        "device_interface": "SAS-12G",
        "disks": [{"eid": 2, "sid": 4, "did": 9, "sn": "HBA-DISK",
                   "dev_status": "JBOD", "size": 3726}]}]})"));
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));
    EXPECT_EQ(testbench::readFile(root.at("/var/volatile/raidi2cnum.ini")),
              "RAIDCARDI2CCHANNEL=3, 7\nRAIDCARDADDRESS=5\n");
    EXPECT_EQ(select("tbl_general_info", {"card_cnt", "card_type"}),
              Rows{"1|HBA-LSI"});
    EXPECT_EQ(select("tbl_hba_card_basic_info",
                     {"cid", "model", "sn", "vendorId", "devId", "bios_version",
                      "temperature"}),
              Rows{"0|SAS9300-8i|SV1'234|4096|151|8.37|45"});
    EXPECT_EQ(select("tbl_raid_hdd_info", {"eid", "sid", "did", "sn", "size"}),
              Rows{"2|4|9|HBA-DISK|3726"});
    // The RAID-only tables are not made for an HBA card.
    EXPECT_THAT(select("tbl_raid", {"cid"}), IsEmpty());
    // No line of the vendor-call record contains "array".
    EXPECT_EQ(occurrences(testbench::readFile(callsPath_), "array"), 0)
        << testbench::readFile(callsPath_);
}

TEST_F(ArraydTest, InitialisationWaitsForTheEndOfPost)
{
    ASSERT_TRUE(startPlatform());
    // The OS is set Inactive before arrayd starts, so arrayd sees it from the beginning.
    setHostProperty("/xyz/openbmc_project/state/os",
                    "xyz.openbmc_project.State.OperatingSystem.Status",
                    "OperatingSystemState",
                    "xyz.openbmc_project.State.OperatingSystem.Status."
                    "OSStatus.Inactive");
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(testbench::waitUntil([&] {
        return capture().find("power on but not post over 3.") !=
               std::string::npos;
    })) << capture();
    // While waiting for the end of POST, arrayd has made no vendor call and written no table.
    EXPECT_EQ(vendorCalls(), 0) << testbench::readFile(callsPath_);
    EXPECT_THAT(select("tbl_raid", {"cid"}), IsEmpty());

    // Standby lets initialisation go ahead.
    setHostProperty("/xyz/openbmc_project/state/os",
                    "xyz.openbmc_project.State.OperatingSystem.Status",
                    "OperatingSystemState",
                    "xyz.openbmc_project.State.OperatingSystem.Status."
                    "OSStatus.Standby");
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return select("tbl_raid", {"cid"}) == Rows{"0"}; }));
    // An inactive OS clears the tables through the clear request.
    setHostProperty("/xyz/openbmc_project/state/os",
                    "xyz.openbmc_project.State.OperatingSystem.Status",
                    "OperatingSystemState",
                    "xyz.openbmc_project.State.OperatingSystem.Status."
                    "OSStatus.Inactive");
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return select("tbl_raid", {"cid"}).empty(); }));
    EXPECT_THAT(capture(),
                HasSubstr("OperatingSystemStatus match OperatingSystem "
                          "Inactive"));
}

TEST_F(ArraydTest, FailedReadsKeepTheRowsAndAreReportedOnce)
{
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(waitCycles(1));

    json scenario = baseScenario();
    // These result codes make the array and disk reads fail with -3 and -4.
    scenario["results"] = {{"array", -3}, {"hdd", -4}};
    // A rename and a removed disk that would show in the tables if the failed reads were written.
    scenario["cards"][0]["arrays"][0]["name"] = "renamed";
    scenario["cards"][0]["disks"].erase(1);
    setScenario(scenario);
    ASSERT_TRUE(waitCycles(3));
    // The rows from before the failures stay as they were.
    EXPECT_EQ(select("tbl_array_info", {"name"}), Rows{"system"});
    EXPECT_EQ(select("tbl_raid_hdd_info", {"sid"}), (Rows{"2", "3"}));
    // The failure is logged once over three cycles, not once per cycle.
    EXPECT_EQ(occurrences(capture(), "get_disk_arrary_info failed -3"), 1)
        << capture();
    EXPECT_EQ(occurrences(capture(), "get_raid_disk_info failed -4"), 1)
        << capture();

    // Without the results the reads succeed again; the recovery is logged once per read.
    scenario.erase("results");
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil([&] {
        return select("tbl_array_info", {"name"}) == Rows{"renamed"} &&
               select("tbl_raid_hdd_info", {"sid"}) == Rows{"2"};
    }));
    EXPECT_EQ(occurrences(capture(), "get_disk_arrary_info recovery"), 1)
        << capture();
    EXPECT_EQ(occurrences(capture(), "get_raid_disk_info recovery"), 1)
        << capture();
}

TEST_F(ArraydTest, FailedInitialisationIsTriedAgain)
{
    json scenario = baseScenario();
    // init 1 makes the library's initialisation fail on every attempt.
    scenario["init"] = 1;
    setScenario(scenario);
    ASSERT_TRUE(startPlatform());
    ASSERT_TRUE(startArrayd());
    ASSERT_TRUE(testbench::waitUntil([&] {
        return occurrences(capture(), "Processer::init failed.") >= 2;
    })) << capture();
    EXPECT_THAT(select("tbl_raid", {"cid"}), IsEmpty());
    // Each attempt loads the library again.
    EXPECT_GE(occurrences(arrayd_.output(), "open libstorelibtest.so\n"), 2)
        << arrayd_.output();

    // Once init is 0, a later attempt succeeds and fills the card table.
    scenario["init"] = 0;
    setScenario(scenario);
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return select("tbl_raid", {"cid"}) == Rows{"0"}; }));
}

TEST_F(ArraydTest, NameAlreadyTakenEndsTheStart)
{
    ASSERT_TRUE(startPlatform());
    // The test's own connection takes arrayd's bus name first and keeps it for the rest of the
    // case.
    auto holder =
        sdbus::createSystemBusConnection("xyz.openbmc_project.arrayd");
    std::string output;
    const int status = runArraydToExit(output);
    EXPECT_NE(status, 0) << output;
    // -1 would mean a timeout or death by a signal; any other non-zero status means arrayd ended
    // by itself.
    EXPECT_NE(status, -1) << "still running:\n" << output;
    EXPECT_THAT(capture(),
                HasSubstr("request of the name xyz.openbmc_project.arrayd "
                          "failed"));
    // The name request fails before any vendor call is made.
    EXPECT_EQ(vendorCalls(), 0) << testbench::readFile(callsPath_);
}

// status is the expected exit status; output is a text looked for in stdout and the log capture
// together.
struct StartFailure
{
    const char* name;
    const char* config; // nullptr: no file
    int status;
    const char* output;
};

class ArraydStartFailure :
    public ArraydTest,
    public ::testing::WithParamInterface<StartFailure>
{};

TEST_P(ArraydStartFailure, EndsBeforeTakingItsName)
{
    const StartFailure& c = GetParam();
    if (c.config != nullptr)
    {
        writeConfig(c.config);
    }
    else
    {
        // Removes the file that SetUp wrote, for the missing-file case.
        std::filesystem::remove(root.at("/usr/sbin/raid_cfg.json"));
    }
    ASSERT_TRUE(startPlatform());
    std::string output;
    EXPECT_EQ(runArraydToExit(output), c.status) << output;
    // The expected text can be in either stream, so both are searched as one.
    output += capture();
    EXPECT_THAT(output, HasSubstr(c.output));
    // arrayd must exit before it takes its bus name.
    EXPECT_FALSE(bus.hasOwner("xyz.openbmc_project.arrayd"));
    EXPECT_THAT(select("tbl_raid", {"cid"}), IsEmpty());
}

// Each case's name field becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArraydStartFailure,
    ::testing::Values(
        StartFailure{"missing", nullptr, 255, "-2\n"},
        StartFailure{"badJson", "{\"read_data_period\": ", 255, "-4\n"},
        StartFailure{"periodText", R"({"read_data_period": "5"})", 255,
                     "\"read_data_period\""},
        StartFailure{"listNotStrings", R"({"raidcard_support_list": [1]})", 255,
                     "non-string"},
        StartFailure{"threeAddresses",
                     R"({"raid_card_addrs": {"get_way": "static", "addr": [
                         {"bus": 1, "addr": 2, "slot": 1},
                         {"bus": 2, "addr": 2, "slot": 2},
                         {"bus": 3, "addr": 2, "slot": 3}]}})",
                     255, "more than 2 card addresses"},
        StartFailure{"noGetWay", R"({"raid_card_addrs": {}})", 255, "get_way"},
        // Static addresses leave the card unnamed: not supported.
        StartFailure{"staticAddresses",
                     R"({"raid_card_addrs": {"get_way": "static", "addr": [
                         {"bus": 3, "addr": 1, "slot": 1}]}})",
                     255, "not support, raid type is \n"},
        StartFailure{"lsiNotListed",
                     R"({"raidcard_support_list": ["HBA-LSI"]})", 255,
                     "not support, raid type is RAID-LSI\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace arraydtest
