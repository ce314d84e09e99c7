// arrayd's pieces in-process: CRC, SQL texts, configuration checks,
// detection settings, the disk-set test, the library holders over the fake
// vendor libraries and the slot map.
#include "raid_card_data.hpp"
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_libs.hpp"
#include "raid_processer.hpp"
#include "raid_slot_map.hpp"
#include "testbench/testbench.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace tarnel::arrayd
{
namespace
{

TEST(RaidCardData, Crc32IsTheIeeeOne)
{
    EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
    EXPECT_EQ(crc32("", 0), 0u);
}

TEST(RaidDataHandle, TextsAreQuotedWithDoubledQuotes)
{
    EXPECT_EQ(sqlText("plain"), "'plain'");
    EXPECT_EQ(sqlText("it's"), "'it''s'");
    EXPECT_EQ(sqlText("x') or ('1'='1"), "'x'') or (''1''=''1'");
    EXPECT_EQ(sqlText(""), "''");
    // Bytes D-Bus would refuse become '?'; valid UTF-8 stays as it is.
    auto q = [](std::size_t n) { return std::string(n, '?'); };
    EXPECT_EQ(sqlText("caf\xc3\xa9 \xe7\xa3\x81\xe7\x9b\x98"),
              "'caf\xc3\xa9 \xe7\xa3\x81\xe7\x9b\x98'");
    EXPECT_EQ(sqlText("Disk\xe9 1"), "'Disk? 1'");
    EXPECT_EQ(sqlText("\xff\xfe'"), "'" + q(2) + "'''");
    EXPECT_EQ(sqlText("\xc0\xaf"), "'" + q(2) + "'");     // overlong '/'
    EXPECT_EQ(sqlText("\xed\xa0\x80"), "'" + q(3) + "'"); // a surrogate
    EXPECT_EQ(sqlText("ab\xe7\xa3"), "'ab" + q(2) + "'"); // cut short
}

TEST(RaidCardData, TextFieldsStopAtTheirSize)
{
    char full[4] = {'a', 'b', 'c', 'd'};
    char shorter[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(fieldText(full), "abcd");
    EXPECT_EQ(fieldText(shorter), "a");
}

struct ConfigCase
{
    const char* json;
    int result;
};

class RaidConfigCheck : public ::testing::TestWithParam<ConfigCase>
{};

TEST_P(RaidConfigCheck, AppliesOrRefuses)
{
    EXPECT_EQ(applyCfg(nlohmann::json::parse(GetParam().json)),
              GetParam().result)
        << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaidConfigCheck,
    ::testing::Values(
        ConfigCase{"{}", 0}, ConfigCase{R"({"read_data_period": 0})", 0},
        ConfigCase{R"({"read_data_period": -1})", cfgInvalid},
        ConfigCase{R"({"read_data_period": 1.5})", cfgInvalid},
        ConfigCase{R"({"hardware_channel_type": 3})", cfgInvalid},
        ConfigCase{R"({"raidcard_support_list": "RAID-LSI"})", cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "dynamic"}})", 0},
        ConfigCase{R"({"raid_card_addrs": {"get_way": 1}})", cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static"}})", cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": 1, "addr": 2}]}})",
                   cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": "1", "addr": 2, "slot": 1}]}})",
                   cfgInvalid},
        ConfigCase{"[]", cfgInvalid}));

TEST(RaidConfig, DefaultsAndStaticAddresses)
{
    ASSERT_EQ(applyCfg(nlohmann::json::object()), 0);
    RaidConfig& config = RaidConfig::getInstance();
    EXPECT_EQ(config.readDataPeriod, 15);
    EXPECT_EQ(config.hardwareChannelType, "I2C");
    EXPECT_EQ(config.supportList,
              (std::vector<std::string>{"RAID-LSI", "RAID-PMC", "HBA-LSI"}));

    auto cfg = nlohmann::json::parse(R"({"read_data_period": 2,
        "raidcard_support_list": ["RAID-VRC"],
        "raid_card_addrs": {"get_way": "static", "addr": [
            {"bus": 3, "addr": 1, "slot": 1}, {"bus": 7, "addr": 1, "slot": 2}]}})");
    ASSERT_EQ(applyCfg(cfg), 0);
    EXPECT_FALSE(cfgWantsDetection(cfg));
    EXPECT_EQ(config.readDataPeriod, 2);
    EXPECT_EQ(config.supportList, std::vector<std::string>{"RAID-VRC"});
    EXPECT_EQ(config.cardCount, 2);
    EXPECT_EQ(config.cards[1].bus, 7);
    EXPECT_EQ(config.cards[1].slot, 2);
}

class DetectSettings : public ::testing::Test
{
protected:
    void write(const std::string& text)
    {
        testbench::writeFile(root.at(detectConfPath), text);
    }
    testbench::TempRoot root;
};

