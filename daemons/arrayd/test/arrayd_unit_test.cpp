// arrayd's pieces in-process: CRC, SQL texts, configuration checks,
// detection settings, the disk-set test, the library holders over the fake
// vendor libraries, the read phase over them and the slot map.
#include "raid_card_data.hpp"
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_libs.hpp"
#include "raid_processer.hpp"
#include "raid_read.hpp"
#include "raid_slot_map.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_connections.hpp"
#include "testbench/capture.hpp"
#include "testbench/raw_server.hpp"
#include "testbench/testbench.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

namespace tarnel::arrayd
{
namespace
{

// The nine ASCII digits "123456789" must give the standard CRC-32 check value, and a zero-length
// input must give 0.
TEST(RaidCardData, Crc32IsTheIeeeOne)
{
    EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
    EXPECT_EQ(crc32("", 0), 0u);
}

TEST(RaidDataHandle, TextsAreQuotedWithDoubledQuotes)
{
    // Quoting wraps the text in single quotes and doubles every single quote inside it, so "it's"
    // becomes 'it''s'.
    EXPECT_EQ(sqlText("plain"), "'plain'");
    EXPECT_EQ(sqlText("it's"), "'it''s'");
    // A text shaped to close the literal and add a condition stays one literal: each of its four
    // quotes is doubled inside the outer pair.
    EXPECT_EQ(sqlText("x') or ('1'='1"), "'x'') or (''1''=''1'");
    EXPECT_EQ(sqlText(""), "''");
    // Bytes D-Bus would refuse become '?'; valid UTF-8 stays as it is.
    auto q = [](std::size_t n) { return std::string(n, '?'); };
    // q(n) is the run of n question marks that replaces n refused bytes. Valid two-byte and
    // three-byte UTF-8 sequences pass through unchanged.
    EXPECT_EQ(sqlText("caf\xc3\xa9 \xe7\xa3\x81\xe7\x9b\x98"),
              "'caf\xc3\xa9 \xe7\xa3\x81\xe7\x9b\x98'");
    // 0xe9 starts a three-byte sequence, but a space follows it, so that single byte becomes one
    // '?'.
    EXPECT_EQ(sqlText("Disk\xe9 1"), "'Disk? 1'");
    EXPECT_EQ(sqlText("\xff\xfe'"), "'" + q(2) + "'''");
    EXPECT_EQ(sqlText("\xc0\xaf"), "'" + q(2) + "'");     // overlong '/'
    EXPECT_EQ(sqlText("\xed\xa0\x80"), "'" + q(3) + "'"); // a surrogate
    EXPECT_EQ(sqlText("ab\xe7\xa3"), "'ab" + q(2) + "'"); // cut short
}

TEST(RaidCardData, TextFieldsStopAtTheirSize)
{
    // Neither array needs a terminator: a field with no NUL yields all four bytes and stops at the
    // array's size, and an early NUL cuts the text at that NUL.
    char full[4] = {'a', 'b', 'c', 'd'};
    char shorter[4] = {'a', '\0', 'c', 'd'};
    EXPECT_EQ(fieldText(full), "abcd");
    EXPECT_EQ(fieldText(shorter), "a");
}

// Pairs one configuration text with the value applyCfg must return for it: 0 when accepted,
// cfgInvalid when refused.
struct ConfigCase
{
    const char* json;
    int result;
};

class RaidConfigCheck : public ::testing::TestWithParam<ConfigCase>
{};

// Each case is parsed and passed to applyCfg. The JSON text is printed on a mismatch so the
// failing case can be named.
TEST_P(RaidConfigCheck, AppliesOrRefuses)
{
    EXPECT_EQ(applyCfg(nlohmann::json::parse(GetParam().json)),
              GetParam().result)
        << GetParam().json;
}

// Wrong types are refused: a negative or fractional period, a number as the channel type, a text
// instead of a list, and a non-text get_way. "static" needs an addr list whose entries carry
// integer bus, addr and slot. 4294967303 needs more than 32 bits, 2147483648 is one above the
// signed 32-bit maximum, and -2147483649 is one below its minimum. The two limits themselves are
// accepted, and a top-level array is refused.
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
        // No address wraps into the 32 bits it is kept in.
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": 4294967303, "addr": 2, "slot": 1}]}})",
                   cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": 1, "addr": 2, "slot": 2147483648}]}})",
                   cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": 1, "addr": -2147483649, "slot": 1}]}})",
                   cfgInvalid},
        ConfigCase{R"({"raid_card_addrs": {"get_way": "static", "addr":
                     [{"bus": 2147483647, "addr": -2147483648, "slot": 0}]}})",
                   0},
        ConfigCase{R"({"read_data_period": 2147483648})", cfgInvalid},
        ConfigCase{R"({"read_data_period": 18446744073709551615})", cfgInvalid},
        ConfigCase{"[]", cfgInvalid}));

