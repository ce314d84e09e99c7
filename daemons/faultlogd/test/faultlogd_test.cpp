// faultlogd as a process on a private bus, with its database under a
// temporary root.
#include "idl_client.hpp"
#include "testbench/child.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace
{

using idltest::IdlClient;
using idltest::query;
using ::testing::HasSubstr;
using ::testing::Not;
using Rows = std::vector<std::string>;

constexpr uint32_t degraded = 33 + (11 << 8); // 2849
constexpr uint32_t deassertBit = 0x80000000u;

class Faultlogd : public testbench::BusTest
{
protected:
    void writeCatalogue(const std::string& json)
    {
        testbench::writeFile(
            root.at("/var/lib/phosphor-logging/idl_msg_config.json"), json);
    }

    // Fails with the start's reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        start(std::chrono::seconds timeout = std::chrono::seconds(10))
    {
        return daemon_.start({}, timeout);
    }

    // Waits for the old daemon to release its name before the new one
    // starts.
    [[nodiscard]] ::testing::AssertionResult restart()
    {
        return daemon_.restart();
    }

    std::string output()
    {
        return daemon_.output();
    }

    std::string dbFile() const
    {
        return root.at("/var/lib/phosphor-logging/idls.db");
    }

    // "ID|WEBRES" per record.
    Rows states()
    {
        return query(dbFile(), "select ID, WEBRES from tblidl order by ID");
    }

    testbench::Daemon daemon_{testbench::built("daemons/faultlogd/faultlogd"),
                              "xyz.openbmc_project.Idl"};
};

TEST_F(Faultlogd, RepeatAndDeassertRules)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    const std::string slot = "Slot / Connector";

    EXPECT_EQ(idl.commit(degraded, slot, "Raid1_Array_0", "Warning", false),
              1u);
    // A repeat is refused even with other parameters.
    EXPECT_EQ(idl.commit(degraded, slot, "Raid1_Array_0", "Warning", false,
                         {"other"}),
              1u);
    EXPECT_EQ(idl.commit(degraded | deassertBit, slot, "Raid1_Array_0",
                         "Warning", true),
              2u);
    // No assert open any more.
    EXPECT_EQ(idl.commit(degraded | deassertBit, slot, "Raid1_Array_0",
                         "Warning", true),
              1u);
    // Another sensor's assert is not this one's.
    EXPECT_EQ(idl.commit(degraded, slot, "Raid1_Array_1", "Warning", false),
              3u);

    EXPECT_EQ(query(dbFile(),
                    "select ID, EVT, TYPE, NAME, SEV, WEBRES, length(DATA) "
                    "from tblidl order by ID"),
              (Rows{"1|2849|Slot / Connector|Raid1_Array_0|Warning|2|1200",
                    "2|2147486497|Slot / Connector|Raid1_Array_0|Warning|1|"
                    "1200",
                    "3|2849|Slot / Connector|Raid1_Array_1|Warning|0|1200"}));
    EXPECT_EQ(idl.asserted(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_THAT(output(),
                HasSubstr("Manager::commit,error : repeated alarm "
                          "reporting, type = Slot / Connector, name = "
                          "Raid1_Array_0.\n"));
    EXPECT_THAT(output(),
                HasSubstr("Manager::commit,error : no assert but report "
                          "deassert, type = Slot / Connector, name = "
                          "Raid1_Array_0.\n"));
}

TEST_F(Faultlogd, CallersTextsArePrintedEscapedOnOneLine)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    idl.commit(degraded, "t\n", "A\x1b[2J", "Warning", false);
    idl.commit(degraded, "t\n", "A\x1b[2J", "Warning", false);
    idl.deleteSql("ID=9\r\n-- x");
    EXPECT_THAT(output(), HasSubstr("repeated alarm reporting, type = t\\n, "
                                    "name = A\\x1b[2J.\n"));
    EXPECT_THAT(output(),
                HasSubstr("Manager::erasesql idl condition=ID=9\\r\\n-- x.\n"));
    // Nor do the base library's statement lines carry the escape as it is.
    EXPECT_THAT(output(), Not(HasSubstr("\x1b")));
}

TEST_F(Faultlogd, InformationalRecordsNeverOpen)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.commit(0x0102, "power", "PSU0", "Info", false), 1u);
    EXPECT_EQ(idl.commit(0x0102, "power", "PSU0", "Info", false), 2u);
    EXPECT_EQ(idl.commit(0x0102 | deassertBit, "power", "PSU0", "Info", true),
              1u);
    EXPECT_EQ(states(), (Rows{"1|3", "2|3"}));
    EXPECT_EQ(idl.asserted(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(Faultlogd, CapDropsTheOldestClosedRecord)
{
    writeCatalogue(R"({"idlcap": 5, "logtype": "idl", "idl": []})");
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.idlCap(), 5u);
    // The published cap can be written; the cap Commit applies stays.
    idl.setIdlCap(1);
    EXPECT_EQ(idl.idlCap(), 1u);
    idl.commit(0x100, "t", "A", "Warning", false);              // 1 open
    idl.commit(0x100, "t", "B", "Warning", false);              // 2 closed
    idl.commit(0x100 | deassertBit, "t", "B", "Warning", true); // 3
    idl.commit(0x100, "t", "C", "Warning", false);              // 4 open
    idl.commit(0x100, "t", "D", "Warning", false);              // 5 open
    EXPECT_EQ(idl.commit(0x100, "t", "E", "Warning", false), 6u);
    EXPECT_EQ(states(), (Rows{"1|0", "3|1", "4|0", "5|0", "6|0"}));
    EXPECT_EQ(idl.commit(0x100, "t", "F", "Warning", false), 7u);
    EXPECT_EQ(states(), (Rows{"1|0", "4|0", "5|0", "6|0", "7|0"}));
    // Only open asserts left: nothing goes, the table grows past the cap.
    EXPECT_EQ(idl.commit(0x100, "t", "G", "Warning", false), 8u);
    EXPECT_EQ(states().size(), 6u);
}

TEST_F(Faultlogd, CapFollowsWritesOfOthers)
{
    // Commit keeps the number of records between calls; a write by anyone
    // else makes it count the table again instead of dropping a record the
    // cap does not call for.
    writeCatalogue(R"({"idlcap": 3, "logtype": "idl", "idl": []})");
    ASSERT_TRUE(start());
    IdlClient idl;
    for (const char* name : {"A", "B", "C"})
    {
        idl.commit(0x100, "t", name, "Info", false);
    }
    ASSERT_TRUE(idltest::write(dbFile(), "delete from tblidl where ID=2"));
    EXPECT_EQ(idl.commit(0x100, "t", "D", "Info", false), 4u);
    EXPECT_EQ(states(), (Rows{"1|3", "3|3", "4|3"}));
    // At the cap again: each Commit drops the oldest.
    EXPECT_EQ(idl.commit(0x100, "t", "E", "Info", false), 5u);
    EXPECT_EQ(states(), (Rows{"3|3", "4|3", "5|3"}));

    ASSERT_TRUE(idltest::write(
        dbFile(), "insert into tblidl select 90, TMS, EVT, TYPE, 'X', SEV, "
                  "WEBRES, DATA from tblidl where ID=5"));
    EXPECT_EQ(idl.commit(0x100, "t", "F", "Info", false), 6u);
    EXPECT_EQ(states(), (Rows{"4|3", "5|3", "6|3", "90|3"}));

    // DeleteAll empties the table: nothing is dropped until the cap.
    idl.deleteAll();
    for (const char* name : {"G", "H", "I"})
    {
        idl.commit(0x100, "t", name, "Info", false);
    }
    EXPECT_EQ(states(), (Rows{"7|3", "8|3", "9|3"}));
    idl.commit(0x100, "t", "J", "Info", false);
    EXPECT_EQ(states(), (Rows{"8|3", "9|3", "10|3"}));
}

TEST_F(Faultlogd, CapAboveSixteenBitsTrims)
{
    // More records than a 16-bit count can hold (70,000 reads as 4,464).
    writeCatalogue(R"({"idlcap": 70000, "logtype": "idl", "idl": []})");
    ASSERT_TRUE(start());
    ASSERT_TRUE(idltest::write(
        dbFile(), "with recursive n(i) as (select 1 union all select i + 1 "
                  "from n where i < 70000) insert into tblidl select i, 0, "
                  "256, 't', 'n' || i, 'Info', 3, NULL from n"));
    ASSERT_TRUE(restart());
    IdlClient idl;
    EXPECT_EQ(idl.commit(0x100, "t", "new", "Info", false), 70001u);
    EXPECT_EQ(query(dbFile(), "select count(*), min(ID) from tblidl"),
              Rows{"70000|2"});
}

TEST_F(Faultlogd, ParametersAndTextsAreStoredAsGiven)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    const std::string type = "it's a \"type\"";
    const std::string name = "x') or ('1'='1";
    const std::string level = "Warn'ing %s %n";
    std::vector<std::string> params = {"p'1", "p2", "p3",     "p4",
                                       "p5",  "p6", "seventh"};
    EXPECT_EQ(idl.commit(0x200, type, name, level, false, params), 1u);
    EXPECT_EQ(idl.commit(0x200, "other", "other", "Warning", false), 2u);
    EXPECT_EQ(idl.commit(0x200, type, name, level, false), 1u);

    EXPECT_EQ(query(dbFile(), "select TYPE, NAME, SEV from tblidl where ID=1"),
              Rows{type + "|" + name + "|" + level});
    Rows slots;
    for (int n = 0; n < 7; ++n)
    {
        auto row =
            query(dbFile(), "select cast(substr(DATA, " +
                                std::to_string(n * 200 + 1) +
                                ", 200) as text) from tblidl where ID=1");
        slots.push_back(row.empty() ? "" : row[0].c_str());
    }
    EXPECT_EQ(slots, (Rows{"p'1", "p2", "p3", "p4", "p5", "p6", ""}));

    // The crafted name closes only its own assert.
    EXPECT_EQ(idl.commit(0x200 | deassertBit, type, name, level, true), 3u);
    EXPECT_EQ(states(), (Rows{"1|2", "2|0", "3|1"}));

    // Over-long texts are cut to their 199-byte fields, and still match.
    std::string longName(300, 'n');
    EXPECT_EQ(idl.commit(0x300, "t", longName, "Warning", false,
                         {std::string(500, 'p')}),
              4u);
    EXPECT_EQ(idl.commit(0x300, "t", longName, "Warning", false), 1u);
    EXPECT_EQ(query(dbFile(), "select length(NAME) from tblidl where ID=4"),
              Rows{"199"});
}