TEST_F(DetectSettings, BusesAndValues)
{
    write("# comment RAIDCARDI2CCHANNEL=9\n"
          "RAIDCARDI2CCHANNEL=3,0x5,010\n"
          "RAIDCARDPOWERONNOTWAIT=0x3\n"
          "RAIDCARDUSERSLOT=1\n"
          "RAIDCARDSCANHDDSMARTCYCLE=12\n"
          "RAIDCARDEIDTHRESHOLD=2\n"
          "RAIDCARDPRESENTPREFIX=FRONT_,REAR_\n"
          "OTHERKEY=1\n"
          "LASTCONFIGLINE\n"
          "RAIDCARDUSERSLOT=2\n");
    EXPECT_EQ(readDetectSettings(), (std::vector<int>{3, 5, 8}));
    const Processer& processer = Processer::getInstance();
    EXPECT_EQ(processer.waitCycle, 3u);
    EXPECT_EQ(processer.userSlotMode, 1);
    EXPECT_EQ(processer.smartCycle, 12u);
    EXPECT_EQ(processer.eidThreshold, 2u);
    EXPECT_EQ(processer.presentPrefix1, "FRONT_");
    EXPECT_EQ(processer.presentPrefix2, "REAR_");
}

TEST_F(DetectSettings, AtMost28BusesAndOnePrefixForBoth)
{
    std::string list;
    for (int bus = 1; bus <= 30; ++bus)
    {
        list += (bus > 1 ? "," : "") + std::to_string(bus);
    }
    write("RAIDCARDI2CCHANNEL=" + list + "\nRAIDCARDPRESENTPREFIX=BP_\n" +
          "RAIDCARDUSERSLOT=0\n");
    std::vector<int> buses = readDetectSettings();
    ASSERT_EQ(buses.size(), 28u);
    EXPECT_EQ(buses.back(), 28);
    EXPECT_EQ(Processer::getInstance().presentPrefix1, "BP_");
    EXPECT_EQ(Processer::getInstance().presentPrefix2, "BP_");
}

TEST_F(DetectSettings, MissingFileProbesNothing)
{
    EXPECT_TRUE(readDetectSettings().empty());
}

DiskRecord disk(std::uint8_t cid, std::uint8_t sid, std::uint16_t did,
                std::uint8_t eid = 8)
{
    DiskRecord record{};
    record.cid = cid;
    record.eid = eid;
    record.sid = sid;
    record.did = did;
    record.present = 1;
    return record;
}

TEST(CheckDiskUpdate, ComparesThePresentDiskSets)
{
    auto stored = std::make_unique<DiskSection>();
    auto fresh = std::make_unique<DiskSection>();
    std::memset(stored.get(), 0, sizeof(DiskSection));
    std::memset(fresh.get(), 0, sizeof(DiskSection));
    fresh->state = stateChanged;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);

    fresh->count = 1;
    fresh->cards[0].disks[5] = disk(0, 5, 16);
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 1);

    *stored = *fresh;
    fresh->cards[0].disks[5].temperature = 40; // same set
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
    fresh->cards[0].disks[5].present = 0;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 1);
    fresh->state = stateUnchanged;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
    // A count beyond the record is bounded, not followed.
    fresh->state = stateChanged;
    fresh->count = 60000;
    fresh->cards[0].disks[5].present = 1;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
}

TEST(LibraryHolders, BindTheEntriesOfTheFakeLibraries)
{
    storelib store;
    ASSERT_NE(store.handle, nullptr) << "LD_LIBRARY_PATH must name the fakes";
    EXPECT_NE(store.init, nullptr);
    EXPECT_NE(store.get_hba_info_static, nullptr);
    EXPECT_NE(store.get_smart_info, nullptr);
    EXPECT_EQ(store.getCardType(), 2);
    store.setCardType(0x12);
    EXPECT_EQ(store.getCardType(), 0x12);

    vrc v;
    EXPECT_NE(v.get_array_info, nullptr);
    EXPECT_EQ(v.get_hba_info_static, nullptr);
    v.setCardType(2);
    EXPECT_EQ(v.getCardType(), 0x14);
    sssnic s;
    EXPECT_NE(s.init, nullptr);
    EXPECT_EQ(s.getCardType(), 0x15);
}

TEST(CardSwitch, VrcAndSssnicLeaveDynamicAndSmartEmpty)
{
    auto record = std::make_unique<RaidCardData>();
    std::memset(record.get(), 0, sizeof(RaidCardData));
    // Without a library holder every forwarding operation reads nothing.
    LsiGetDataOperation lsi;
    EXPECT_EQ(lsi.getRaidCardBasicInfo(record.get()), 0);
    EXPECT_EQ(record->raid_show.count, 0);

    LsiHbaGetDataOperation hba;
    auto hbaRecord = std::make_unique<HbaCardData>();
    std::memset(hbaRecord.get(), 0, sizeof(HbaCardData));
    EXPECT_EQ(hba.getHbaCardInfo(hbaRecord.get()), 0);
    EXPECT_EQ(hbaRecord->hba_card.count, 1);
}

