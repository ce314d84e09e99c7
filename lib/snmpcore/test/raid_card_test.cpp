// Controller count and type, the controller and battery records, the
// column readers, the converters and the model-name cleaning, against
// dbhubd holding hand-made tables.
#include "raid_fixture.hpp"

#include <cstring>
#include <gmock/gmock.h>

namespace snmptest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// The tbl_raid schema shared by the RAID tests. memery_size is the column name the record reader
// selects, which is where the memory size of 1024 GB below comes from.
const std::string raidColumns =
    "cid INTEGER, model TEXT, fw_version TEXT, nv_data_version TEXT, "
    "fw_pkg_build_version TEXT, sn TEXT, raid_levels TEXT, "
    "ecc_bucket_leakrate INTEGER, memery_size INTEGER, sas_address TEXT, "
    "ecc_bucket_size INTEGER, cache_pinned INTEGER, smart_mode INTEGER, "
    "min_strip_size INTEGER, max_strip_size INTEGER, device_interface TEXT, "
    "write_policy TEXT, read_policy TEXT, bgi_support INTEGER, bgi_rate "
    "INTEGER, copy_back_enable INTEGER, smarter_copy_back_enable INTEGER, "
    "jbod_enable INTEGER, temperature INTEGER, personality_mode TEXT, "
    "raid_health INTEGER, bbu_health INTEGER";

// The cases run in order on one database, each setup building on the state the earlier ones left:
// no table, an empty table, then one row that the updates change.
TEST_F(RaidTest, CountAndTypeOfTheGeneralRow)
{
    struct Case
    {
        const char* setup; // statements before the reads, ";"-separated
        uint32_t count;
        uint32_t type;
        // A text that must appear somewhere in the captured output, since both readers print.
        const char* line;
    };
    // Without a row, the count reads 0 and the type falls back to 1. A card_cnt of 100 comes back
    // as 64. A type text holding HBA-LSI, even inside a longer text, gives 0. NULLs and a count
    // stored as text both count as failures.
    const std::vector<Case> cases{
        {"", 0, 1, "getRaidCnt get json card_cnt fail.\n"}, // no table
        {"create table tbl_general_info(id INTEGER, card_cnt INTEGER, "
         "card_type TEXT)",
         0, 1, "getRaidType get json card_type fail.\n"}, // no row
        {"insert into tbl_general_info values(1, 2, 'RAID-LSI')", 2, 1,
         "raid cnt is 2.\n"},
        {"update tbl_general_info set card_cnt=100, card_type='HBA-LSI'", 64, 0,
         "raid cnt is 64.\n"},
        {"update tbl_general_info set card_cnt=3, card_type='new HBA-LSI 9500'",
         3, 0, "raid type is 0.\n"},
        {"update tbl_general_info set card_type='RAID-PMC'", 3, 1,
         "raid type is 1.\n"},
        {"update tbl_general_info set card_cnt=NULL, card_type=NULL", 0, 1,
         "getRaidCnt get json card_cnt fail.\n"},
        {"update tbl_general_info set card_cnt='many', card_type=7", 0, 1,
         "getRaidCnt get json card_cnt fail.\n"},
    };
    for (const auto& c : cases)
    {
        // An empty setup runs no statement, so the first case sees no table at all.
        if (c.setup[0] != '\0')
        {
            sql(c.setup);
        }
        printed([&] {
            uint32_t count = getRaidCnt();
            uint32_t type = getRaidType();
            EXPECT_EQ(count, c.count) << c.setup;
            EXPECT_EQ(type, c.type) << c.setup;
        });
        EXPECT_THAT(lines, HasSubstr(c.line)) << c.setup;
    }
}