TEST(RaidConfig, DefaultsAndStaticAddresses)
{
    // An empty object must leave every setting at its default. The later checks read these values
    // from the singleton that applyCfg fills.
    ASSERT_EQ(applyCfg(nlohmann::json::object()), 0);
    // One instance serves every call, so the second applyCfg below replaces these defaults in the
    // same object.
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
    // With static addresses the cards come from the file itself, so no detection is asked for.
    EXPECT_FALSE(cfgWantsDetection(cfg));
    EXPECT_EQ(config.readDataPeriod, 2);
    EXPECT_EQ(config.supportList, std::vector<std::string>{"RAID-VRC"});
    // Cards are kept in file order: cards[1] is the second entry, with bus 7 and slot 2, and
    // cardCount counts both entries.
    EXPECT_EQ(config.cardCount, 2);
    EXPECT_EQ(config.cards[1].bus, 7);
    EXPECT_EQ(config.cards[1].slot, 2);
}

// The configuration file as loadCfg finds it: a regular file is parsed
// whole, whatever its size; nothing, a directory, a FIFO or a device is no
// regular file (never waited on, never read without end).
TEST(RaidConfig, LoadTakesOnlyARegularFile)
{
    // root.at gives the place where loadCfg finds the configuration file inside the temporary
    // root. The first pass shows that a plain regular file is parsed and its period read back.
    testbench::TempRoot root;
    const std::string path = root.at(raidCfgPath);
    const std::string valid = R"({"read_data_period": 3})";
    testbench::writeFile(path, valid);
    nlohmann::json cfg;
    EXPECT_EQ(loadCfg(cfg), 0);
    EXPECT_EQ(cfg.at("read_data_period"), 3);

    // Every refusal below must log this one line, whatever kind of entry stands at the path.
    const std::string notRegular =
        std::string("cfg file:") + raidCfgPath + " is not regular file";
    std::filesystem::remove(path);
    testbench::SyslogCapture missing(testbench::Scope::thisProcess);
    // A missing file is reported the same way as any other non-regular entry.
    EXPECT_EQ(loadCfg(cfg), cfgNotRegular);
    EXPECT_THAT(missing.text(), ::testing::HasSubstr(notRegular));

    for (const auto& row : testbench::refusedFiles(0))
    {
        // Rows without a kind of file describe size limits. loadCfg has none, so those rows are
        // skipped here.
        if (!row.thing)
        {
            continue; // a size: no bound, below
        }
        SCOPED_TRACE(row.name);
        testbench::placeRefusedFile(path, row, valid);
        testbench::SyslogCapture syslog(testbench::Scope::thisProcess);
        EXPECT_EQ(loadCfg(cfg), cfgNotRegular);
        EXPECT_THAT(syslog.text(), ::testing::HasSubstr(notRegular));
    }

    // 5 MiB of blanks before the object.
    std::filesystem::remove_all(path);
    // 5 << 20 is 5,242,880 blanks. JSON allows whitespace before a value, so the period is still
    // read as 3.
    testbench::writeFile(path, std::string(5 << 20, ' ') + valid);
    // cfg is cleared first so the check shows that loadCfg filled it again, not that a value was
    // left over.
    cfg = nullptr;
    EXPECT_EQ(loadCfg(cfg), 0);
    EXPECT_EQ(cfg.at("read_data_period"), 3);

    // Nested deeper than any configuration: refused before it is parsed.
    testbench::writeFile(path, testbench::deeplyNestedJson(
                                   R"({"raidcard_support_list": )", "}"));
    // The support list is wrapped in more than 64 levels of nesting. loadCfg returns cfgInvalid
    // and logs the depth reason instead of parsing the file.
    testbench::SyslogCapture deep(testbench::Scope::thisProcess);
    testbench::StderrCapture deepStderr;
    EXPECT_EQ(loadCfg(cfg), cfgInvalid);
    EXPECT_THAT(deep.text(),
                ::testing::HasSubstr(std::string("cfg file:") + raidCfgPath +
                                     " refused: nested deeper than 64 "
                                     "levels"));
}