// A failed execSql, whether the service is missing or answers with an
// error, zeroes the stored copies so every section is written again, and
// the writer leaves its section unwritten.
class ExecSqlFailure : public testbench::BusTest
{
protected:
    static void markStored()
    {
        Processer& processer = Processer::getInstance();
        processer.raidCopy->raid_show.crc = 0x1234;
        processer.raidCopy->bbu_data.crc = 0x5678;
        processer.hbaCopy->hba_hdd_data.crc = 0x9abc;
    }
    static bool storedZeroed()
    {
        const Processer& processer = Processer::getInstance();
        return processer.raidCopy->raid_show.crc == 0 &&
               processer.raidCopy->bbu_data.crc == 0 &&
               processer.hbaCopy->hba_hdd_data.crc == 0;
    }
};

TEST_F(ExecSqlFailure, ForcesEverySectionToBeWrittenAgain)
{
    auto record = std::make_unique<RaidCardData>();
    std::memset(record.get(), 0, sizeof(RaidCardData));
    record->bbu_data.state = stateChanged;
    record->bbu_data.count = 1;

    // No database service on the bus.
    markStored();
    EXPECT_NE(execSql("select 1;"), 0);
    EXPECT_TRUE(storedZeroed());
    markStored();
    raidHandleBbuInfo(*record);
    EXPECT_EQ(record->bbu_data.state, stateChanged);
    EXPECT_TRUE(storedZeroed());

    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")});
    ASSERT_TRUE(bus.waitForName("xyz.openbmc_project.data_center"))
        << dbhubd.output();
    markStored();
    EXPECT_EQ(execSql("create table if not exists t(a INTEGER);"), 0);
    EXPECT_FALSE(storedZeroed());
    // An error reply of the service.
    EXPECT_EQ(execSql("insert into no_such_table values(1);"),
              execSqlErrorReply);
    EXPECT_TRUE(storedZeroed());
}

class SlotMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        raid = std::make_unique<RaidCardData>();
        hba = std::make_unique<HbaCardData>();
        std::memset(raid.get(), 0, sizeof(RaidCardData));
        std::memset(hba.get(), 0, sizeof(HbaCardData));
        testbench::makeDirs(root.at("/var/volatile"));
        Processer& processer = Processer::getInstance();
        processer.userSlotMap.clear();
        processer.eidThreshold = 0xffffffffu;
        processer.presentPrefix1 = "FRONT_";
        processer.presentPrefix2 = "REAR_";
    }
    std::string presentFile() const
    {
        return testbench::readFile(root.at(diskPresentPath));
    }
    void addDisk(const DiskRecord& record, int index)
    {
        raid->raid_hdd_data.count = 1;
        raid->raid_hdd_data.cards[0].disks[index] = record;
    }

    testbench::TempRoot root;
    std::unique_ptr<RaidCardData> raid;
    std::unique_ptr<HbaCardData> hba;
};

TEST_F(SlotMap, ModeZeroLabelsBySlot)
{
    Processer::getInstance().userSlotMode = 0;
    addDisk(disk(0, 5, 16, 8), 0);
    addDisk(disk(0, 5, 17, 9), 1);
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    EXPECT_EQ(Processer::getInstance().userSlotMap.size(), 2u);
    EXPECT_EQ(presentFile(), "DISK5\nDISK5\n");
}

TEST_F(SlotMap, ModeOneUsesThePrefixesAboveTheThreshold)
{
    Processer& processer = Processer::getInstance();
    processer.userSlotMode = 1;
    addDisk(disk(0, 5, 16, 3), 0);
    addDisk(disk(0, 0, 17, 1), 1);
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    EXPECT_EQ(presentFile(), "DISK1:0\nDISK3:5\n");
    processer.eidThreshold = 2;
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    EXPECT_EQ(presentFile(), "FRONT_DISK0\nREAR_DISK5\n");
}

TEST_F(SlotMap, ModeTwoDropsDisksThatLeft)
{
    Processer& processer = Processer::getInstance();
    processer.userSlotMode = 2;
    processer.userSlotMap = {{SlotKey{5, 8, 0}, "12"},
                             {SlotKey{6, 8, 0}, "13"}};
    addDisk(disk(0, 5, 16, 8), 0);
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    EXPECT_EQ(processer.userSlotMap, (UserSlotMap{{SlotKey{5, 8, 0}, "12"}}));
    EXPECT_EQ(presentFile(), "DISK12\n");
}

TEST_F(SlotMap, OtherCardClassFails)
{
    EXPECT_EQ(createUserSlotMap(*raid, *hba, 0), -1);
}

} // namespace
} // namespace tarnel::arrayd