TEST_F(Faultlogd, RebootClosesOpenAssertsOnce)
{
    ASSERT_TRUE(start());
    {
        IdlClient idl;
        idl.commit(0x100, "t", "A", "Warning", false);
        idl.commit(0x100, "t", "B", "Warning", false);
    }
    // A restart within the boot keeps them open.
    ASSERT_TRUE(restart());
    EXPECT_THAT(output(),
                HasSubstr("Manager::restore :idl process restart,idl no "
                          "need init.\n"));
    EXPECT_EQ(states(), (Rows{"1|0", "2|0"}));

    // A reboot clears /run.
    daemon_.stop();
    std::filesystem::remove_all(root.at("/run/loginit"));
    ASSERT_TRUE(start());
    EXPECT_EQ(states(), (Rows{"1|2", "2|2"}));
    EXPECT_TRUE(std::filesystem::exists(root.at("/run/loginit/idlerrorsinit")));

    IdlClient idl;
    EXPECT_EQ(idl.commit(0x100 | deassertBit, "t", "A", "Warning", true), 1u);
    EXPECT_EQ(idl.commit(0x100, "t", "A", "Warning", false), 3u);
}

// Whatever stands at the marker's name counts as the marker: a link there
// is never followed, so its target elsewhere is never created or written.
TEST_F(Faultlogd, MarkerIsNeverWrittenThroughALink)
{
    ASSERT_TRUE(start());
    {
        IdlClient idl;
        idl.commit(0x100, "t", "A", "Warning", false);
    }
    daemon_.stop();
    const std::string marker = root.at("/run/loginit/idlerrorsinit");
    const std::string elsewhere = root.at("/var/lib/planted");
    std::filesystem::remove(marker);
    std::filesystem::create_symlink(elsewhere, marker);
    ASSERT_TRUE(start());
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_TRUE(std::filesystem::is_symlink(marker));
    EXPECT_THAT(output(),
                HasSubstr("Manager::restore :idl process restart,idl no "
                          "need init.\n"));
    EXPECT_EQ(states(), (Rows{"1|0"}));
}