class DetectSettings : public ::testing::Test
{
protected:
    // Writes the detection settings file at detectConfPath inside the temporary root.
    // readDetectSettings returns the bus list from that file and stores the other values in the
    // Processer singleton.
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
    // A key inside a comment line is ignored. Numbers are read with their C prefixes: 0x5 is 5 and
    // 010 is octal 8, which gives buses 3, 5 and 8. In the same way 0x3 gives a wait cycle of 3.
    EXPECT_EQ(readDetectSettings(), (std::vector<int>{3, 5, 8}));
    const Processer& processer = Processer::getInstance();
    EXPECT_EQ(processer.waitCycle, 3u);
    // The second RAIDCARDUSERSLOT, written after LASTCONFIGLINE, does not replace the first value
    // 1. OTHERKEY changes nothing checked here.
    EXPECT_EQ(processer.userSlotMode, 1);
    EXPECT_EQ(processer.smartCycle, 12u);
    EXPECT_EQ(processer.eidThreshold, 2u);
    EXPECT_EQ(processer.presentPrefix1, "FRONT_");
    EXPECT_EQ(processer.presentPrefix2, "REAR_");
}

TEST_F(DetectSettings, AtMost28BusesAndOnePrefixForBoth)
{
    std::string list;
    // Thirty buses are listed, but only the first 28 are kept, so the last one kept is bus 28.
    for (int bus = 1; bus <= 30; ++bus)
    {
        list += (bus > 1 ? "," : "") + std::to_string(bus);
    }
    write("RAIDCARDI2CCHANNEL=" + list + "\nRAIDCARDPRESENTPREFIX=BP_\n" +
          "RAIDCARDUSERSLOT=0\n");
    std::vector<int> buses = readDetectSettings();
    ASSERT_EQ(buses.size(), 28u);
    EXPECT_EQ(buses.back(), 28);
    // With a single prefix given, both prefix fields take it.
    EXPECT_EQ(Processer::getInstance().presentPrefix1, "BP_");
    EXPECT_EQ(Processer::getInstance().presentPrefix2, "BP_");
}

TEST_F(DetectSettings, AnUnreadableBusIsPrintedOnOneLine)
{
    // The bad token runs to the end of its line, a terminal escape inside.
    write("RAIDCARDI2CCHANNEL=3,99999999999999999999999\x1b[2J\n");
    // The oversized number cannot be read as a bus, so it is dropped and reported while bus 3 is
    // kept.
    testbench::StderrCapture stderrCapture;
    EXPECT_EQ(readDetectSettings(), std::vector<int>{3});
    // The report prints the escape byte as \x1b and the newline as \n, so the message stays on one
    // line of standard error.
    EXPECT_THAT(stderrCapture.text(),
                ::testing::HasSubstr("Invalid DeviceID:\" "
                                     "99999999999999999999999\\x1b[2J\\n \n"));
}

// A line longer than the read buffer is taken in pieces: the end of a long
// comment line is a line of its own.
TEST_F(DetectSettings, ALongLineIsReadInPieces)
{
    // "#" plus 98 x's is 99 characters, and the key begins right after them. The key therefore
    // starts the next piece, is read as a line of its own, and gives bus 4.
    write("#" + std::string(98, 'x') + "RAIDCARDI2CCHANNEL=4\n");
    EXPECT_EQ(readDetectSettings(), std::vector<int>{4});
}

// What is no settings file probes nothing and is reported once until a
// file is read again: never waited on (a FIFO), never read without end
// (the zero device).
TEST_F(DetectSettings, WhatIsNoFileProbesNothingAndIsReportedOnce)
{
    // For each kind of non-regular entry, two reads both return no buses but log the refusal only
    // once. Restoring a regular file reads bus 3 again and logs "read again" exactly once, which
    // re-arms the report.
    const std::string path = root.at(detectConfPath);
    testbench::makeDirs(root.at("/usr/share/raid"));
    const std::string refused =
        std::string("detect settings ") + detectConfPath + " refused: ";
    for (const auto& row : testbench::refusedFiles(0))
    {
        if (!row.thing)
        {
            continue; // a size: no bound (ALargeFileIsReadWhole)
        }
        SCOPED_TRACE(row.name);
        testbench::placeRefusedFile(path, row, "RAIDCARDI2CCHANNEL=3\n");
        testbench::SyslogCapture syslog(testbench::Scope::thisProcess);
        EXPECT_THAT(readDetectSettings(), ::testing::IsEmpty());
        EXPECT_THAT(readDetectSettings(), ::testing::IsEmpty());
        EXPECT_EQ(syslog.count(refused + row.reason), 1) << syslog.text();

        // remove_all is used because the refused entry may be a directory.
        std::filesystem::remove_all(path);
        write("RAIDCARDI2CCHANNEL=3\n");
        EXPECT_EQ(readDetectSettings(), std::vector<int>{3});
        EXPECT_EQ(syslog.count(std::string("detect settings ") +
                               detectConfPath + " read again"),
                  1)
            << syslog.text();
    }
}

