/*
 * Tests the SEL database functions against a database file inside a temporary root. Each test goes
 * through the library's own calls (dbOpen, dbInsert, dbSequenceGet, dbGetOneSelById, dbDelete,
 * dbRestore and the rest) and checks their 0/1 results and the shared `sql` handle. It also checks
 * what those calls leave behind, reading it through a separate SQLite connection (RawDb) or the
 * file system. The fixture resets `startOne` so that each test's first open creates the tables in
 * its fresh root. Its destructor calls dbClose, so a connection or iteration left open never
 * carries over into the next test. SelWebTest adds a fixed set of events and catalogue rows for
 * the web-record lookups.
 */
#include "tarnel/sel_db_function.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/file_modes.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

// A raw connection of the test itself, to build fixtures and look at rows.
class RawDb
{
public:
    explicit RawDb(const std::string& path)
    {
        // A failed open is recorded as a test failure but does not stop the test; the later calls
        // on this connection then report their own failures.
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~RawDb()
    {
        sqlite3_close(db_);
    }
    void exec(const std::string& statement)
    {
        // SQLite allocates the error text only on failure; sqlite3_free of a null pointer does
        // nothing, so the free below is right either way.
        char* error = nullptr;
        EXPECT_EQ(
            sqlite3_exec(db_, statement.c_str(), nullptr, nullptr, &error),
            SQLITE_OK)
            << statement << ": " << (error ? error : "");
        sqlite3_free(error);
    }
    // Returns the first column of every result row as text, with SQL NULL shown as "<null>" so
    // rows compare as plain strings.
    std::vector<std::string> column(const std::string& query)
    {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, query.c_str(), -1, &st, nullptr),
                  SQLITE_OK)
            << query;
        // If prepare failed, st stays null, so no row is read and the finalize below is a no-op.
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW)
        {
            const auto* t =
                reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.emplace_back(t ? t : "<null>");
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Builds a complete record whose fields all fit their arrays. The zeroing terminates every text
// field. RES follows WEBRES, and TMS is derived from the id: id 1 gives 1700000000001, as checked
// in the read-back test. Callers must pass strings short enough for the fields.
sel_record_t record(uint32_t id, const std::string& name, uint8_t webres,
                    const std::string& msg = "xyz.openbmc_project.Event",
                    const std::string& evt = "2049")
{
    sel_record_t r;
    std::memset(&r, 0, sizeof(r));
    r.ID = id;
    r.TMS = 1700000000000ull + id;
    std::strcpy(r.MSG, msg.c_str());
    r.RES = webres != 0 ? 1 : 0;
    r.SEV = 3;
    std::strcpy(r.ATL, ("CALLOUT_DEVICE_PATH=temperature:" + name).c_str());
    std::strcpy(r.ASSOC, "assoc");
    r.WEBRES = webres;
    std::strcpy(r.TYPE, "temperature");
    std::strcpy(r.NAME, name.c_str());
    std::strcpy(r.READV, "95");
    std::strcpy(r.THRESHV, "90");
    std::strcpy(r.EVT, evt.c_str());
    return r;
}

// Each test gets its own temporary root holding the logging directory, so SEL_DB_PATH and
// SEL_DELTIME_PATH resolve to fresh, absent files.
class SelDbTest : public ::testing::Test
{
protected:
    SelDbTest()
    {
        testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
        startOne = 0; // a fresh root: create the tables again
    }
    ~SelDbTest() override
    {
        dbClose(); // also ends an iteration a failed test left open
    }

    std::string dbFile() const
    {
        // SEL_DB_PATH is an absolute path; root.at maps it into the temporary root.
        return root.at(SEL_DB_PATH);
    }

    testbench::TempRoot root;
};

TEST_F(SelDbTest, FirstOpenCreatesTheThreeTables)
{
    // A first open returns 1, sets the shared handle and sets startOne to 1. Close returns 1 and
    // clears the handle.
    ASSERT_EQ(dbOpen(SEL_DB_READ_FLAGS), 1);
    EXPECT_NE(sql, nullptr);
    EXPECT_EQ(startOne, 1);
    EXPECT_EQ(dbOpen(SEL_DB_READ_FLAGS), 0); // already open: "maybe lock"
    EXPECT_EQ(dbClose(), 1);
    EXPECT_EQ(sql, nullptr);

    // Opened only after dbClose, so it reads the schema the library created and committed.
    RawDb raw(dbFile());
    EXPECT_EQ(raw.column("select name from sqlite_master where type='table' "
                         "order by name"),
              (std::vector<std::string>{"tblsel", "tblselmsg", "tblselsug"}));

    // The readers of other programs (seldump, the SNMP data library) rely
    // on these columns, in this order.
    const std::string columns =
        "select name || ' ' || type || ' ' || \"notnull\" || ' ' || pk "
        "from pragma_table_info('";
    // Each row is "name type notnull pk": "ID INTEGER 1 1" is a non-null primary key, and "ASSOC
    // TEXT 0 0" may be NULL.
    EXPECT_EQ(raw.column(columns + "tblsel')"),
              (std::vector<std::string>{
                  "ID INTEGER 1 1", "TMS INTEGER 1 0", "MSG TEXT 1 0",
                  "RES INTEGER 1 0", "SEV INTEGER 1 0", "ATL TEXT 1 0",
                  "ASSOC TEXT 0 0", "WEBRES INTEGER 1 0", "TYPE TEXT 1 0",
                  "NAME TEXT 1 0", "READV TEXT 0 0", "THRESHV TEXT 0 0",
                  "EVT TEXT 1 0"}));
    EXPECT_EQ(raw.column(columns + "tblselmsg')"),
              (std::vector<std::string>{"EVT TEXT 1 1", "ENINFO TEXT 1 0",
                                        "CNINFO TEXT 0 0"}));
    EXPECT_EQ(raw.column(columns + "tblselsug')"),
              (std::vector<std::string>{"EVT TEXT 1 1", "ENSUG TEXT 0 0",
                                        "CNSUG TEXT 0 0"}));
}

// What stands at the database's path in place of a file (a FIFO, on which
// a read-only open would wait for good, a link to one, a directory, a
// device) fails
// the open at once, with its line and SQLite's "cannot open" result; the
// thing stays as it is.
TEST_F(SelDbTest, ADatabaseThatIsNoFileFailsTheOpenAtOnce)
{
    for (const auto& row : testbench::notAFiles())
    {
        SCOPED_TRACE(row.what);
        testbench::placeNotAFile(dbFile(), row.thing);
        // symlink_status is used rather than status, so for a link the link itself is compared,
        // not its target.
        const auto before = std::filesystem::symlink_status(dbFile()).type();
        // Reset for every kind of non-file, as the fixture does, so each open takes the
        // table-creating path again.
        startOne = 0;
        for (const int flags : {SEL_DB_READ_FLAGS, SEL_DB_WRITE_FLAGS})
        {
            testbench::StderrCapture capture;
            EXPECT_EQ(dbOpen(flags), 0);
            EXPECT_THAT(
                capture.text(),
                ::testing::HasSubstr(
                    "dbOpen : sqlite tabsel open fail! result = 14.\n"));
            EXPECT_EQ(sql, nullptr);
        }
        EXPECT_EQ(std::filesystem::symlink_status(dbFile()).type(), before);
    }
}

TEST_F(SelDbTest, InsertedTextsAreStoredAsGivenAndReadBackBounded)
{
    // Quotes and statement separators are data, not SQL.
    sel_record_t a = record(1, "CPU0_Temp", 0);
    std::strcpy(a.ASSOC, "it's'); drop table tblsel; --");
    ASSERT_EQ(dbInsert(&a), 1);
    sel_record_t b = record(2, "O'Brien", 1);
    // SEL_LONG_TEXT_SIZE - 1 characters fill MSG exactly; the zeroed last byte stays its
    // terminator.
    std::string longText(SEL_LONG_TEXT_SIZE - 1, 'm');
    std::memcpy(b.MSG, longText.data(), longText.size());
    ASSERT_EQ(dbInsert(&b), 1);
    EXPECT_EQ(dbInsert(&a), 0); // same ID: refused after its attempts

    RawDb raw(dbFile());
    EXPECT_EQ(raw.column("select ASSOC from tblsel where ID=1"),
              std::vector<std::string>{"it's'); drop table tblsel; --"});
    EXPECT_EQ(raw.column("select NAME from tblsel where ID=2"),
              std::vector<std::string>{"O'Brien"});

    // A message longer than the field in the database comes back cut.
    raw.exec("update tblsel set ATL='" + std::string(1500, 'a') +
             "' where ID=2");

    sel_record_t out[3];
    // Filling with 0x7f makes an untouched record visible: its ID reads 0x7f7f7f7f.
    std::memset(out, 0x7f, sizeof(out));
    uint16_t count = 2;
    ASSERT_EQ(dbSequenceGet("select * from tblsel order by ID", &count, out),
              1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0].ID, 1u);
    EXPECT_EQ(out[0].TMS, 1700000000001ull);
    EXPECT_STREQ(out[0].MSG, "xyz.openbmc_project.Event");
    EXPECT_EQ(out[0].RES, 0);
    EXPECT_EQ(out[0].SEV, 3);
    EXPECT_STREQ(out[0].ATL, "CALLOUT_DEVICE_PATH=temperature:CPU0_Temp");
    EXPECT_EQ(out[0].WEBRES, 0);
    EXPECT_EQ(out[1].RES, 1);
    EXPECT_EQ(std::string(out[1].MSG), longText);
    EXPECT_EQ(std::strlen(out[1].ATL), SEL_LONG_TEXT_SIZE - 1u);
    EXPECT_EQ(out[2].ID, 0x7f7f7f7fu); // never written beyond count
}