TEST_F(Faultlogd, IdentifiersContinueAfterTheNewestRecord)
{
    ASSERT_TRUE(start());
    {
        IdlClient idl;
        for (int i = 0; i < 3; ++i)
        {
            idl.commit(0x100 + i, "t", "A", "Info", false);
        }
    }
    daemon_.stop();
    // Trimmed and deleted records do not matter, only the newest ID.
    query(dbFile(), "select 1"); // file exists
    {
        sqlite3* db = nullptr;
        sqlite3_open(dbFile().c_str(), &db);
        sqlite3_exec(db,
                     "update tblidl set ID=41 where ID=3; delete from "
                     "tblidl where ID=1",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.commit(0x100, "t", "B", "Warning", false), 42u);
}

TEST_F(Faultlogd, CatalogueIsPairedAndPublished)
{
    writeCatalogue(R"({
        "idlcap": 300, "logtype": "all",
        "idl": [
            {"type": 1, "offset": 2, "eninfo": "first %s", "cninfo": "c1",
             "ensug": "s1", "cnsug": "cs1"},
            {"type": 1, "offset": 2, "eninfo": "second %s", "cninfo": "c2"},
            {"type": 3, "offset": 4, "eventdata2": 5, "eventdata3": 6,
             "eninfo": "third 100%% %d %n '%s'", "cninfo": "c3"}
        ]})");
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.idlCap(), 300u);
    EXPECT_EQ(idl.logType(), "all");
    EXPECT_EQ(query(dbFile(), "select printf('%x', EVT), ENINFO, CNINFO, "
                              "ENSUG, CNSUG from tblidlmsg order by EVT"),
              (Rows{"201|first %s|c1|s1|cs1",
                    "6050403|third 100%% %d %n "
                    "'%s'|c3||",
                    "80000201|second %s|c2||",
                    "86050403|third 100%% %d %n '%s'|c3||"}));
    EXPECT_THAT(output(),
                HasSubstr("Manager::idlMsgInit:idl evt msg insert done.\n"));

    // A restart rebuilds the catalogue from the file.
    writeCatalogue(R"({"idlcap": 10, "logtype": "sel",
        "idl": [{"type": 9, "offset": 9}]})");
    ASSERT_TRUE(restart());
    EXPECT_EQ(idl.logType(), "sel");
    EXPECT_EQ(query(dbFile(), "select printf('%x', EVT), ENINFO, ENSUG from "
                              "tblidlmsg order by EVT"),
              (Rows{"909||", "80000909||"}));
}