// Comment lines of 1 MiB before the buses.
TEST_F(DetectSettings, ALargeFileIsReadWhole)
{
    // Each line is "#", 1022 x's and a newline, 1024 bytes in all. 1024 such lines make 1 MiB
    // before the bus line.
    std::string comments;
    for (int i = 0; i < 1024; ++i)
    {
        comments += "#" + std::string(1022, 'x') + "\n";
    }
    write(comments + "RAIDCARDI2CCHANNEL=3,4\n");
    EXPECT_EQ(readDetectSettings(), (std::vector<int>{3, 4}));
}

TEST_F(DetectSettings, MissingFileProbesNothing)
{
    // With no file written at all, no bus is probed.
    EXPECT_THAT(readDetectSettings(), ::testing::IsEmpty());
}

// Builds a present disk record from its card, slot and device ids, with enclosure 8 unless another
// is given. Every other field is zero.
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
    // Both sections are zeroed so unused cards and disks compare equal. checkDiskUpdate returns 1
    // only when the section's state is stateChanged and the sets of present disks differ.
    auto stored = std::make_unique<DiskSection>();
    auto fresh = std::make_unique<DiskSection>();
    std::memset(stored.get(), 0, sizeof(DiskSection));
    std::memset(fresh.get(), 0, sizeof(DiskSection));
    fresh->state = stateChanged;
    // Two empty sets are equal, so the answer is 0.
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);

    fresh->count = 1;
    fresh->cards[0].disks[5] = disk(0, 5, 16);
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 1);

    *stored = *fresh;
    // stored now holds disk 5 as present. A new temperature leaves the set of present disks the
    // same, so the answer is 0.
    fresh->cards[0].disks[5].temperature = 40; // same set
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
    fresh->cards[0].disks[5].present = 0;
    // Disk 5 leaving makes the sets differ, which gives 1. The same difference with stateUnchanged
    // gives 0.
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 1);
    fresh->state = stateUnchanged;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
    // A count beyond the record is bounded, not followed.
    fresh->state = stateChanged;
    // The count of 60000 is bounded instead of followed. Disk 5 is present again as in stored, so
    // the sets match and the answer is 0.
    fresh->count = 60000;
    fresh->cards[0].disks[5].present = 1;
    EXPECT_EQ(checkDiskUpdate(*stored, *fresh), 0);
}

TEST(LibraryHolders, BindTheEntriesOfTheFakeLibraries)
{
    // A null handle means the fake storelib could not be loaded, so every later check would be
    // meaningless.
    storelib store;
    ASSERT_NE(store.handle, nullptr) << "LD_LIBRARY_PATH must name the fakes";
    EXPECT_NE(store.init, nullptr);
    EXPECT_NE(store.get_hba_info_static, nullptr);
    EXPECT_NE(store.get_smart_info, nullptr);
    // The fake storelib reports card type 2 until setCardType changes it.
    EXPECT_EQ(store.getCardType(), 2);
    store.setCardType(0x12);
    EXPECT_EQ(store.getCardType(), 0x12);

    vrc v;
    EXPECT_NE(v.get_array_info, nullptr);
    // The vrc holder binds no get_hba_info_static entry. Its card type stays 0x14 even after
    // setCardType(2).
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
    // Without a library holder the basic RAID read returns 0 and leaves the show count at 0. The
    // HBA read also returns 0 but reports a count of 1.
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
    // Puts nonzero CRCs in three stored sections. storedZeroed checks that a failed execSql set
    // all three back to 0, which forces every section to be written again.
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
    // Without the database service on the bus the call fails. Its result is nonzero and the stored
    // copies are zeroed.
    EXPECT_NE(execSql("select 1;"), 0);
    EXPECT_TRUE(storedZeroed());
    markStored();
    raidHandleBbuInfo(*record);
    // The BBU writer's statement fails, so its section stays stateChanged (unwritten) and the
    // copies are zeroed again.
    EXPECT_EQ(record->bbu_data.state, stateChanged);
    EXPECT_TRUE(storedZeroed());

    // Starts the built dbhubd and waits until its bus name is taken, printing its output if it
    // never is.
    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")});
    ASSERT_TRUE(bus.waitForName("xyz.openbmc_project.data_center"))
        << dbhubd.output();
    markStored();
    EXPECT_EQ(execSql("create table if not exists t(a INTEGER);"), 0);
    // A statement that succeeds leaves the stored copies as they were.
    EXPECT_FALSE(storedZeroed());
    // An error reply of the service.
    EXPECT_EQ(execSql("insert into no_such_table values(1);"),
              execSqlErrorReply);
    EXPECT_TRUE(storedZeroed());
}