// Two rows share cid 0 and every read must come from the first. The values test the ends: the
// largest 32-bit unsigned, a negative, and a REAL.
TEST_F(RaidTest, ColumnReadersTakeTheFirstRowAndMarkAbsentValues)
{
    sql("create table t(cid INTEGER, txt TEXT, num INTEGER, neg INTEGER, "
        "real REAL)");
    sql("insert into t values(0, 'first', 4294967295, -5, 2.9)");
    sql("insert into t values(0, 'second', 7, 7, 7)");
    char value[RAID_PROPERTY_SIZE];
    uint32_t u = 0;
    int32_t i = 0;

    printed([&] {
        getDiskPropertyToStr(0, "t", "txt", "cid=0", value);
        EXPECT_EQ(text(value), "first");
        // The number readers return 1 when a value was read and 0 otherwise. On 0 the output holds
        // 65535, and the text reader writes N/A.
        EXPECT_EQ(getDiskPropertyToUInt(0, "t", "num", "cid=0", &u), 1);
        EXPECT_EQ(u, 4294967295u);
        EXPECT_EQ(getDiskPropertyToInt(0, "t", "neg", "", &i), 1);
        EXPECT_EQ(i, -5);
        EXPECT_EQ(getDiskPropertyToInt(0, "t", "real", "", &i), 1);
        EXPECT_EQ(i, 2); // cut toward zero
        // A number read as text, a text read as number: absent.
        getDiskPropertyToStr(0, "t", "num", "", value);
        EXPECT_EQ(text(value), "N/A");
        EXPECT_EQ(getDiskPropertyToUInt(0, "t", "txt", "", &u), 0);
        EXPECT_EQ(u, 65535u);
        // No such column, no such row, no such table, a where text that
        // does not parse: dbhubd refuses the statement; no line.
        i = 0;
        // i is set to 0 first, so the 65535 seen afterwards is known to come from the failed read.
        EXPECT_EQ(getDiskPropertyToInt(0, "t", "nothere", "", &i), 0);
        EXPECT_EQ(i, 65535);
        EXPECT_EQ(getDiskPropertyToUInt(0, "t", "num", "cid=9", &u), 0);
        EXPECT_EQ(getDiskPropertyToUInt(0, "nope", "num", "", &u), 0);
        getDiskPropertyToStr(0, "t", "txt", "cid=", value);
        EXPECT_EQ(text(value), "N/A");
    });
    // None of these misses prints, since dbhubd answered each call. Contrast the calls at the end
    // of the disk tests, made with the service stopped, which do print.
    EXPECT_EQ(lines, "");

    // The table and column texts go to the select as given, like the where
    // text: SQL of the agent's that dbhubd answers.
    printed([&] {
        // cid 3 does not filter here: the where text alone picks the rows. count(*) as the column
        // counts the two cid=0 rows, giving 2.
        EXPECT_EQ(getDiskPropertyToUInt(3, "t", "count(*)", "cid=0", &u), 1);
        EXPECT_EQ(u, 2u);
        // This column text completes the select itself and turns what would follow into a comment,
        // so the first row's num, 4294967295, comes back.
        EXPECT_EQ(getDiskPropertyToUInt(3, "t", "num from t; --", "", &u), 1);
        EXPECT_EQ(u, 4294967295u);
        // A null table name leaves the text at N/A and prints nothing.
        getDiskPropertyToStr(3, nullptr, "txt", "", value);
    });
    EXPECT_EQ(text(value), "N/A");
    EXPECT_EQ(lines, "");
}