TEST_F(Faultlogd, ThirdEntryOfOneCodeIsRefusedByTheTable)
{
    writeCatalogue(R"({"idlcap": 4, "logtype": "idl", "idl": [
        {"type": 1, "offset": 2, "eninfo": "a", "cninfo": "a"},
        {"type": 1, "offset": 2, "eninfo": "b", "cninfo": "b"},
        {"type": 1, "offset": 2, "eninfo": "c", "cninfo": "c"},
        {"type": 3, "offset": 4, "eninfo": "d", "cninfo": "d"}]})");
    // Two inserts spend their whole retry budget.
    ASSERT_TRUE(start(std::chrono::seconds(30)));
    EXPECT_EQ(query(dbFile(), "select printf('%x', EVT), ENINFO from "
                              "tblidlmsg order by EVT"),
              (Rows{"201|a", "403|d", "80000201|b", "80000403|d"}));
    EXPECT_THAT(output(), HasSubstr("dbInsertMsg : sqlite write error"));
    EXPECT_THAT(output(),
                HasSubstr("Manager::idlMsgInit:idl evt msg insert done.\n"));
}

TEST_F(Faultlogd, BadCataloguesKeepWhatCameBefore)
{
    struct Case
    {
        const char* json;
        const char* message;
        uint32_t cap;
        const char* logType;
        Rows codes;
    };
    const std::string deep = testbench::deeplyNestedJson(
        R"({"idlcap": 7, "logtype": "sel", "other": )", "}");
    const Case cases[] = {
        {"not json",
         "Manager::idlMsgInit:parse idl_msg_config.json failed.",
         2000,
         "idl",
         {}},
        {deep.c_str(),
         "failed: nested deeper than 64 levels.\nManager::idlMsgInit:parse "
         "idl_msg_config.json failed.",
         2000,
         "idl",
         {}},
        {R"({"idlcap": 7, "logtype": "sel",
             "idl": [{"type": 1, "offset": 1}, {"type": 2}]})",
         "Manager::idlMsgInit:Failed to parse config file.",
         7,
         "sel",
         {"257"}},
        {R"({"idlcap": 7, "logtype": 5})",
         "Manager::idlMsgInit:Failed to parse config file.",
         7,
         "idl",
         {}},
        {R"({"idlcap": 8, "logtype": "all",
             "idl": [{"type": 1, "offset": 1, "eninfo": "x"}]})",
         "Manager::idlMsgInit:Failed to parse config file.",
         8,
         "all",
         {}},
        {R"({"idlcap": 9, "logtype": "all"})",
         "Manager::idlMsgInit:idl evt msg insert done.",
         9,
         "all",
         {}},
        // Any JSON number is a number: codes keep their low 8 bits.
        {R"({"idlcap": 6.0, "logtype": "sel",
             "idl": [{"type": 300, "offset": -1, "eventdata2": 2.7}]})",
         "Manager::idlMsgInit:idl evt msg insert done.",
         6,
         "sel",
         {"196396", "2147680044"}},
        {R"({"idlcap": 7, "logtype": "idl",
             "idl": [{"type": 1, "offset": 1e300}]})",
         "Manager::idlMsgInit:Failed to parse config file.",
         7,
         "idl",
         {}},
        // A log type no reporter sends anywhere is published as given.
        {R"({"idlcap": 9, "logtype": "syslog"})",
         "Manager::idlMsgInit:unknown logtype syslog, reports of this type "
         "reach no log.\nManager::idlMsgInit:idl evt msg insert done.",
         9,
         "syslog",
         {}},
        {R"({"idlcap": 9, "logtype": ""})",
         "Manager::idlMsgInit:unknown logtype , reports of this type reach "
         "no log.",
         9,
         "",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        writeCatalogue(c.json);
        daemon_.stop();
        ASSERT_TRUE(start());
        IdlClient idl;
        EXPECT_EQ(idl.idlCap(), c.cap);
        EXPECT_EQ(idl.logType(), c.logType);
        EXPECT_EQ(query(dbFile(), "select EVT from tblidlmsg order by EVT"),
                  c.codes);
        EXPECT_THAT(output(), HasSubstr(c.message));
    }

    // No catalogue at all: the defaults.
    std::filesystem::remove(
        root.at("/var/lib/phosphor-logging/idl_msg_config.json"));
    ASSERT_TRUE(restart());
    IdlClient idl;
    EXPECT_EQ(idl.idlCap(), 2000u);
    EXPECT_EQ(idl.logType(), "idl");
    EXPECT_THAT(output(),
                HasSubstr("Manager::idlMsgInit:open idl_msg_config.json "
                          "failed.\n"));
}