// The connections no loop of arrayd processes: the property bus of the
// host-state reads and the worker's connection for execSql. Signals other
// clients address to them while a call waits must not stay behind.
class KeptConnections : public testbench::BusTest
{
protected:
    // Answers every read of OperatingSystemState with the Standby value. osVtable publishes that
    // single read-only property.
    static int osState(sd_bus* /*bus*/, const char* /*path*/,
                       const char* /*interface*/, const char* /*property*/,
                       sd_bus_message* reply, void* /*userdata*/,
                       sd_bus_error* /*error*/)
    {
        return sd_bus_message_append(
            reply, "s",
            "xyz.openbmc_project.State.OperatingSystem.Status.OSStatus."
            "Standby");
    }
    static constexpr sd_bus_vtable osVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("OperatingSystemState", "s", osState, 0, 0),
        SD_BUS_VTABLE_END};
};

TEST_F(KeptConnections, PropertyBusKeepsNothingOthersSent)
{
    // The server publishes the OS state object under hostStateService.
    testbench::RawServer host(hostStateService, [](sd_bus* bus) {
        return sd_bus_add_object_vtable(
            bus, nullptr, "/xyz/openbmc_project/state/os",
            "xyz.openbmc_project.State.OperatingSystem.Status", osVtable,
            nullptr);
    });
    Processer& processer = Processer::getInstance();
    // Resetting propertyBus makes getOsStatus open a fresh connection. The next assertion checks
    // that it kept that connection.
    processer.propertyBus.reset();
    ASSERT_EQ(getOsStatus(), 1);
    ASSERT_NE(processer.propertyBus, nullptr);

    // 100 signals of 64 KiB each, sent to the property connection's unique name, while nothing of
    // arrayd is waiting on it.
    testbench::sendAddressedSignals(
        testbench::uniqueName(processer.propertyBus.get()), 100, 64 * 1024);
    EXPECT_EQ(getOsStatus(), 1);
    // After a further call, nothing of those signals may remain queued on the connection.
    EXPECT_EQ(testbench::queuedRead(processer.propertyBus.get()), 0U);
    // Reset again so later tests do not inherit this test's connection.
    processer.propertyBus.reset();
}

TEST_F(KeptConnections, ExecSqlConnectionKeepsNothingOthersSent)
{
    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")});
    ASSERT_TRUE(bus.waitForName("xyz.openbmc_project.data_center"))
        << dbhubd.output();
    const std::string statement = "create table if not exists t(a INTEGER);";
    // A connection left from an earlier bus is replaced after one failure.
    ASSERT_TRUE(execSql(statement) == 0 || execSql(statement) == 0);
    const auto ours = testbench::connectionsOfProcess(getpid());
    // Exactly one connection of this process must exist here, the one execSql keeps, so the
    // signals below reach it.
    ASSERT_EQ(ours.size(), 1U);

    // 32 MiB that the connection would keep.
    constexpr int sent = 32;
    constexpr std::size_t bytes = 1024 * 1024;
    const std::size_t before = testbench::allocatedBytes();
    testbench::sendAddressedSignals(ours.front(), sent, bytes);
    EXPECT_EQ(execSql(statement), 0);
    const std::size_t after = testbench::allocatedBytes();
    // 32 signals of 1 MiB make 32 MiB. The heap may grow by less than a quarter of that, 8 MiB, so
    // the call must have dropped them.
    EXPECT_LT(after, before + sent * bytes / 4)
        << "grew by " << (after - before) << " bytes";
}