TEST_F(SelDbTest, EchoedTextsArePrintedEscapedOnOneLine)
{
    // The name holds a newline and an escape sequence. The library's echo to stderr must show them
    // as the escapes \n and \x1b, keeping the line whole.
    sel_record_t r = record(1, "CPU0\n\x1b[2J", 0);
    testbench::StderrCapture err;
    ASSERT_EQ(dbInsert(&r), 1);
    EXPECT_THAT(err.text(),
                ::testing::HasSubstr("'temperature','CPU0\\n\\x1b[2J','95'"));
}

TEST_F(SelDbTest, SequenceGetNeedsExactlyCountRows)
{
    for (uint32_t id = 1; id <= 3; ++id)
    {
        sel_record_t r = record(id, "S" + std::to_string(id), 0);
        ASSERT_EQ(dbInsert(&r), 1);
    }
    sel_record_t out[4];
    std::memset(out, 0, sizeof(out));
    uint16_t one = 1;
    // Three rows with count 1 succeed and fill only out[0]; in descending order that is ID 3, and
    // out[1] keeps its zeros.
    EXPECT_EQ(dbSequenceGet("select * from tblsel order by ID desc", &one, out),
              1);
    EXPECT_EQ(out[0].ID, 3u);
    EXPECT_EQ(out[1].ID, 0u);

    uint16_t four = 4;
    // Asking for more rows than exist (4 of 3) fails, and so does a count of 0.
    EXPECT_EQ(dbSequenceGet("select * from tblsel", &four, out), 0);
    uint16_t zero = 0;
    EXPECT_EQ(dbSequenceGet("select * from tblsel", &zero, out), 0);

    uint16_t size = 0;
    ASSERT_EQ(dbGetSelSize("select count(*) from tblsel where WEBRES=0", &size),
              1);
    EXPECT_EQ(size, 3);
}