// What stands at the catalogue's path in place of a file is refused with
// its reason and the defaults stay: the start never waits on a FIFO, never
// reads the zero device without end. A regular file is read whole, however
// large.
TEST_F(Faultlogd, CatalogueThatIsNoFileIsRefused)
{
    const std::string path =
        root.at("/var/lib/phosphor-logging/idl_msg_config.json");
    testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
    for (const auto& row : testbench::refusedFiles(std::size_t{4} << 20))
    {
        if (!row.thing)
        {
            continue; // a regular file: below
        }
        SCOPED_TRACE(row.name);
        testbench::placeRefusedFile(path, row);
        daemon_.stop();
        ASSERT_TRUE(start());
        IdlClient idl;
        EXPECT_EQ(idl.idlCap(), 2000u);
        EXPECT_EQ(idl.logType(), "idl");
        EXPECT_THAT(output(), HasSubstr("Manager::idlMsgInit:read " + path +
                                        " failed: " + row.reason +
                                        ".\nManager::idlMsgInit:open "
                                        "idl_msg_config.json failed.\n"));
    }

    std::filesystem::remove(path);
    writeCatalogue(R"({"idlcap": 7, "logtype": "sel",
        "idl": [{"type": 1, "offset": 2}]})" +
                   std::string(std::size_t{5} << 20, ' '));
    daemon_.stop();
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.idlCap(), 7u);
    EXPECT_EQ(idl.logType(), "sel");
    EXPECT_EQ(query(dbFile(), "select EVT from tblidlmsg order by EVT"),
              (Rows{"513", "2147484161"}));
}