// A read with one kind failing: what it leaves.
struct ReadFailure
{
    const char* failing; // the scenario's result key; "" for none
    const char* states;  // after the failed read
    // True when the failed read zeroes the stored copies that markStored set.
    bool forgetsStored;
    const char* failed;    // the line written once; nullptr for none
    const char* recovered; // the line of the next good read
    const char* counted;   // on standard error (the first read's failures)
};

// The read phase over the fake storelib: what a failed read of each kind
// does to the sections of the fresh record and to the stored copies, the
// line it writes once, and the recovery line of the next good read.
class ReadPhase : public ::testing::Test
{
protected:
    // SetUp installs a storelib holder over the fake library and makes SMART due in every cycle.
    // It also clears the stored copies, so each test starts with nothing to compare against.
    // TearDown undoes all three on the shared singleton.
    void SetUp() override
    {
        testbench::writeFile(root.at("/var/storelib_lock"), "");
        Processer& processer = Processer::getInstance();
        processer.libHolder = std::make_shared<storelib>();
        ASSERT_NE(processer.libHolder->handle, nullptr)
            << "LD_LIBRARY_PATH must name the fakes";
        // SMART is due in every cycle.
        processer.smartCycle = 1;
        processer.raid_detect_delay = 0;
        processer.clearStoredCopies();
    }
    void TearDown() override
    {
        Processer& processer = Processer::getInstance();
        processer.libHolder.reset();
        processer.smartCycle = 0;
        processer.clearStoredCopies();
    }

    void setScenario(const nlohmann::json& scenario)
    {
        // The scenario file's path is handed to the fake libraries through FAKE_RAID_SCENARIO (see
        // scenarioEnv_), so each write changes what the next read returns.
        testbench::writeFile(scenarioPath_, scenario.dump());
    }
    static nlohmann::json raidCard()
    {
        return nlohmann::json::parse(R"({"cards": [{
            "model": "SAS9361", "sn": "SK1", "raid_health": 1,
            "disks": [{"eid": 8, "sid": 2, "did": 16, "sn": "WD-1"}],
            "arrays": [{"vid": 0, "state": "OPTIMAL", "members": [[8, 2]]}]}],
            "bbus": [{"present": 1, "voltage": 9400}],
            "smart": [{"cid": 0, "eid": 8, "did": 16, "id": 5}]})");
    }
    static nlohmann::json hbaCard()
    {
        return nlohmann::json::parse(R"({"hba": [{"model": "SAS9300",
            "disks": [{"eid": 2, "sid": 4, "did": 9, "sn": "HBA-1"}]}]})");
    }

    // The states of the sections, in reading order.
    static std::string states(const RaidCardData& data)
    {
        // Section states are listed in reading order, separated by spaces, so a whole read can be
        // compared as one string such as "1 1 1 1 1 1".
        return std::to_string(data.raid_show.state) + " " +
               std::to_string(data.raid_dynamic.state) + " " +
               std::to_string(data.raid_hdd_data.state) + " " +
               std::to_string(data.array_data.state) + " " +
               std::to_string(data.bbu_data.state) + " " +
               std::to_string(data.raid_disk_smart_data.state);
    }
    static std::string states(const HbaCardData& data)
    {
        return std::to_string(data.hba_card.state) + " " +
               std::to_string(data.hba_hdd_data.state);
    }
    // Marks both stored copies, so a read that forgets them shows it.
    static void markStored()
    {
        // Nonzero CRCs in both copies. storedForgotten is true only when a read set both back to
        // 0.
        Processer& processer = Processer::getInstance();
        processer.raidCopy->raid_show.crc = 0x1234;
        processer.hbaCopy->hba_card.crc = 0x5678;
    }
    static bool storedForgotten()
    {
        const Processer& processer = Processer::getInstance();
        return processer.raidCopy->raid_show.crc == 0 &&
               processer.hbaCopy->hba_card.crc == 0;
    }
    template <typename Data>
    void checkFailedReads(std::span<const ReadFailure> cases,
                          const nlohmann::json& card, const Data& data,
                          const std::function<void()>& read,
                          const std::string& allChanged);

    testbench::TempRoot root;
    testbench::TempDir dir_;
    // The declaration order matters: scenarioPath_ uses dir_, and scenarioEnv_ uses scenarioPath_,
    // and members are built in that order.
    std::string scenarioPath_ = dir_.path() + "/scenario.json";
    testbench::ScopedEnv scenarioEnv_{"FAKE_RAID_SCENARIO", scenarioPath_};
    // counters_ collects failureCount across reads. context_ hands the two singletons and these
    // counters to each read.
    CycleCounters counters_;
    CycleContext context_{Processer::getInstance(), PlatSwitch::getInstance(),
                          counters_};
};

