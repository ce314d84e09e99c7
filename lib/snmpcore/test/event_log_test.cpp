// The event-log family against event databases made with the base
// library's own tables (dbCreat), filled in one transaction per fixture.
#include "record_text.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/sel_db_function.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/sqlite_crash.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using snmptest::text;
using ::testing::HasSubstr;

// One tblsel row. readv and threshv stay null unless given, and a null pointer bound as text
// stores SQL NULL. tms is in milliseconds.
struct Event
{
    uint32_t id;
    int sev = 4;
    int webres = 0;
    int res = 0;
    std::string msg = "xyz.openbmc_project.Sensor.Event";
    std::string type = "Temperature";
    std::string name = "CPU0_Temp";
    std::string evt = "0x0101";
    const char* readv = nullptr;
    const char* threshv = nullptr;
    uint64_t tms = 1700000000000ULL;
};

// Each test gets a temporary root holding an event database made by dbCreat, with empty tables, at
// SEL_DB_PATH under that root.
class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The directory must exist before dbCreat makes the database in it.
        testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
        ASSERT_EQ(dbCreat(), 1);
    }

    std::string dbPath() const
    {
        return root.at(SEL_DB_PATH);
    }

    // Runs statements on the database as the logging service would.
    void exec(const std::string& sqlText)
    {
        // Each exec opens and closes its own connection, so nothing stays open into the call under
        // test.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sqlText.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Adds the events in one transaction, on `writer` when one is given.
    void add(const std::vector<Event>& events, sqlite3* writer = nullptr)
    {
        // A given writer is used as it is and left open for its owner. Otherwise the helper opens
        // its own connection and closes it at the end.
        sqlite3* db = writer;
        if (db == nullptr)
        {
            ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        }
        // BEGIN and COMMIT put the whole batch in one commit: 600 rows in one test, and in the WAL
        // test one commit that lands in the WAL file. Their results are not checked.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // Thirteen columns: id, tms, msg, res, sev, '', NULL, webres, type, name, readv, threshv
        // and evt. The 11 placeholders are bound by position below.
        ASSERT_EQ(
            sqlite3_prepare_v2(
                db, "insert into tblsel values(?,?,?,?,?,'',NULL,?,?,?,?,?,?)",
                -1, &stmt, nullptr),
            SQLITE_OK);
        for (const auto& e : events)
        {
            // SQLITE_STATIC is enough here: each string lives in `events` until its step has run.
            sqlite3_bind_int64(stmt, 1, e.id);
            sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(e.tms));
            sqlite3_bind_text(stmt, 3, e.msg.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(stmt, 4, e.res);
            sqlite3_bind_int(stmt, 5, e.sev);
            sqlite3_bind_int(stmt, 6, e.webres);
            sqlite3_bind_text(stmt, 7, e.type.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 8, e.name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 9, e.readv, -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 10, e.threshv, -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 11, e.evt.c_str(), -1, SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            // The reset lets the one prepared statement insert the next row.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (writer == nullptr)
        {
            sqlite3_close(db);
        }
    }

    void message(const std::string& evt, const std::string& eninfo)
    {
        // One catalogue row in tblselmsg: the event code, its English text, and "cn" for the other
        // text.
        ASSERT_EQ(dbInsertEvt("tblselmsg", evt.c_str(), eninfo.c_str(), "cn"),
                  1);
    }

    // getEventLogEntryInfo into a fresh array; the lines it printed.
    std::unique_ptr<EventLogEntry[]> entries(uint32_t logType, uint32_t& count,
                                             int& ok)
    {
        // Room for EVENT_LOG_MAX_NUM entries. The capture covers only the call, so `lines` holds
        // just its output.
        auto out = std::make_unique<EventLogEntry[]>(EVENT_LOG_MAX_NUM);
        testbench::StderrCapture capture;
        ok = getEventLogEntryInfo(logType, &count, out.get());
        lines = capture.text();
        return out;
    }

    // The ids of getEventLogEntryInfo's records, after checking it read.
    std::vector<uint32_t> readIds(uint32_t logType)
    {
        uint32_t count = 0;
        int ok = 0;
        auto read = entries(logType, count, ok);
        EXPECT_EQ(ok, 1) << lines;
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < count; ++i)
        {
            ids.push_back(read[i].id);
        }
        return ids;
    }

    std::string health()
    {
        // The buffer is SERVER_HEALTH_SIZE bytes; the returned std::string is a copy of the text.
        char text[SERVER_HEALTH_SIZE];
        testbench::StderrCapture capture;
        getServerHealthStatus(text);
        lines = capture.text();
        return text;
    }

    testbench::TempRoot root;
    std::string lines;
};

TEST_F(EventLogTest, AnEmptyLogIsNoListAndHealthy)
{
    ServerEventLogInfo info{77, nullptr};
    testbench::StderrCapture capture;
    // An empty log gives -2. info keeps the 77 and the null list it was given, health is "OK", and
    // no handle stays open.
    EXPECT_EQ(getServerEventLogInfo(EVENT_LOG_ALL, &info), -2);
    lines = capture.text();
    EXPECT_THAT(lines, HasSubstr("getServerEventLogInfo: logCnt is 0.\n"));
    EXPECT_EQ(info.count, 77u);
    EXPECT_EQ(info.entries, nullptr);
    EXPECT_EQ(health(), "OK");
    EXPECT_EQ(eventLogDbSql, nullptr);
}

// 600 events. Each tenth id (10, 20, ... 600) is solved, which leaves 540 unsolved.
TEST_F(EventLogTest, AtMost500EventsHighestIdFirst)
{
    std::vector<Event> events;
    for (uint32_t id = 1; id <= 600; ++id)
    {
        events.push_back({.id = id,
                          .webres = id % 10 == 0 ? 1 : 0,
                          .res = id % 10 == 0 ? 1 : 0});
    }
    add(events);
    ServerEventLogInfo info{};
    testbench::StderrCapture capture;
    ASSERT_EQ(getServerEventLogInfo(EVENT_LOG_UNSOLVED, &info), 0);
    lines = capture.text();
    ASSERT_NE(info.entries, nullptr);
    EXPECT_EQ(info.count, 500u);
    // 540 unsolved events: the 500 with the highest ids.
    EXPECT_EQ(info.entries[0].id, 599u);
    EXPECT_EQ(info.entries[1].id, 598u);
    EXPECT_EQ(info.entries[499].id, 45u);
    for (uint32_t i = 0; i < info.count; ++i)
    {
        ASSERT_EQ(text(info.entries[i].status), "unsolved");
    }
    // The list is freed with std::free, the way the reader hands it out.
    std::free(info.entries);
    EXPECT_THAT(lines, HasSubstr("getServerEventLogInfo: get event log ok, "
                                 "logCnt(500).\n"));
}

TEST_F(EventLogTest, StatusFiltersSelectTheirEvents)
{
    add({{.id = 1, .webres = 0},
         {.id = 2, .webres = 1, .res = 1},
         {.id = 3, .webres = 2},
         {.id = 4, .webres = 3},
         {.id = 5, .webres = 1, .res = 1}});
    struct Case
    {
        uint32_t logType;
        std::vector<uint32_t> ids;
    };
    // Type 0 lists all, 1 webres 0, 2 webres 1, 3 webres 2 and 4 webres 3, each highest id first.
    for (const Case& c : std::vector<Case>{
             {0, {5, 4, 3, 2, 1}}, {1, {1}}, {2, {5, 2}}, {3, {3}}, {4, {4}}})
    {
        uint32_t count = 99;
        int ok = 0;
        auto list = entries(c.logType, count, ok);
        ASSERT_EQ(ok, 1) << c.logType;
        ASSERT_EQ(count, c.ids.size()) << c.logType;
        for (std::size_t i = 0; i < c.ids.size(); ++i)
        {
            EXPECT_EQ(list[i].id, c.ids[i]) << c.logType;
        }
    }
    uint32_t count = 99;
    int ok = 1;
    // An unknown type fails and leaves the count at the 99 it was given.
    entries(5, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(count, 99u);
    EXPECT_THAT(
        lines,
        HasSubstr("getEventLogEntryInfo: get sql fail and type is 5.!\n"));
    // The type is printed as a signed number.
    entries(4294967295U, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_THAT(
        lines,
        HasSubstr("getEventLogEntryInfo: get sql fail and type is -1.!\n"));
    // getServerEventLogInfo reports the same unknown type as -2, with its own line.
    ServerEventLogInfo info{};
    testbench::StderrCapture capture;
    EXPECT_EQ(getServerEventLogInfo(5, &info), -2);
    EXPECT_THAT(
        capture.text(),
        HasSubstr("getServerEventLogInfo: get entry log from db fail.\n"));
}

TEST_F(EventLogTest, RecordFieldsSeverityStatusAndTime)
{
    // These rows give the severities sev 0 Emergency, 2 Critical, 3 Error, 5 Notice and 6
    // Informational, and 7 and -1 unknown. The statuses are webres 0 with res 0 unsolved, webres 1
    // with res 1 resolved, webres 2 expired, and webres 3 prompt. webres 1 without res, res
    // without webres, and webres 9 give unknown.
    add({{.id = 10, .sev = 2, .webres = 0, .res = 0, .tms = 1999},
         {.id = 11, .sev = 7, .webres = 1, .res = 0},
         {.id = 12, .sev = 0, .webres = 0, .res = 1},
         {.id = 13, .sev = 6, .webres = 2, .res = 1},
         {.id = 14, .sev = 5, .webres = 1, .res = 1},
         {.id = 15, .sev = 3, .webres = 3},
         {.id = 16, .sev = -1, .webres = 9}});
    uint32_t count = 0;
    int ok = 0;
    auto list = entries(EVENT_LOG_ALL, count, ok);
    ASSERT_EQ(count, 7u);
    struct Expect
    {
        uint32_t id;
        const char* severity;
        const char* status;
    };
    const std::vector<Expect> expected{
        {16, "unknown", "unknown"},   {15, "Error", "prompt"},
        {14, "Notice", "resolved"},   {13, "Informational", "expired"},
        {12, "Emergency", "unknown"}, {11, "unknown", "unknown"},
        {10, "Critical", "unsolved"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(text(list[i].severity), expected[i].severity) << list[i].id;
        EXPECT_EQ(text(list[i].status), expected[i].status) << list[i].id;
        EXPECT_EQ(text(list[i].name), "CPU0_Temp");
        EXPECT_EQ(text(list[i].type), "Temperature");
        // No tblselmsg row matches, so every description is "N/A".
        EXPECT_EQ(text(list[i].description), "N/A") << "no catalogue row";
    }
    // TMS 1999 ms: second 1 after the epoch, local time.
    std::time_t one = 1;
    std::tm local{};
    localtime_r(&one, &local);
    char expectedTime[64];
    std::strftime(expectedTime, sizeof(expectedTime), "%Y-%m-%d %H:%M:%S",
                  &local);
    EXPECT_EQ(text(list[6].dateTime), expectedTime);
}

TEST_F(EventLogTest, CatalogueTextsAreTemplatesNeverFormats)
{
    message("0x0201", "%s reading %s crossed %s");
    message("0x0202", "Fan %s failed at %s%%");
    message("0x0203", "%s went %n%d %x %s %s %s");
    message("0x0204", "%s=%s>%s");
    message("0x0205", std::string(600, 'L') + "%s");
    // In list order, highest id first, list[0] is id 6 and list[5] is id 1. Each row filled in has
    // a msg containing "Threshold"; "Fan.Event" does not.
    add({{.id = 1,
          .msg = "UpperCriticalThreshold",
          .name = "PSU0_Temp",
          .evt = "0x0201",
          .readv = "81.5",
          .threshv = "80"},
         {.id = 2, .msg = "Fan.Event", .evt = "0x0202"},
         {.id = 3,
          .msg = "LowerThresholdCrossed",
          .evt = "0x0203",
          .readv = "1"},
         {.id = 4,
          .msg = "Threshold",
          .name = std::string(40, 'N'),
          .evt = "0x0204",
          .readv = "9",
          .threshv = "8"},
         {.id = 5,
          .msg = "UpperThreshold",
          .evt = "0x0999",
          .readv = "1",
          .threshv = "2"},
         {.id = 6, .msg = "Threshold", .evt = "0x0205"}});
    uint32_t count = 0;
    int ok = 0;
    auto list = entries(EVENT_LOG_ALL, count, ok);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(text(list[5].description), "PSU0_Temp reading 81.5 crossed 80");
    // Not a threshold event: the catalogue text as it stands.
    EXPECT_EQ(text(list[4].description), "Fan %s failed at %s%%");
    // Conversions other than %s stay; a missing reading is empty.
    EXPECT_EQ(text(list[3].description), "CPU0_Temp went %n%d %x 1  %s");
    // The name field is full (32 bytes, no NUL): only its width is taken.
    EXPECT_EQ(std::string(list[2].name, 32), std::string(32, 'N'));
    // The 40-character name is cut to the field's 32 bytes, and the description uses those 32.
    EXPECT_EQ(text(list[2].description), std::string(32, 'N') + "=9>8");
    // A threshold event without a catalogue row.
    EXPECT_EQ(text(list[1].description), "N/A");
    // The filled-in text stays within its field, with its NUL.
    EXPECT_EQ(text(list[0].description), std::string(511, 'L'));
}

TEST_F(EventLogTest, HealthCountsUnsolvedCriticalAndWarning)
{
    // Critical counts the unsolved sev 2 and sev 0 events, and Warning the unsolved sev 4. The
    // resolved sev 1 event and the sev 6 event count in neither.
    add({{.id = 1, .sev = 2},
         {.id = 2, .sev = 0},
         {.id = 3, .sev = 4},
         {.id = 4, .sev = 1, .webres = 1, .res = 1},
         {.id = 5, .sev = 6}});
    EXPECT_EQ(health(), "Critical(2). Warning(1).");
    EXPECT_THAT(lines, HasSubstr("getServerHealthStatus: get Critical(2). "
                                 "Warning(1).\n"));

    exec("delete from tblsel");
    // Severities 5, 6 and 7 alone give zero for both counts.
    add({{.id = 1, .sev = 5}, {.id = 2, .sev = 6}, {.id = 3, .sev = 7}});
    EXPECT_EQ(health(), "Critical(0). Warning(0).");

    // The caller's query goes into the progress line on one line.
    uint32_t count = 0;
    testbench::StderrCapture capture;
    // The newline and the escape character in the query appear escaped in the single line. The
    // count 3 is the query's result.
    EXPECT_EQ(getEventLogCnt(&count, "select count(*) from tblsel\n"
                                     "-- forged\x1b[2J"),
              1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(capture.text(), "getEventLogCnt: sqlCnt=select count(*) from "
                              "tblsel\\n-- forged\\x1b[2J.\n");
}

TEST_F(EventLogTest, TwoSuggestionRowsGiveTwoRecords)
{
    // One row keyed by code plus name and one keyed by code alone. The query's join matches both
    // for an event with webres 0, so one event gives two records.
    exec("insert into tblselsug values('0x0101CPU0_Temp','by name','');"
         "insert into tblselsug values('0x0101','by code','');");
    add({{.id = 1, .sev = 2}});
    uint32_t count = 0;
    int ok = 0;
    entries(EVENT_LOG_UNSOLVED, count, ok);
    EXPECT_EQ(count, 2u);
    // The health count follows the joined records: one sev 2 event counts twice.
    EXPECT_EQ(health(), "Critical(2). Warning(0).");
}

TEST_F(EventLogTest, FailingDatabaseGivesTheFailureResults)
{
    // With the file gone the open fails. The count keeps its 5, health is "UNKNOWN", and no handle
    // stays open.
    std::remove(dbPath().c_str());
    uint32_t count = 5;
    int ok = 1;
    entries(EVENT_LOG_ALL, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(count, 5u);
    EXPECT_THAT(lines, HasSubstr("getEventLogEntryInfo: open log db fail!\n"));
    EXPECT_EQ(health(), "UNKNOWN");
    EXPECT_THAT(lines,
                HasSubstr("getServerHealthStatus: get unsolved cnt fail.\n"));
    EXPECT_EQ(eventLogDbSql, nullptr);

    // A database with other tables: the prepare fails, the handle closes.
    exec("create table other(x)");
    uint32_t n = 9;
    testbench::StderrCapture capture;
    EXPECT_EQ(getEventLogCnt(&n, "select count(*) from tblsel"), 0);
    EXPECT_THAT(capture.text(),
                HasSubstr("getEventLogCnt: sqlite prepare fail!\n"));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(eventLogDbSql, nullptr);
}

// What stands at errors.db in place of a file (a FIFO, which a read-only
// open waits on for good, a link to one, a directory, a link to the zero
// device) fails the open at once: the readers give their failure results
// after the open's line, and the thing stays as it is.
TEST_F(EventLogTest, ADatabaseThatIsNoFileFailsTheOpen)
{
    // 14 is SQLITE_CANTOPEN.
    const std::string openFailed =
        "openEventLogDb: sqlite tabsel open fail! result = 14.\n";
    for (const auto& row : testbench::notAFiles())
    {
        SCOPED_TRACE(row.what);
        testbench::placeNotAFile(dbPath(), row.thing);
        // Taken before the reads so the check below can see the thing was not replaced.
        const auto before = std::filesystem::symlink_status(dbPath()).type();

        ServerEventLogInfo info{};
        {
            testbench::StderrCapture capture;
            EXPECT_EQ(getServerEventLogInfo(EVENT_LOG_ALL, &info), -2);
            lines = capture.text();
        }
        EXPECT_THAT(lines,
                    HasSubstr(openFailed + "getEventLogEntryInfo: open log db "
                                           "fail!\n"));
        EXPECT_EQ(info.entries, nullptr);
        EXPECT_EQ(health(), "UNKNOWN");
        EXPECT_THAT(lines, HasSubstr(openFailed));
        EXPECT_EQ(eventLogDbSql, nullptr);
        EXPECT_EQ(std::filesystem::symlink_status(dbPath()).type(), before);
    }
}

// A writer that died inside its transaction left a hot journal: reads fail
// with their lines until the writer's side rolls it back, and neither the
// database nor the journal is touched.
TEST_F(EventLogTest, AHotJournalFailsTheReadAndStaysAsItWas)
{
    add({{.id = 1, .sev = 2}, {.id = 2, .sev = 4}});
    // The hot journal comes from an uncommitted insert of ids 101 to 300.
    const std::string journal = testbench::leaveHotJournal(
        dbPath(), "insert into tblsel select 100 + i, 0, "
                  "'xyz.openbmc_project.Uncommitted', 0, 2, '', NULL, 0, "
                  "printf('%.900c', 't'), 'n', NULL, NULL, 'e' from (with "
                  "recursive n(i) as (select 1 union all select i + 1 from n "
                  "where i < 200) select i from n)");
    const std::string before = testbench::readFile(dbPath());
    const std::string journalBefore = testbench::readFile(journal);
    ASSERT_FALSE(journalBefore.empty());

    uint32_t count = 7;
    int ok = 1;
    // A read-only connection cannot roll the journal back, so the prepare fails and the count
    // keeps its 7.
    entries(EVENT_LOG_ALL, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(count, 7u);
    EXPECT_THAT(lines,
                HasSubstr("getEventLogEntryInfo: sqlite prepare fail!\n"));
    EXPECT_EQ(health(), "UNKNOWN");
    EXPECT_THAT(lines,
                HasSubstr("getServerHealthStatus: get unsolved cnt fail.\n"));
    uint32_t deleted = 7;
    testbench::StderrCapture capture;
    EXPECT_EQ(getEventLogCnt(&deleted, "delete from tblsel"), 0);
    EXPECT_THAT(capture.text(),
                HasSubstr("getEventLogCnt: sqlite prepare fail!\n"));
    EXPECT_EQ(eventLogDbSql, nullptr);

    EXPECT_TRUE(testbench::readFile(dbPath()) == before);
    EXPECT_TRUE(testbench::readFile(journal) == journalBefore);

    // Once a writer has rolled the journal back, the committed events read.
    sqlite3* writer = nullptr;
    // This connection can write, and its first read rolls the journal back. After it only the
    // committed ids 2 and 1 are read.
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &writer), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(writer, "select count(*) from tblsel", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    EXPECT_EQ(readIds(EVENT_LOG_ALL), (std::vector<uint32_t>{2, 1}));
}

// Every write a caller's query asks for is refused by SQLite (the
// connection is read-only), and the file keeps every byte.
TEST_F(EventLogTest, CallersQueriesNeverWriteTheDatabase)
{
    add({{.id = 1}, {.id = 2}, {.id = 3}});
    const std::string before = testbench::readFile(dbPath());
    const std::string missing = root.at("/var/lib/phosphor-logging/other.db");
    const std::string notRun = "getEventLogCnt: sqlite get sel size fail!\n";
    // Each query gives 0 and a count of 0 with the line naming the failed step. The database file
    // stays byte for byte the same, and the ATTACH does not create the missing file.
    for (const std::string& sql : std::vector<std::string>{
             "delete from tblsel", "update tblsel set WEBRES = 1",
             "insert into tblsel select * from tblsel", "drop table tblsel",
             "create table t(x)", "PRAGMA journal_mode=WAL",
             "ATTACH '" + missing + "' AS other"})
    {
        uint32_t count = 9;
        testbench::StderrCapture capture;
        EXPECT_EQ(getEventLogCnt(&count, sql.c_str()), 0) << sql;
        EXPECT_EQ(count, 0u) << sql;
        EXPECT_THAT(capture.text(), HasSubstr(notRun)) << sql;
        EXPECT_TRUE(testbench::readFile(dbPath()) == before)
            << sql << " changed the file";
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    // Settings a caller may change on its own connection: none of them
    // lets a write through.
    ASSERT_EQ(openEventLogDb(), 1);
    // These settings run on the connection, yet the delete after them still fails with
    // SQLITE_READONLY.
    for (const char* option :
         {"PRAGMA query_only=OFF", "PRAGMA writable_schema=ON",
          "PRAGMA busy_timeout=3000"})
    {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(snmpSqlite3PrepareV2(option, &stmt), 1) << option;
        const int rc = sqlite3_step(stmt);
        EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE) << option << rc;
        sqlite3_finalize(stmt);
    }
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(snmpSqlite3PrepareV2("delete from tblsel", &stmt), 1);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_READONLY);
    sqlite3_finalize(stmt);
    closeEventLogDb();
    uint32_t count = 0;
    EXPECT_EQ(getEventLogCnt(&count, "select count(*) from tblsel"), 1);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(testbench::readFile(dbPath()) == before);
    // Closing leaves no WAL file behind, even after the journal_mode statement.
    EXPECT_FALSE(std::filesystem::exists(dbPath() + "-wal"));
}

// What a caller runs on the handle that only reads errors.db: the memory
// map, attaching another database, a copy into a new file.
TEST_F(EventLogTest, ReadingStatementsOfCallersRun)
{
    add({{.id = 1}, {.id = 2}, {.id = 3}});
    const std::string before = testbench::readFile(dbPath());
    const std::string other = root.at("/var/lib/phosphor-logging/other.db");
    const std::string copy = root.at("/var/lib/phosphor-logging/copy.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table t(x); insert into t values(5)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    uint32_t count = 0;
    EXPECT_EQ(getEventLogCnt(&count, "PRAGMA mmap_size=1048576"), 1);
    EXPECT_EQ(count, 1048576u);

    // The statements below run through snmpSqlite3PrepareV2 on the one open handle, which
    // closeEventLogDb releases afterwards.
    ASSERT_EQ(openEventLogDb(), 1);
    struct Case
    {
        std::string sql;
        int step; // SQLITE_ROW or SQLITE_DONE
    };
    for (const Case& c :
         std::vector<Case>{{"PRAGMA mmap_size=1048576", SQLITE_ROW},
                           {"PRAGMA cache_size=-4000", SQLITE_DONE},
                           {"ATTACH '" + other + "' AS other", SQLITE_DONE},
                           {"select x from other.t", SQLITE_ROW},
                           {"DETACH other", SQLITE_DONE},
                           {"VACUUM INTO '" + copy + "'", SQLITE_DONE}})
    {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(snmpSqlite3PrepareV2(c.sql.c_str(), &stmt), 1)
            << c.sql << ": " << sqlite3_errmsg(eventLogDbSql);
        EXPECT_EQ(sqlite3_step(stmt), c.step) << c.sql;
        sqlite3_finalize(stmt);
    }
    closeEventLogDb();

    sqlite3* db = nullptr;
    // VACUUM INTO wrote a full copy holding all three events, while errors.db stayed unchanged.
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from tblsel", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_TRUE(testbench::readFile(dbPath()) == before);
}

// A logging service in WAL mode keeps its latest commits in the WAL file
// until it checkpoints: the reader reads them and leaves the database, its
// WAL file and its shared-memory file as they were, also as the last
// connection to close.
TEST_F(EventLogTest, AWalFileIsReadAndLeftAsTheWriterLeftIt)
{
    add({{.id = 1}});
    sqlite3* writer = nullptr;
    // The first event was committed before the switch. The writer then switches to WAL, and with
    // NO_CKPT_ON_CLOSE its close leaves the next two commits in the WAL file.
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
        SQLITE_OK);
    add({{.id = 2, .sev = 2}, {.id = 3}}, writer);
    sqlite3_close(writer);
    const std::string wal = dbPath() + "-wal";
    const std::string before = testbench::readFile(dbPath());
    const std::string walBefore = testbench::readFile(wal);
    ASSERT_FALSE(walBefore.empty());

    EXPECT_EQ(readIds(EVENT_LOG_ALL), (std::vector<uint32_t>{3, 2, 1}));
    // Ids 3 and 1 have severity 4 and id 2 has severity 2, so Critical is 1 and Warning is 2.
    EXPECT_EQ(health(), "Critical(1). Warning(2).");
    // A checkpoint would copy the WAL file into errors.db: a read-only
    // connection cannot make one.
    uint32_t busy = 7;
    {
        testbench::StderrCapture capture;
        // Its result is not checked; only the files afterwards are.
        getEventLogCnt(&busy, "PRAGMA wal_checkpoint(TRUNCATE)");
    }

    EXPECT_TRUE(testbench::readFile(dbPath()) == before);
    EXPECT_TRUE(testbench::readFile(wal) == walBefore);
    EXPECT_TRUE(std::filesystem::exists(dbPath() + "-shm"));
    EXPECT_EQ(eventLogDbSql, nullptr);
}

TEST_F(EventLogTest, ALockHeldElsewhereFailsTheReadAfterItsRetries)
{
    add({{.id = 1}});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
    // The exclusive lock is held until the ROLLBACK below, so the read fails and the count keeps
    // its 3.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    uint32_t count = 3;
    int ok = 1;
    entries(EVENT_LOG_ALL, count, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(count, 3u);
    EXPECT_THAT(lines,
                HasSubstr("getEventLogEntryInfo: sqlite prepare fail!\n"));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(eventLogDbSql, nullptr);
}

TEST_F(EventLogTest, TheOpenerRefusesASecondRead)
{
    ASSERT_EQ(openEventLogDb(), 1);
    sqlite3* held = eventLogDbSql;
    testbench::StderrCapture capture;
    // While the handle is held a second open is refused with this line, and health, which needs
    // its own open, gives "UNKNOWN".
    EXPECT_EQ(openEventLogDb(), 0);
    std::string out = capture.text();
    EXPECT_THAT(
        out,
        HasSubstr("openEventLogDb: sqlite sql is not null! maybe lock.\n"));
    EXPECT_EQ(health(), "UNKNOWN");
    EXPECT_EQ(eventLogDbSql, held) << "left to its owner";
    closeEventLogDb();
    EXPECT_EQ(eventLogDbSql, nullptr);
}

TEST(EventLogText, QueryTextsAndConverters)
{
    char sql[EVENT_LOG_SQL_SIZE];
    ASSERT_EQ(getSqlStrFromLogType(0, sql), 1);
    EXPECT_STREQ(
        sql, "select a.ID,a.TMS,a.MSG,a.RES,a.SEV,a.WEBRES,a.TYPE,a.NAME,"
             "a.READV,a.THRESHV,b.ENINFO,b.CNINFO,c.ENSUG,c.CNSUG from "
             "tblsel a left outer join tblselmsg b on (a.EVT=b.EVT) left "
             "outer join tblselsug c on (a.EVT||a.NAME=c.EVT or a.EVT=c.EVT "
             "and a.WEBRES=0) order by ID DESC limit 500 offset 0;");
    ASSERT_EQ(getSqlStrFromLogType(3, sql), 1);
    EXPECT_THAT(std::string(sql),
                HasSubstr("a.WEBRES=0) where (WEBRES=2) order by ID "
                          "DESC limit 500 offset 0;"));
    // The type 3 query fills the buffer exactly, leaving one byte for the NUL.
    EXPECT_EQ(std::string(sql).size(), EVENT_LOG_SQL_SIZE - 1u) << "fits";
    EXPECT_EQ(getSqlStrFromLogType(5, sql), 0);

    char status[32];
    getEventLogStatus(1, 2, status);
    EXPECT_STREQ(status, "expired");
    getEventLogStatus(1, 0, status);
    EXPECT_STREQ(status, "unknown");

    EventLogEntry entry;
    // 0x7f in every byte, so each field checked below must have been written by
    // setDefaultEventLogProperty.
    std::memset(&entry, 0x7f, sizeof(entry));
    setDefaultEventLogProperty(&entry);
    EXPECT_EQ(entry.id, 65535u);
    EXPECT_EQ(text(entry.name), "N/A");
    EXPECT_EQ(text(entry.description), "N/A");
    EXPECT_EQ(text(entry.status), "N/A");
}

} // namespace