TEST_F(Faultlogd, DeleteMethodsAndProperties)
{
    writeCatalogue(R"({"idlcap": 5, "logtype": "idl",
        "idl": [{"type": 1, "offset": 1}]})");
    ASSERT_TRUE(start());
    IdlClient idl;
    idl.commit(0x100, "t", "A", "Warning", false);
    idl.commit(0x100, "t", "B", "Warning", false);

    idl.deleteSql("ID=1");
    EXPECT_EQ(states().size(), 2u);
    EXPECT_THAT(output(), HasSubstr("Manager::erasesql idl condition=ID=1.\n"));

    idl.deleteAll();
    EXPECT_THAT(states(), ::testing::IsEmpty());
    EXPECT_EQ(query(dbFile(), "select count(*) from tblidlmsg"), Rows{"2"});
    // Identifiers go on after a delete within the run.
    EXPECT_EQ(idl.commit(0x100, "t", "A", "Warning", false), 3u);

    idl.setLogType("sel");
    EXPECT_EQ(idl.logType(), "sel");
    // Any text is taken; reporters send such a type nowhere.
    idl.setLogType("everything");
    EXPECT_EQ(idl.logType(), "everything");
    idl.setLogType("");
    EXPECT_EQ(idl.logType(), "");
}

// A call as a user who is neither root nor the daemon's own, on a bus
// whose policy admits everyone.
struct PrivilegedCall
{
    const char* name;
    std::function<void(IdlClient&)> call;
};

TEST_F(Faultlogd, ChangingTheLogNeedsAPrivilegedCaller)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    ASSERT_EQ(idl.commit(0x100, "t", "A", "Warning", false), 1u);
    // The bus's socket lies in a directory only root may enter.
    const std::filesystem::path socket =
        bus.address().substr(std::string("unix:path=").size());
    std::filesystem::permissions(socket.parent_path(),
                                 std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);

    const std::vector<PrivilegedCall> calls = {
        {"DeleteAll", [](IdlClient& c) { c.deleteAll(); }},
        {"DeleteSql", [](IdlClient& c) { c.deleteSql("ID=1"); }},
        {"Commit",
         [](IdlClient& c) { c.commit(0x100, "t", "B", "Warning", false); }},
        {"IdlCap", [](IdlClient& c) { c.setIdlCap(1); }},
        {"LogType", [](IdlClient& c) { c.setLogType("sel"); }},
    };
    testbench::runAsOtherUser([&] {
        IdlClient other;
        for (const auto& c : calls)
        {
            SCOPED_TRACE(c.name);
            try
            {
                c.call(other);
                ADD_FAILURE() << "answered";
            }
            catch (const idltest::BusError& e)
            {
                EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.AccessDenied");
            }
        }
        // Reading stays open to everyone.
        EXPECT_EQ(other.logType(), "idl");
        EXPECT_EQ(other.idlCap(), 2000u);
    });
    EXPECT_EQ(states(), Rows{"1|0"});
    EXPECT_EQ(idl.logType(), "idl");
    EXPECT_THAT(output(), Not(HasSubstr("erasesql")));

    // Root's calls go through.
    EXPECT_EQ(idl.commit(0x100, "t", "B", "Warning", false), 2u);
    idl.deleteAll();
    EXPECT_THAT(states(), ::testing::IsEmpty());
}

