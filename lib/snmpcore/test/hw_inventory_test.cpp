// The hardware-inventory family against datacenter.db files whose tables
// the central database service made at its start (the real dbhubd on a
// private bus).
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/daemon.hpp>
#include <testbench/testbench.hpp>

namespace
{

using snmptest::text;
using ::testing::HasSubstr;

using nlohmann::json;

class HwInventoryTest : public ::testing::Test
{
protected:
    // The service is started and stopped only so that it creates the hardware-information tables
    // in the file. The rows are then written through a separate connection to the same file.
    void SetUp() override
    {
        testbench::makeDirs(root.at("/var/lib"));
        // dbhubd creates the hardware-information tables in the file
        // before it takes its name; the rows are then written straight
        // into the file, as the inventory's producers do.
        testbench::Daemon dbhubd(testbench::built("daemons/dbhubd/dbhubd"),
                                 "xyz.openbmc_project.data_center");
        // A failed ASSERT in SetUp stops the test before its body runs, so no test reads a file
        // without the tables.
        ASSERT_TRUE(dbhubd.start());
        dbhubd.stop();
        db = std::make_unique<mx::sqlite3pp::database>(
            root.at("/var/lib/datacenter.db").c_str());
    }

    // Fills the first four columns of hwinfo_hw_cfg_info, in order: type, number, name and
    // persent. The remaining columns get 'bmc', 0, NULL and NULL.
    void config(const std::string& type, int num, const std::string& name,
                int persent = 1)
    {
        mx::sqlite3pp::command cmd(
            *db, "insert into hwinfo_hw_cfg_info values(?,?,?,?,'bmc',0,"
                 "NULL,NULL)");
        // The values are bound to the placeholders, never spliced into the SQL, so a name with
        // quotes is stored as it stands.
        cmd.binder() << type << num << name << persent;
        ASSERT_EQ(cmd.execute(), SQLITE_OK) << db->error_msg();
    }

    // The details row is matched to the configuration row by the same type and number. `info` is
    // stored as the raw text, so invalid JSON can be stored too.
    void details(const std::string& type, int num, const std::string& info)
    {
        mx::sqlite3pp::command cmd(
            *db, "insert into hwinfo_equipment_info values(?,?,?,0,NULL,NULL)");
        cmd.binder() << type << num << info;
        ASSERT_EQ(cmd.execute(), SQLITE_OK) << db->error_msg();
    }

    void device(const std::string& type, int num, const std::string& name,
                const json& info, int persent = 1)
    {
        config(type, num, name, persent);
        // dump() writes the keys in nlohmann::json's sorted order, so the accessor sees them
        // alphabetically rather than in the order the test lists them.
        details(type, num, info.dump());
    }

    // Runs an accessor on a list of `fill` bytes (zeroed by default),
    // keeping what it printed.
    template <typename List, typename Accessor>
    std::unique_ptr<List> read(Accessor accessor, int fill = 0)
    {
        auto list = std::make_unique<List>();
        // Prefilling with a byte other than zero shows whether the accessor clears fields it
        // leaves unset.
        std::memset(list.get(), fill, sizeof(List));
        testbench::StderrCapture capture;
        accessor(list.get());
        // Each read replaces `lines`, so a test checks only the output of its latest accessor.
        lines = capture.text();
        return list;
    }