// The two catalogue tables, named in any letter case as SQL names are.
TEST_F(SelDbTest, CatalogueInsertsAcceptOnlyTheirTwoTables)
{
    // Quotes in the texts are stored as data, and the table name is matched without regard to
    // letter case.
    EXPECT_EQ(dbInsertEvt("tblselmsg", "2049", "msg 'quoted'", "cn"), 1);
    EXPECT_EQ(dbInsertEvt("tblselsug", "2049CPU0_Temp", "check fan", "cn"), 1);
    EXPECT_EQ(dbInsertEvt("TBLSELMSG", "2050", "upper", "cn"), 1);
    EXPECT_EQ(dbInsertEvt("TblSelSug", "2050", "mixed", "cn"), 1);
    EXPECT_EQ(dbInsertEvt("tblsel", "1", "2", "3"), 0);
    // A table name with SQL appended is refused as a whole, not cut down to its valid prefix.
    EXPECT_EQ(
        dbInsertEvt("tblselmsg values('x','y','z'); drop table tblsel; --", "1",
                    "2", "3"),
        0);

    RawDb raw(dbFile());
    // EVT is text, so "2049" sorts before "2050". Only the two tblselmsg inserts are present, and
    // the refused ones added nothing.
    EXPECT_EQ(raw.column("select ENINFO from tblselmsg order by EVT"),
              (std::vector<std::string>{"msg 'quoted'", "upper"}));
    EXPECT_EQ(raw.column("select EVT from tblselsug order by EVT"),
              (std::vector<std::string>{"2049CPU0_Temp", "2050"}));
    // tblsel still exists, so the injected drop statement never ran.
    EXPECT_EQ(raw.column("select count(*) from sqlite_master where "
                         "name='tblsel'"),
              std::vector<std::string>{"1"});
}