// Two controllers: controller 0 with every column set, controller 1 with only codes its converters
// have no text for. tbl_bbu has a row for controller 0 only.
TEST_F(RaidTest, FullRecordsOfARaidController)
{
    general(2, "RAID-LSI");
    sql("create table tbl_raid(" + raidColumns + ")");
    sql("insert into tbl_raid values(0, 'VELMAR MegaRAID SAS9361-8i', "
        "'4.680.00-8274', '3.1705.00-0005', '24.21.0-0017', 'SK00112233', "
        "'0,1,5', 16, 1024, '0x500605b00f2d5580', 255, 0, 2, 64, 1024, "
        "'SAS-12G', 'WB', 'RA', 1, 30, 1, 0, 1, -5, 'RAID', 0, 1)");
    // Controller 1: codes outside the converters' tables, no model.
    sql("insert into tbl_raid(cid, raid_health, copy_back_enable, "
        "bgi_support, bbu_health) values(1, 2, 7, 2, 5)");
    sql("create table tbl_bbu(cid INTEGER, batteryType TEXT, present INTEGER, "
        "voltage INTEGER, temperature INTEGER)");
    sql("insert into tbl_bbu values(0, 'CVPM02', 1, 9400, -3)");

    // The count of 5 handed in is replaced, not added to: getRaidInfo sets it from the controller
    // count, 2.
    auto list = read<RaidInfoList>(getRaidInfo, 5);
    ASSERT_EQ(list->count, 2u);
    const RaidInfo& r = list->records[0];
    // The maker word and its following blank are removed from the model and the rest is
    // upper-cased.
    EXPECT_EQ(text(r.name), "MEGARAID SAS9361-8I");
    EXPECT_EQ(text(r.fwVersion), "4.680.00-8274");
    EXPECT_EQ(text(r.sn), "SK00112233");
    // Units per column: 255 becomes 255 KB, the leak rate 16 stays bare, strip sizes take KB,
    // bgi_rate 30 takes %, memery_size takes GB, and the temperature keeps its sign.
    EXPECT_EQ(text(r.eccBucketSize), "255 KB");
    EXPECT_EQ(text(r.eccBucketLeakRate), "16");
    EXPECT_EQ(text(r.maxStripSize), "1024 KB");
    EXPECT_EQ(text(r.minStripSize), "64 KB");
    EXPECT_EQ(text(r.writePolicy), "WB");
    // Converter texts: raid_health 0 is normal, copy_back_enable 1 Enabled,
    // smarter_copy_back_enable 0 Disabled, bgi_support 1 YES.
    EXPECT_EQ(text(r.raidHealth), "normal");
    EXPECT_EQ(text(r.copyBackEnable), "Enabled");
    EXPECT_EQ(text(r.jbodEnable), "Enabled");
    EXPECT_EQ(text(r.smarterCopyBackEnable), "Disabled");
    EXPECT_EQ(text(r.temperature), "-5 DegreesC");
    EXPECT_EQ(text(r.cachePinned), "Disabled");
    EXPECT_EQ(text(r.personalityMode), "RAID");
    EXPECT_EQ(text(r.nvDataVersion), "3.1705.00-0005");
    EXPECT_EQ(text(r.fwPkgBuildVersion), "24.21.0-0017");
    EXPECT_EQ(text(r.deviceInterface), "SAS-12G");
    EXPECT_EQ(text(r.readPolicy), "RA");
    EXPECT_EQ(text(r.bgiSupport), "YES");
    EXPECT_EQ(text(r.bgiRate), "30%");
    EXPECT_EQ(text(r.raidLevels), "0,1,5");
    EXPECT_EQ(text(r.memorySize), "1024 GB");
    EXPECT_EQ(text(r.sasAddress), "0x500605b00f2d5580");
    EXPECT_EQ(text(r.smartMode), "2");

    const RaidInfo& second = list->records[1];
    // A NULL column becomes N/A, and so do the codes 2, 7 and 2 that lie outside their converters'
    // tables. An absent temperature gets no unit.
    EXPECT_EQ(text(second.name), "N/A");
    EXPECT_EQ(text(second.raidHealth), "N/A");
    EXPECT_EQ(text(second.copyBackEnable), "N/A");
    EXPECT_EQ(text(second.bgiSupport), "N/A");
    EXPECT_EQ(text(second.temperature), "N/A");
    EXPECT_EQ(text(second.sn), "N/A");
    // getRaidInfo's captured output holds the lines the count and type readers print.
    EXPECT_THAT(lines, HasSubstr("raid cnt is 2.\nraid type is 1.\n"));

    // The battery list is as long as the controller list, 2, though tbl_bbu has one row. Its
    // health comes from tbl_raid's bbu_health, which is 1 for controller 0, hence error.
    auto bbus = read<RaidBbuInfoList>(getRaidBbuInfo);
    ASSERT_EQ(bbus->count, 2u);
    const RaidBbuInfo& b = bbus->records[0];
    EXPECT_EQ(text(b.name), "MEGARAID SAS9361-8I");
    EXPECT_EQ(text(b.bbuName), "Bbu1");
    EXPECT_EQ(text(b.batteryType), "CVPM02");
    EXPECT_EQ(text(b.voltage), "9400");
    EXPECT_EQ(text(b.temperature), "-3 DegreesC");
    EXPECT_EQ(text(b.present), "YES");
    EXPECT_EQ(text(b.health), "error");
    const RaidBbuInfo& none = bbus->records[1];
    // Controller 1 has no battery row, so its battery fields read N/A and only the numbered names
    // are filled. Its bbu_health 5 is past the health codes.
    EXPECT_EQ(text(none.bbuName), "Bbu2");
    EXPECT_EQ(text(none.batteryType), "N/A");
    EXPECT_EQ(text(none.present), "N/A");
    EXPECT_EQ(text(none.health), "N/A");
}