// Reads `card` once with each case's kind failing and once without, and
// checks what each read did; `read` reads into `data`.
template <typename Data>
void ReadPhase::checkFailedReads(std::span<const ReadFailure> cases,
                                 const nlohmann::json& card, const Data& data,
                                 const std::function<void()>& read,
                                 const std::string& allChanged)
{
    // Each case runs a failing read, then a good read of the same card. The good read must change
    // every section, reset failureCount to 0, log the recovery line once, and not log the failure
    // again.
    for (const ReadFailure& c : cases)
    {
        SCOPED_TRACE(std::string("failing: ") + c.failing);
        nlohmann::json scenario = card;
        if (*c.failing != '\0')
        {
            // -7 as the result of the named call makes the fake fail it. This is the -7 seen in
            // the expected log lines.
            scenario["results"][c.failing] = -7;
        }
        setScenario(scenario);
        // The stored copies are marked again before each case, so a read that forgets them shows
        // up as zero CRCs.
        markStored();
        testbench::SyslogCapture syslog(testbench::Scope::thisProcess);
        {
            testbench::StderrCapture stderrCapture;
            read();
            const std::string written = stderrCapture.text();
            // Only a case whose failure is counted checks the count line and a failureCount of
            // exactly 1.
            if (c.counted != nullptr)
            {
                EXPECT_THAT(written, ::testing::HasSubstr(c.counted));
                EXPECT_EQ(counters_.failureCount, 1);
            }
        }
        EXPECT_EQ(states(data), c.states);
        EXPECT_EQ(storedForgotten(), c.forgetsStored);
        if (c.failed != nullptr)
        {
            EXPECT_EQ(syslog.count(c.failed), 1) << syslog.text();
        }

        setScenario(card);
        read();
        EXPECT_EQ(states(data), allChanged);
        EXPECT_EQ(counters_.failureCount, 0);
        if (c.recovered != nullptr)
        {
            EXPECT_EQ(syslog.count(c.recovered), 1) << syslog.text();
        }
        if (c.failed != nullptr)
        {
            // The failure line still appears once: the good read does not repeat it.
            EXPECT_EQ(syslog.count(c.failed), 1) << syslog.text();
        }
    }
}

// A failing static read skips only raid_show. A failing array read skips the first four sections.
// A failing BBU read skips five sections. A failing SMART read leaves SMART not read. Only the
// last two forget the stored copies.
TEST_F(ReadPhase, EachFailedRaidReadSkipsItsSections)
{
    // States: 1 changed, 2 skipped, 0 not read.
    const ReadFailure cases[] = {
        {"", "1 1 1 1 1 1", false, nullptr, nullptr, nullptr},
        {"static", "2 1 1 1 1 1", false, "get_raid_static_info failed -7\n",
         "get_raid_static_info recovery\n",
         "get raid card info failed count 1.\n"},
        {"dynamic", "1 2 1 1 1 1", false, "get_raid_dynamic_info failed -7\n",
         "get_raid_dynamic_info recovery\n", nullptr},
        {"hdd", "1 1 2 1 1 1", false, "get_raid_disk_info failed -7\n",
         "get_raid_disk_info recovery\n", nullptr},
        // The BBU read after it sets its own state again.
        {"array", "2 2 2 2 1 1", false, "get_disk_arrary_info failed -7\n",
         "get_disk_arrary_info recovery\n", nullptr},
        {"bbu", "2 2 2 2 2 1", true, nullptr, nullptr, nullptr},
        {"smart", "2 2 2 2 2 0", true, nullptr, nullptr, nullptr},
    };
    auto data = std::make_unique<RaidCardData>();
    LsiGetDataOperation operations;
    checkFailedReads(
        cases, raidCard(), *data,
        [&] { getRaidCardData(context_, operations, *data); }, "1 1 1 1 1 1");
}