TEST_F(SelDbTest, AlarmQueryFlagsNamesWithOpenEvents)
{
    // A name containing a quote must still match its row.
    sel_record_t open = record(1, "Fan'1", 0);
    sel_record_t closed = record(2, "PSU1", 1);
    ASSERT_EQ(dbInsert(&open), 1);
    ASSERT_EQ(dbInsert(&closed), 1);

    alarm_name_query_t entries[3];
    // The 0xff fill shows that alarmed is written for every entry, including those with no
    // matching row.
    std::memset(entries, 0xff, sizeof(entries));
    std::strcpy(entries[0].name, "Fan'1");
    std::strcpy(entries[1].name, "PSU1");
    // A name that fills its field without a terminator is read bounded.
    std::memset(entries[2].name, 'N', sizeof(entries[2].name));
    ASSERT_EQ(dbMultipleNameQueryAlarm(3, entries), 1);
    EXPECT_EQ(entries[0].alarmed, 1);
    EXPECT_EQ(entries[1].alarmed, 0);
    EXPECT_EQ(entries[2].alarmed, 0);
    EXPECT_EQ(sizeof(alarm_name_query_t), 101u);
    // Zero entries with a null array succeed without reading anything.
    EXPECT_EQ(dbMultipleNameQueryAlarm(0, nullptr), 1);
}

// Adds a threshold event (code 257), an open plain event (2049) and a closed one, plus catalogue
// rows. The plain suggestion is keyed by code plus name ("2049PSU1"), and the threshold suggestion
// by the code alone ("257").
class SelWebTest : public SelDbTest
{
protected:
    SelWebTest()
    {
        sel_record_t threshold =
            record(1, "CPU0_Temp", 0,
                   "xyz.openbmc_project.Sensor.Threshold.CriticalHigh", "257");
        sel_record_t plain = record(2, "PSU1", 0);
        sel_record_t closed = record(3, "PSU1", 1);
        EXPECT_EQ(dbInsert(&threshold), 1);
        EXPECT_EQ(dbInsert(&plain), 1);
        EXPECT_EQ(dbInsert(&closed), 1);
        // The English template mixes "%s" with "%%", "%d" and "%n", to show that only the "%s"
        // places are filled.
        EXPECT_EQ(dbInsertEvt("tblselmsg", "257",
                              "%s reading %s over %s (100%%) %d%n",
                              "CN %s threshold %s reading %s %s"),
                  1);
        EXPECT_EQ(dbInsertEvt("tblselmsg", "2049", "PSU lost %s", "CN lost"),
                  1);
        EXPECT_EQ(dbInsertEvt("tblselsug", "2049PSU1", "reseat PSU1", "CN"), 1);
        EXPECT_EQ(dbInsertEvt("tblselsug", "257", "check cooling", "CN cool"),
                  1);
    }
};

TEST_F(SelWebTest, ThresholdMessagesTakeOnlyTheirStringPlaces)
{
    sel_web_record_t out;
    std::memset(&out, 0, sizeof(out));
    // Traced: "%s reading %s over %s" takes NAME, READV and THRESHV in that order, which gives
    // "CPU0_Temp reading 95 over 90".
    ASSERT_EQ(dbGetOneSelById(1, &out), 1);
    EXPECT_EQ(out.ID, 1u);
    EXPECT_STREQ(out.NAME, "CPU0_Temp");
    EXPECT_STREQ(out.READV, "95");
    EXPECT_STREQ(out.THRESHV, "90");
    // English: name, reading, threshold; "%%" is "%", other conversions stay.
    EXPECT_STREQ(out.ENINFO, "CPU0_Temp reading 95 over 90 (100%) %d%n");
    // Chinese: name, threshold, reading; a fourth "%s" stays as it is.
    EXPECT_STREQ(out.CNINFO, "CN CPU0_Temp threshold 90 reading 95 %s");
    EXPECT_STREQ(out.ENSUG, "check cooling");
    EXPECT_STREQ(out.CNSUG, "CN cool");
}