    // Members are destroyed in reverse order, so db closes before root, and root before the
    // private bus.
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    std::unique_ptr<mx::sqlite3pp::database> db;
    std::string lines;
};

TEST_F(HwInventoryTest, ConfigurationListsKeepTheirCapacity)
{
    for (int i = 0; i < 12; ++i)
    {
        // i % 2 makes odd-numbered risers present; riser 3 is present because 3 % 2 is 1.
        config("riser", i, "Riser" + std::to_string(i), i % 2);
    }
    config("riser", 12, "RiserWithALongName", 1);
    for (int i = 0; i < 3; ++i)
    {
        config("psu", i, "PSU" + std::to_string(i));
    }
    for (int i = 0; i < 70; ++i)
    {
        config("backplanekit", i, "BP" + std::to_string(i));
    }

    auto risers = read<RiserHwInfoList>(getRiserHwInfoFromDb);
    // Thirteen riser rows are stored, but the list stops at 10 records; the log line still reports
    // all 13.
    EXPECT_EQ(risers->count, 10u);
    EXPECT_EQ(risers->records[3].devNum, 3u);
    EXPECT_EQ(risers->records[3].present, 1u);
    EXPECT_EQ(text(risers->records[3].name), "Riser3");
    EXPECT_THAT(lines, HasSubstr("getRiserHwInfoFromDb: db riser num = 13.\n"));

    auto psus = read<PsuHwInfoList>(getPsuHwInfoFromDb);
    // Three PSU rows give 2 records and 70 backplane kits give 64, so each list keeps its own
    // fixed capacity.
    EXPECT_EQ(psus->count, 2u);
    EXPECT_EQ(text(psus->records[1].name), "PSU1");
    EXPECT_EQ(psus->records[1].devNum, 1u);

    auto kits = read<BpkitHwInfoList>(getBpkitHwInfoFromDb);
    EXPECT_EQ(kits->count, 64u);
    EXPECT_EQ(text(kits->records[63].name), "BP63");
}

TEST_F(HwInventoryTest, ARiserNameOf16CharactersHasNoNul)
{
    config("riser", 0, "RiserWithALongName");
    auto risers = read<RiserHwInfoList>(getRiserHwInfoFromDb);
    ASSERT_EQ(risers->count, 1u);
    // The 18-character name is cut to its first 16 characters, and no terminator follows within
    // those 16 bytes, so it is read back with an explicit length.
    EXPECT_EQ(std::string(risers->records[0].name, 16), "RiserWithALongNa");
}

TEST_F(HwInventoryTest, DimmFieldsTakeTextsAndFormattedNumbers)
{
    device("dimm", 0, "DIMM000",
           {{"Manufacturer", "Acme"},
            {"CapacityMiB", 32768},
            {"PartNumber", 7},
            {"SerialNumber", "S123"},
            {"MemoryDeviceType", "DDR5"},
            {"Current Frequency", 4000},
            {"CurrentSpeedMHz", 4800.9},
            {"MaxFrequency", "5600 MHz"},
            {"Model", true},
            {"Unlisted", "ignored"}});
    auto dimms = read<DimmHwInfoList>(getDimmHwInfoFromDb);
    ASSERT_EQ(dimms->count, 1u);
    const DimmHwInfo& d = dimms->records[0];
    EXPECT_EQ(d.present, 1u);
    EXPECT_EQ(text(d.name), "DIMM000");
    EXPECT_EQ(text(d.manufacturer), "Acme");
    // The number 32768 becomes the text "32768", but the number 7 in partNumber leaves the field
    // empty. The boolean Model is also dropped, so only some fields accept formatted numbers.
    EXPECT_EQ(text(d.capacity), "32768");
    EXPECT_EQ(text(d.partNumber), "") << "a number is not a text";
    EXPECT_EQ(text(d.serialNumber), "S123");
    EXPECT_EQ(text(d.memoryDeviceType), "DDR5");
    // Both "Current Frequency" and "CurrentSpeedMHz" fill currentSpeed. Because a space sorts
    // before 'S', the second key is read later and wins, and 4800.9 is cut to "4800".
    EXPECT_EQ(text(d.currentSpeed), "4800") << "CurrentSpeed comes later";
    EXPECT_EQ(text(d.maxSpeed), "5600 MHz");
    EXPECT_EQ(text(d.model), "");
    EXPECT_THAT(lines, HasSubstr("getDimmHwInfoFromDb: db dimm num = 1.\n"));
}

TEST_F(HwInventoryTest, ProcessorCachesAreAppendedItems)
{
    device("cpu", 0, "CPU0",
           {{"L1DCache", "48 KB"},
            {"L1ICache", "32 KB"},
            {"L2Cache", "1 MB"},
            {"L3Cache", "32 MB"},
            {"TotalCores", "32"},
            {"FrequencyMHz", 2100},
            {"Model", "Xeon"},
            {"Manufacturer", "Intel"}});
    device("cpu", 1, "CPU1",
           {{"L3Cache" + std::string(50, 'x'), std::string(40, 'y')},
            {"L3Small", "1"},
            {"TotalCores", 16}});
    auto cpus = read<ProcessorHwInfoList>(getProcessorHwInfoFromDb);
    ASSERT_EQ(cpus->count, 2u);
    const ProcessorHwInfo& c = cpus->records[0];
    // Each cache key becomes an item "key=value. ", and both L1 keys are appended into the same
    // field.
    EXPECT_EQ(text(c.l1Cache), "L1DCache=48 KB. L1ICache=32 KB. ");
    EXPECT_EQ(text(c.l2Cache), "L2Cache=1 MB. ");
    EXPECT_EQ(text(c.l3Cache), "L3Cache=32 MB. ");
    // The type text "CPU" is set even though neither CPU's JSON carries a type.
    EXPECT_EQ(text(c.type), "CPU");
    // totalCores takes only a JSON number, so CPU0's text "32" gives 0 while CPU1's 16 is kept.
    EXPECT_EQ(c.totalCores, 0u) << "a text is no number";
    EXPECT_EQ(text(c.frequency), "2100");
    EXPECT_EQ(text(c.model), "Xeon");
    const ProcessorHwInfo& big = cpus->records[1];
    EXPECT_EQ(big.totalCores, 16u);
    // Items that do not fit stop at the field's width with its NUL.
    EXPECT_EQ(text(big.l3Cache).size(), 63u);
    EXPECT_EQ(big.l3Cache[63], '\0');
}

TEST_F(HwInventoryTest, NetworkCardMacsAndSerialNumber)
{
    device("nic", 0, "NIC0",
           {{"mac1", "a1"},
            {"mac2", "a2"},
            {"mac3", "a3"},
            {"PciID", "8086:1521"},
            {"SerialNumber", "SN0"},
            {"PortCount", 4},
            {"PortRate", "10G"},
            {"position", "slot 3"},
            {"CardModel", "X710"},
            {"CardManufacturer", "Intel"}});
    device("nic", 1, "NIC1",
           {{"mac0", "b0"},
            {"mac1", "b1"},
            {"mac2", "b2"},
            {"mac3", "b3"},
            {"mac4", "b4"},
            {"PciID", "1"},
            {"PortCount", false}});
    // The caller's records hold what an earlier read left: a missing MAC
    // key still gives an empty text.
    auto nics = read<NtCardHwInfoList>(getNtCardHwInfoFromDb, 'x');
    ASSERT_EQ(nics->count, 2u);
    const NtCardHwInfo& a = nics->records[0];
    // MAC slots fill in key order, not by the key's digit: NIC0's mac1 lands in slot 0, while NIC1
    // puts mac0 there and drops mac4.
    EXPECT_EQ(text(a.macAddress[0]), "a1");
    EXPECT_EQ(text(a.macAddress[2]), "a3");
    EXPECT_EQ(text(a.macAddress[3]), "");
    EXPECT_EQ(text(a.serialNumber), "SN0") << "SerialNumber wins over PciID";
    EXPECT_EQ(a.portCount, 4u);
    EXPECT_EQ(text(a.portRate), "10G");
    EXPECT_EQ(text(a.position), "slot 3");
    EXPECT_EQ(text(a.cardModel), "X710");
    const NtCardHwInfo& b = nics->records[1];
    EXPECT_EQ(text(b.macAddress[0]), "b0");
    EXPECT_EQ(text(b.macAddress[3]), "b3");
    // Without a SerialNumber, the serial number falls back to PciID, and the boolean PortCount
    // gives 0.
    EXPECT_EQ(text(b.serialNumber), "1");
    EXPECT_EQ(b.portCount, 0u);
}

TEST_F(HwInventoryTest, DrivesAndPcieCards)
{
    // The device number 2 is stored, but the record still lands at index 0, because records are
    // packed in the order they are read.
    device("hdd", 2, "Disk2",
           {{"MediaType", "SSD"},
            {"Model", "M"},
            {"SerialNumber", "S"},
            {"Revision", "R1"}});
    device("pci", 0, "PCIe0",
           {{"Manufacturer", "Acme"},
            {"PciID", "1234:5678"},
            {"position", "riser 1"},
            {"CardModel", "C"}});
    auto hdds = read<HddHwInfoList>(getHddHwInfoFromDb);
    ASSERT_EQ(hdds->count, 1u);
    EXPECT_EQ(text(hdds->records[0].mediaType), "SSD");
    EXPECT_EQ(text(hdds->records[0].revision), "R1");
    auto cards = read<PcieHwInfoList>(getPcieHwInfoFromDb);
    ASSERT_EQ(cards->count, 1u);
    EXPECT_EQ(text(cards->records[0].pciId), "1234:5678");
    EXPECT_EQ(text(cards->records[0].position), "riser 1");
    EXPECT_EQ(text(cards->records[0].manufacturer), "Acme");
}

TEST_F(HwInventoryTest, NamesAreBoundNotPastedIntoTheStatements)
{
    // A quote in a name and one name under two types.
    device("nic", 5, "Bob's NIC' OR '1'='1", {{"Model", "quoted"}});
    device("hdd", 3, "Shared", {{"Model", "disk"}});
    // Two types share the name "Shared", so each model must come from the details row of its own
    // type.
    device("pci", 8, "Shared", {{"Model", "card"}});
    auto nics = read<NtCardHwInfoList>(getNtCardHwInfoFromDb);
    ASSERT_EQ(nics->count, 1u);
    EXPECT_EQ(nics->records[0].present, 1u);
    EXPECT_EQ(text(nics->records[0].model), "quoted");
    auto hdds = read<HddHwInfoList>(getHddHwInfoFromDb);
    EXPECT_EQ(text(hdds->records[0].model), "disk");
    auto cards = read<PcieHwInfoList>(getPcieHwInfoFromDb);
    EXPECT_EQ(text(cards->records[0].model), "card");
}

TEST_F(HwInventoryTest, DevicesWithoutUsableDetails)
{
    // This row has configuration but no details, so the record stays not present while keeping its
    // name. The log line shows the escape byte as the text \x1b.
    config("nic", 0, "NoDetails\x1b[2J");
    device("nic", 1, "Good", {{"Model", "m"}});
    config("nic", 2, "NotJson");
    details("nic", 2, "{not json");
    // A JSON array is valid JSON but not an object, so this record is not present either.
    config("nic", 3, "AnArray");
    details("nic", 3, "[1,2]");
    auto nics = read<NtCardHwInfoList>(getNtCardHwInfoFromDb);
    // All four rows produce records, including the three without usable details, so the count
    // includes devices that are not present.
    ASSERT_EQ(nics->count, 4u);
    EXPECT_EQ(nics->records[0].present, 0u);
    EXPECT_EQ(text(nics->records[0].name), "NoDetails\x1b[2J");
    EXPECT_EQ(text(nics->records[0].model), "");
    // The name goes to the line with its control characters escaped.
    EXPECT_THAT(lines,
                HasSubstr("getNtCardHwInfoFromDb: nic info(NoDetails\\x1b[2J) "
                          "not config.\n"));
    EXPECT_EQ(nics->records[1].present, 1u);
    EXPECT_EQ(nics->records[2].present, 0u);
    EXPECT_THAT(
        lines,
        HasSubstr("getNtCardHwInfoFromDb: get nic info(NotJson) fail.\n"));
    EXPECT_EQ(nics->records[3].present, 0u);
}

TEST_F(HwInventoryTest, AMissingOrForeignDatabaseGivesCountZero)
{
    db.reset();
    std::remove(root.at("/var/lib/datacenter.db").c_str());
    {
        mx::sqlite3pp::database other(
            root.at("/var/lib/datacenter.db").c_str());
        other.execute("create table unrelated(x)");
    }
    testbench::SyslogCapture syslog(testbench::Scope::thisProcess);
    auto risers = std::make_unique<RiserHwInfoList>();
    // Starting the count at 9 shows that a failed read sets it to 0 rather than leaving it
    // unchanged.
    risers->count = 9;
    testbench::StderrCapture capture;
    getRiserHwInfoFromDb(risers.get());
    lines = capture.text();
    EXPECT_EQ(risers->count, 0u);
    auto dimms = read<DimmHwInfoList>(getDimmHwInfoFromDb);
    EXPECT_EQ(dimms->count, 0u);
    EXPECT_THAT(lines, HasSubstr("db dimm num = 0.\n"));

    // A directory in the file's place: the opener fails, the count is 0.
    {
        testbench::TempRoot elsewhere;
        testbench::makeDirs(elsewhere.at("/var/lib/datacenter.db"));
        auto none = read<PsuHwInfoList>(getPsuHwInfoFromDb);
        EXPECT_EQ(none->count, 0u);
    }
    // The failures went to syslog at local0, error, with the prefix.
    std::string logged = syslog.text();
    // The priority 131 is facility local0 (16 × 8 = 128) plus severity error (3).
    EXPECT_THAT(logged, HasSubstr("131 ["));
    EXPECT_THAT(logged, HasSubstr("hwinfo_dev_info_get_fun.cpp:"));
    EXPECT_THAT(logged,
                HasSubstr("getCfgInfoFromQry : query db faile : no such "
                          "table: hwinfo_hw_cfg_info"));
    EXPECT_THAT(logged,
                HasSubstr("hwinfo db start fail can't connect database"));
}

} // namespace