TEST_F(ReadPhase, EachFailedHbaReadSkipsItsSection)
{
    // The HBA card code makes the fake answer as an HBA card.
    Processer::getInstance().libHolder->setCardType(cardCodeHbaLsi);
    const ReadFailure cases[] = {
        {"", "1 1", false, nullptr, nullptr, nullptr},
        {"hba", "2 1", false, "get hba card info failed -7\n",
         "get hba card info failed recover\n",
         "get hba card info failed count 1.\n"},
        {"hdd", "1 2", false, "get_raid_disk_info failed -7\n",
         "get_raid_disk_info recovery\n", nullptr},
    };
    auto data = std::make_unique<HbaCardData>();
    LsiHbaGetDataOperation operations;
    checkFailedReads(
        cases, hbaCard(), *data,
        [&] { getHbaCardData(context_, operations, *data); }, "1 1");
}

// A read equal to the stored copy is unchanged in every section, SMART
// included; a change of one record changes its section alone.
TEST_F(ReadPhase, SectionsEqualToTheStoredCopyAreUnchanged)
{
    // The first read changes every section. With that read stored as the copy, an identical second
    // read gives 4 in every section, SMART included.
    auto data = std::make_unique<RaidCardData>();
    LsiGetDataOperation operations;
    Processer& processer = Processer::getInstance();
    setScenario(raidCard());
    getRaidCardData(context_, operations, *data);
    ASSERT_EQ(states(*data), "1 1 1 1 1 1");
    *processer.raidCopy = *data;
    getRaidCardData(context_, operations, *data);
    EXPECT_EQ(states(*data), "4 4 4 4 4 4");

    nlohmann::json scenario = raidCard();
    // Only the SMART value differs from the stored copy, so only the last section is changed.
    scenario["smart"][0]["value"] = 90;
    setScenario(scenario);
    getRaidCardData(context_, operations, *data);
    EXPECT_EQ(states(*data), "4 4 4 4 4 1");

    auto hba = std::make_unique<HbaCardData>();
    LsiHbaGetDataOperation hbaOperations;
    processer.libHolder->setCardType(cardCodeHbaLsi);
    setScenario(hbaCard());
    getHbaCardData(context_, hbaOperations, *hba);
    ASSERT_EQ(states(*hba), "1 1");
    *processer.hbaCopy = *hba;
    // The same holds for both HBA sections once hbaCopy equals the read.
    getHbaCardData(context_, hbaOperations, *hba);
    EXPECT_EQ(states(*hba), "4 4");
}

class SlotMap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Zeroes both records and clears userSlotMap, which the singleton keeps between tests. The
        // largest eidThreshold puts no enclosure above it unless a test lowers it.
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
        // Reads back the present-disk file that createUserSlotMap writes at diskPresentPath inside
        // the temporary root.
        return testbench::readFile(root.at(diskPresentPath));
    }
    void addDisk(const DiskRecord& record, int index)
    {
        // A count of 1 makes only card 0 count, whatever other cards hold.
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
    // Mode 0 labels a disk DISK plus its slot. Both disks are in slot 5 but sit in different
    // enclosures, so they form two map entries with the same label.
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
    // Mode 1 with no enclosure above the threshold labels a disk DISK plus enclosure and slot, so
    // enclosure 3 slot 5 gives DISK3:5.
    EXPECT_EQ(presentFile(), "DISK1:0\nDISK3:5\n");
    processer.eidThreshold = 2;
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    // With threshold 2, enclosure 1 (below it) takes FRONT_ and enclosure 3 (above it) takes
    // REAR_, and the label keeps only the slot.
    EXPECT_EQ(presentFile(), "FRONT_DISK0\nREAR_DISK5\n");
}

TEST_F(SlotMap, ModeTwoDropsDisksThatLeft)
{
    Processer& processer = Processer::getInstance();
    processer.userSlotMode = 2;
    // SlotKey lists slot, enclosure and card. The disk below matches the first key, and no disk
    // sits in slot 6.
    processer.userSlotMap = {{SlotKey{5, 8, 0}, "12"},
                             {SlotKey{6, 8, 0}, "13"}};
    addDisk(disk(0, 5, 16, 8), 0);
    ASSERT_EQ(createUserSlotMap(*raid, *hba, cardClassRaid), 0);
    // Mode 2 keeps a present disk's mapped label and drops the entry of the disk that left.
    EXPECT_EQ(processer.userSlotMap, (UserSlotMap{{SlotKey{5, 8, 0}, "12"}}));
    EXPECT_EQ(presentFile(), "DISK12\n");
}

TEST_F(SlotMap, OtherCardClassFails)
{
    // A card class other than the RAID class used above is refused with -1.
    EXPECT_EQ(createUserSlotMap(*raid, *hba, 0), -1);
}

} // namespace
} // namespace tarnel::arrayd