TEST_F(RaidTest, AnHbaHasOnlyItsOwnColumns)
{
    // An HBA controller is read from tbl_hba_card_basic_info. The tbl_raid row made next holds
    // health code 0, so a raidHealth of normal would show it had been read.
    general(1, "HBA-LSI");
    sql("create table tbl_hba_card_basic_info(cid INTEGER, model TEXT, "
        "fw_version TEXT, sn TEXT, sas_address TEXT, vendorId INTEGER, "
        "device_interface TEXT, nv_data_version TEXT, bios_version TEXT, "
        "fw_pkg_build_version TEXT, temperature INTEGER)");
    sql("insert into tbl_hba_card_basic_info values(0, 'Velmar HBA 9500-8i', "
        "'24.00', 'HB123', '0x5000', 4096, 'PCIe', '1.0', '9.0', '24.1', 41)");
    // A RAID table that must not be read for an HBA.
    sql("create table tbl_raid(" + raidColumns + ")");
    sql("insert into tbl_raid(cid, model, raid_health) values(0, 'RAID', 0)");

    auto list = read<RaidInfoList>(getRaidInfo);
    ASSERT_EQ(list->count, 1u);
    const RaidInfo& r = list->records[0];
    EXPECT_EQ(text(r.name), "HBA 9500-8I");
    EXPECT_EQ(text(r.fwVersion), "24.00");
    EXPECT_EQ(text(r.sn), "HB123");
    EXPECT_EQ(text(r.sasAddress), "0x5000");
    EXPECT_EQ(text(r.deviceInterface), "PCIe");
    EXPECT_EQ(text(r.nvDataVersion), "1.0");
    EXPECT_EQ(text(r.fwPkgBuildVersion), "24.1");
    EXPECT_EQ(text(r.temperature), "41 DegreesC");
    // Every RAID-only field is N/A. strnlen bounds each comparison at 32 or 64 bytes, so a field
    // with no NUL cannot run on into the next.
    for (const char* field :
         {r.eccBucketSize, r.eccBucketLeakRate, r.maxStripSize, r.minStripSize,
          r.raidHealth, r.copyBackEnable, r.jbodEnable, r.smarterCopyBackEnable,
          r.cachePinned, r.bgiSupport, r.bgiRate, r.memorySize, r.smartMode})
    {
        EXPECT_EQ(std::string(field, strnlen(field, 32)), "N/A");
    }
    for (const char* field :
         {r.writePolicy, r.personalityMode, r.readPolicy, r.raidLevels})
    {
        EXPECT_EQ(std::string(field, strnlen(field, 64)), "N/A");
    }
    // The missing columns are not failures.
    EXPECT_THAT(lines, Not(HasSubstr("fail")));

    // An HBA's battery record takes the card's cleaned name, with health N/A.
    auto bbus = read<RaidBbuInfoList>(getRaidBbuInfo);
    ASSERT_EQ(bbus->count, 1u);
    EXPECT_EQ(text(bbus->records[0].name), "HBA 9500-8I");
    EXPECT_EQ(text(bbus->records[0].health), "N/A");
}

TEST_F(RaidTest, NoControllerGivesTheDefaultRecord)
{
    // A count of 0 still yields one record of defaults, numbered from 1 as RaidCard1, and the 9
    // handed in is replaced by 1.
    general(0, "RAID-LSI");
    auto list = read<RaidInfoList>(getRaidInfo, 9);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(text(list->records[0].name), "RaidCard1");
    EXPECT_EQ(text(list->records[0].smartMode), "N/A");
    EXPECT_EQ(text(list->records[0].sasAddress), "N/A");
    EXPECT_THAT(lines, HasSubstr("raid cnt is 0.\n"));

    auto bbus = read<RaidBbuInfoList>(getRaidBbuInfo);
    ASSERT_EQ(bbus->count, 1u);
    EXPECT_EQ(text(bbus->records[0].name), "RaidCard1");
    EXPECT_EQ(text(bbus->records[0].bbuName), "Bbu1");
    EXPECT_EQ(text(bbus->records[0].health), "N/A");

    // The fillers on their own: any record, not past the list.
    auto defaults = std::make_unique<RaidBbuInfoList>();
    // Filling with x shows any byte the filler did not write. Index 63 gets names numbered one
    // higher, RaidCard64 and Bbu64, and its data fields read N/A.
    std::memset(defaults.get(), 'x', sizeof(RaidBbuInfoList));
    setDefaultRaidBbuInfo(defaults.get(), 63);
    EXPECT_EQ(text(defaults->records[63].name), "RaidCard64");
    EXPECT_EQ(text(defaults->records[63].bbuName), "Bbu64");
    EXPECT_EQ(text(defaults->records[63].voltage), "N/A");
    setDefaultRaidBbuInfo(defaults.get(), 64); // refused
    // These two calls are only required to return; the test checks nothing they write.
    setDefaultRaidInfo(nullptr, 0);
}