TEST_F(SelWebTest, PlainMessagesAndSuggestionsOfOpenEventsOnly)
{
    sel_web_record_t out;
    std::memset(&out, 0, sizeof(out));
    // Preset so the test can show that a plain message lookup never writes the reading.
    std::strcpy(out.READV, "untouched");
    ASSERT_EQ(dbGetOneSelById(2, &out), 1);
    EXPECT_STREQ(out.ENINFO, "PSU lost %s"); // copied as it is
    EXPECT_STREQ(out.CNINFO, "CN lost");
    EXPECT_STREQ(out.ENSUG, "reseat PSU1"); // joined by code + name
    EXPECT_STREQ(out.READV, "untouched");

    std::memset(&out, 0, sizeof(out));
    // ID 3 shares code 2049 and name PSU1 with ID 2, but it is closed, so only the message is
    // filled.
    ASSERT_EQ(dbGetOneSelById(3, &out), 1);
    EXPECT_EQ(out.WEBRES, 1);
    EXPECT_EQ(out.RES, 1);
    EXPECT_STREQ(out.ENINFO, "PSU lost %s");
    EXPECT_STREQ(out.ENSUG, ""); // closed: no suggestion
    EXPECT_STREQ(out.CNSUG, "");

    // An ID with no row returns 0.
    EXPECT_EQ(dbGetOneSelById(99, &out), 0);
}

TEST_F(SelWebTest, WebGetStopsAtCount)
{
    sel_web_record_t out[3];
    std::memset(out, 0, sizeof(out));
    // The columns follow the web record's layout, with NULL in place of the two suggestion
    // columns.
    const char* query =
        "select a.ID,a.TMS,a.MSG,a.RES,a.SEV,a.WEBRES,a.TYPE,a.NAME,a.READV,"
        "a.THRESHV,b.ENINFO,b.CNINFO,NULL,NULL from tblsel a left outer join "
        "tblselmsg b on (a.EVT=b.EVT) order by a.ID";
    // Three rows match, but only the first 2 are copied; out[2] keeps its zeros.
    ASSERT_EQ(dbSequenceWebGet(query, 2, out), 1);
    EXPECT_EQ(out[0].ID, 1u);
    EXPECT_EQ(out[1].ID, 2u);
    EXPECT_EQ(out[2].ID, 0u);
}

TEST_F(SelDbTest, DeleteMarksTheDeletionAndUpdateChangesRows)
{
    for (uint32_t id = 1; id <= 2; ++id)
    {
        sel_record_t r = record(id, "S", 0);
        ASSERT_EQ(dbInsert(&r), 1);
    }
    EXPECT_EQ(dbUpdate("update tblsel set WEBRES=1 where ID=2"), 1);
    // An update leaves the deletion mark empty; only a delete writes "0" there.
    EXPECT_EQ(testbench::readFile(root.at(SEL_DELTIME_PATH)), "");
    EXPECT_EQ(dbDelete("delete from tblsel where ID=1"), 1);
    EXPECT_EQ(testbench::readFile(root.at(SEL_DELTIME_PATH)), "0");

    RawDb raw(dbFile());
    EXPECT_EQ(raw.column("select ID || ':' || WEBRES from tblsel"),
              std::vector<std::string>{"2:1"});

    // A null statement is refused with 0 before anything is run.
    EXPECT_EQ(dbDelete(nullptr), 0);
    EXPECT_EQ(dbUpdate(nullptr), 0);
}