// What stands at the database's path in place of a file (a FIFO, which
// SQLite would wait on for good, a link to one, a directory, a device) fails
// every open as a database that cannot be opened: the start spends its retries
// and takes the name, Commit stores nothing, and the thing stays as it is.
TEST_F(Faultlogd, ADatabaseThatIsNoFileFailsItsOpens)
{
    testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
    for (const auto& row : testbench::notAFiles())
    {
        SCOPED_TRACE(row.what);
        daemon_.stop();
        testbench::placeNotAFile(dbFile(), row.thing);
        struct stat before
        {};
        ASSERT_EQ(lstat(dbFile().c_str(), &before), 0);

        // Three calls spend their whole retry budget (about 2 s each).
        ASSERT_TRUE(start(std::chrono::seconds(60)));
        IdlClient idl;
        EXPECT_EQ(idl.commit(0x100, "t", "A", "Warning", false), 0u);
        EXPECT_THAT(output(),
                    HasSubstr("dbOpen : sqlite tabidl open fail! result = "
                              "14.\n"));
        EXPECT_THAT(output(), HasSubstr("Manager::commit next id unknown!\n"));
        struct stat after
        {};
        ASSERT_EQ(lstat(dbFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(Faultlogd, LockedDatabaseAtStartIsNeitherGuessedNorMarked)
{
    ASSERT_TRUE(start());
    {
        IdlClient idl;
        idl.commit(0x100, "t", "A", "Warning", false);
    }
    daemon_.stop();
    std::filesystem::remove_all(root.at("/run/loginit"));

    // Another process holds the database through the whole start-up.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Three calls spend their whole retry budget (about 2 s each).
    ASSERT_TRUE(start(std::chrono::seconds(60)));
    sqlite3_exec(holder, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    EXPECT_THAT(output(),
                HasSubstr("Manager::restore :idl dbUpdate init fail.\n"));
    EXPECT_FALSE(
        std::filesystem::exists(root.at("/run/loginit/idlerrorsinit")));
    // The identifier is read once the database is free: no collision.
    IdlClient idl;
    EXPECT_EQ(idl.commit(0x100, "t", "B", "Warning", false), 2u);

    // The next start closes the asserts it could not close before.
    ASSERT_TRUE(restart());
    EXPECT_EQ(states(), (Rows{"1|2", "2|2"}));
}

TEST_F(Faultlogd, SecondInstanceEndsOnTheTakenName)
{
    ASSERT_TRUE(start());
    IdlClient idl;
    EXPECT_EQ(idl.commit(0x100, "t", "A", "Warning", false), 1u);

    testbench::Daemon second(testbench::built("daemons/faultlogd/faultlogd"),
                             "xyz.openbmc_project.Idl");
    second.launch();
    std::optional<int> status = second.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << second.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << second.output();
    EXPECT_THAT(second.output(), HasSubstr("faultlogd : request "
                                           "xyz.openbmc_project.Idl: "));
    // The first one serves on.
    EXPECT_EQ(idl.commit(0x100, "t", "B", "Warning", false), 2u);
}

} // namespace