TEST_F(RaidTest, ModelNamesLoseTheMakersWord)
{
    struct Case
    {
        std::string model;
        std::string name;
        uint32_t width;
    };
    // Each occurrence of the maker word, in upper, lower or mixed case, is removed, and the rest
    // is upper-cased. In the split case, removing the inner copy joins a new one, which is found
    // again, leaving only X.
    const std::vector<Case> cases{
        {"VELMAR MegaRAID 9361", "MEGARAID 9361", 64},
        {"velmar MegaRAID", "MEGARAID", 64},
        {"VelmarVELMAR raid VELMAR", "RAID ", 64}, // each one, one blank
        {"  two blanks", " TWO BLANKS", 64},
        {"VELVELMARMAR x", "X", 64}, // searched again from the start
        {"", "", 64},
        {"megaraid 9460-16i", "MEGARA", 6},
    };
    for (const auto& c : cases)
    {
        char name[64];
        // x marks every byte, so the check below catches a write past the width.
        std::memset(name, 'x', sizeof(name));
        // changeRaidName writes at most width bytes. With width 6, the six letters fill all of
        // them with no NUL, which is why the result is read with strnlen bounded by the width.
        changeRaidName(c.model.c_str(), name, c.width);
        EXPECT_EQ(std::string(name, strnlen(name, c.width)), c.name) << c.model;
        if (c.width < sizeof(name))
        {
            EXPECT_EQ(name[c.width], 'x') << "wrote past the width";
        }
    }
}

// A model of 64 characters fills the column reader's 64 bytes without a
// NUL; the record's name is those 64 characters, nothing beyond.
TEST_F(RaidTest, AModelAsWideAsItsBufferStaysBounded)
{
    general(1, "RAID-LSI");
    sql("create table tbl_raid(" + raidColumns + ")");
    std::string model(60, 'm');
    sql("insert into tbl_raid(cid, model) values(0, '" + model +
        "long-tail-beyond')");
    auto list = read<RaidInfoList>(getRaidInfo);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(std::string(list->records[0].name, 64),
              std::string(60, 'M') + "LONG");
    // fwVersion, NULL in the row, still reads N/A after the full-width name.
    EXPECT_EQ(text(list->records[0].fwVersion), "N/A");
}

// Each converter maps codes 0 up to its table's length to text, and every other code, 0xffffffff
// included, to N/A.
TEST_F(RaidTest, ConvertersKnowTheirCodesOnly)
{
    using Converter = void (*)(uint32_t, char*);
    struct Case
    {
        Converter convert;
        std::vector<std::string> texts; // codes 0, 1, ...
    };
    const std::vector<Case> cases{
        {changeHealthToStr, {"normal", "error"}},
        {changeEnableToStr, {"Disabled", "Enabled"}},
        {changeSupportCapabilityToStr, {"NO", "YES"}},
        {changeRebuildStatusToStr, {"Stopped", "Started"}},
        {changeWritePolicyToStr,
         {"write back", "write through", "always write back"}},
        {changeIoPolicyToStr, {"int cached", "direct"}},
        {changeReadPolicyToStr, {"read ahead", "no read ahead"}},
        {changeDiskCachePolicyToStr, {"off", "on", "default"}},
        {changeAccessPolicyToStr, {"Read Write", "Read Only", "Blocked"}},
        {changeBgiStateToStr, {"off", "on"}},
        {changeSscdStateToStr, {"NO", "YES"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        // The byte past RAID_CODE_TEXT_SIZE holds x and must survive: no text, N/A included, is
        // written past that size.
        char out[RAID_CODE_TEXT_SIZE + 1];
        // Codes 0 to 4 cover the longest table, three entries, and at least two codes past every
        // table.
        for (uint32_t code = 0; code < 5; ++code)
        {
            std::memset(out, 'x', sizeof(out));
            c.convert(code, out);
            std::string expected =
                code < c.texts.size() ? c.texts[code] : "N/A";
            EXPECT_EQ(std::string(out), expected) << i << " code " << code;
            EXPECT_EQ(out[RAID_CODE_TEXT_SIZE], 'x');
        }
        c.convert(0xffffffffu, out);
        EXPECT_EQ(std::string(out), "N/A");
    }
}

} // namespace
} // namespace snmptest