// The deletion mark is replaced whole: a second name of the old file keeps
// the old content (a kill never leaves it empty). A mark linked to a
// character device is switched off: the write goes nowhere, silently, and
// the link stays; a FIFO there is refused (logged) without blocking.
TEST_F(SelDbTest, DeletionMarkIsReplacedNeverWrittenInPlace)
{
    const std::string mark = root.at(SEL_DELTIME_PATH);
    sel_record_t r = record(1, "S", 0);
    ASSERT_EQ(dbInsert(&r), 1);

    testbench::writeFile(mark, "old");
    const std::string oldName = mark + "-old";
    // A hard link shares the old file's inode, so it shows whether the mark was rewritten in place
    // or replaced by a new file.
    ASSERT_EQ(::link(mark.c_str(), oldName.c_str()), 0);
    EXPECT_EQ(dbDelete("delete from tblsel where ID=1"), 1);
    EXPECT_EQ(testbench::readFile(mark), "0");
    EXPECT_EQ(testbench::readFile(oldName), "old");

    struct Case
    {
        std::function<void()> make;
        bool logged;
    };
    const Case cases[] = {
        {[&] { std::filesystem::create_symlink("/dev/null", mark); }, false},
        {[&] {
             testbench::makeNotAFile(mark, testbench::NotAFile::nullDevice);
         },
         false},
        {[&] { testbench::makeNotAFile(mark, testbench::NotAFile::fifo); },
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logged);
        // Removes the previous case's mark before the next kind of special file is made at its
        // path.
        ASSERT_EQ(::unlink(mark.c_str()), 0);
        c.make();
        struct stat before
        {};
        ASSERT_EQ(::lstat(mark.c_str(), &before), 0);
        // Captures only this process's syslog, so the check below sees only the library's own
        // messages.
        testbench::SyslogCapture log(testbench::Scope::thisProcess);
        EXPECT_EQ(dbDelete("delete from tblsel where ID=1"), 1);
        if (c.logged)
        {
            EXPECT_THAT(log.text(),
                        ::testing::HasSubstr(
                            "134 modify/create deltime failed.error:"));
        }
        else
        {
            EXPECT_EQ(log.text(), "");
        }
        struct stat after
        {};
        ASSERT_EQ(::lstat(mark.c_str(), &after), 0);
        // An unchanged mode and inode prove the link or special file was neither replaced nor
        // removed.
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

// The deletion mark is made as fopen() makes it, 0666 less the
// umask, and keeps its mode when replaced.
TEST_F(SelDbTest, DeletionMarkGetsTheModeFopenLeaves)
{
    sel_record_t r = record(1, "S", 0);
    ASSERT_EQ(dbInsert(&r), 1);
    testbench::expectFopenModes({{root.at(SEL_DELTIME_PATH), "old"}}, [&] {
        EXPECT_EQ(dbDelete("delete from tblsel where ID=1"), 1);
    });
}

TEST_F(SelDbTest, RestoreIteratesRowsAndHoldsTheConnection)
{
    for (uint32_t id = 1; id <= 3; ++id)
    {
        sel_record_t r = record(id, "S", 0);
        // SEV gets 5, 6 and 7, so each row read back can be told apart.
        r.SEV = static_cast<int32_t>(id + 4);
        ASSERT_EQ(dbInsert(&r), 1);
    }
    sel_record_t out;
    std::memset(&out, 0, sizeof(out));
    const char* query = "select ID,SEV from tblsel order by ID";
    for (uint32_t id = 1; id <= 3; ++id)
    {
        // Each call returns the next row and keeps the connection open between calls.
        ASSERT_EQ(dbRestore(query, &out), 1);
        EXPECT_EQ(out.ID, id);
        EXPECT_EQ(out.SEV, static_cast<int32_t>(id + 4));
        EXPECT_NE(sql, nullptr);
        if (id == 1)
        {
            // The open iteration keeps every other call out.
            uint16_t size = 0;
            // While an iteration is open, another call is refused with 0 instead of sharing the
            // connection.
            EXPECT_EQ(dbGetSelSize("select count(*) from tblsel", &size), 0);
        }
    }
    // A call past the last row returns 0, ends the iteration and closes the connection; after
    // that, other calls succeed again.
    EXPECT_EQ(dbRestore(query, &out), 0);
    EXPECT_EQ(sql, nullptr);
    uint16_t size = 0;
    EXPECT_EQ(dbGetSelSize("select count(*) from tblsel", &size), 1);
    EXPECT_EQ(size, 3);
}

} // namespace
