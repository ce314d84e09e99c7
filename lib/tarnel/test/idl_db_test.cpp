// The fault log database family against a real SQLite file under a
// temporary root.
#include "tarnel/idl_db_function.h"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using testbench::StderrCapture;
using testbench::TempRoot;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The record is zeroed first, so unused DATA slots and the tails of the strings are zero. TMS is a
// fixed base plus the id, so id 7 gives 1700000000007. Each parameter goes into its own
// IDL_TEXT_SIZE-wide slot of DATA, and parameters beyond IDL_PARAM_COUNT are dropped. snprintf
// cuts a parameter so that it fits its slot with its terminator.
idl_record_t makeRecord(uint32_t id, uint32_t evt, const char* type,
                        const char* name, const char* sev, uint8_t webres,
                        std::vector<std::string> params = {})
{
    idl_record_t rec;
    std::memset(&rec, 0, sizeof rec);
    rec.ID = id;
    rec.TMS = 1700000000000ULL + id;
    rec.EVT = evt;
    std::snprintf(rec.TYPE, sizeof rec.TYPE, "%s", type);
    std::snprintf(rec.NAME, sizeof rec.NAME, "%s", name);
    std::snprintf(rec.SEV, sizeof rec.SEV, "%s", sev);
    rec.WEBRES = webres;
    for (std::size_t i = 0; i < params.size() && i < IDL_PARAM_COUNT; ++i)
    {
        std::snprintf(rec.DATA + i * IDL_TEXT_SIZE, IDL_TEXT_SIZE, "%s",
                      params[i].c_str());
    }
    return rec;
}

// A private connection of the test to the same file.
class Sql
{
public:
    // A second connection to the library's file, used to set up rows and read results. Open errors
    // are not checked here, and exec hands the SQLite code back to the test to assert.
    explicit Sql(const std::string& path)
    {
        sqlite3_open(path.c_str(), &db_);
    }
    ~Sql()
    {
        sqlite3_close(db_);
    }
    int exec(const std::string& sql)
    {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    std::vector<std::string> column(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        // A failed prepare leaves stmt null, and then column returns an empty vector. A NULL value
        // reads as the text "NULL".
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        {
            const auto* t = sqlite3_column_text(stmt, 0);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        sqlite3_finalize(stmt);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string repeated(char c, std::size_t n)
{
    return std::string(n, c);
}

class IdlDb : public ::testing::Test
{
protected:
    std::string dbFile() const
    {
        return root.at(IDL_DB_PATH);
    }
    // Each call opens a fresh connection, so it sees what the library committed; each row reads as
    // "ID:WEBRES", e.g. "1:2".
    std::vector<std::string> webres()
    {
        return Sql(dbFile()).column("select ID||':'||WEBRES from tblidl "
                                    "order by ID");
    }
    TempRoot root;
};

TEST_F(IdlDb, FirstReadingCallCreatesBothTables)
{
    ASSERT_FALSE(std::filesystem::exists(dbFile()));
    // Set to 77 so the check below shows that the call overwrites count with 0.
    uint16_t count = 77;
    // Against a missing file the call returns 1 and creates both tables and both indexes.
    EXPECT_EQ(getAllIdlSize(&count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Sql(dbFile()).column("select name from sqlite_master where "
                                   "type='table' order by name"),
              (std::vector<std::string>{"tblidl", "tblidlmsg"}));
    // The repeat and deassert lookups and the count do not read the whole
    // table.
    EXPECT_EQ(Sql(dbFile()).column("select name from sqlite_master where "
                                   "type='index' and tbl_name='tblidl' and "
                                   "sql is not null order by name"),
              (std::vector<std::string>{"idxidlcount", "idxidlmatch"}));
}

TEST_F(IdlDb, TablesAreCreatedOnlyOnceTheyExist)
{
    // The database directory cannot be made while a file blocks its path.
    testbench::writeFile(root.at("/var/lib/phosphor-logging"), "blocker");
    uint16_t count = 0;
    {
        StderrCapture quiet;
        // The folder cannot be created, so the call returns 0. Because the tables were never made,
        // the calls below create them once the blocking file is gone.
        EXPECT_EQ(getAllIdlSize(&count), 0);
    }
    std::filesystem::remove(root.at("/var/lib/phosphor-logging"));
    idl_record_t rec = makeRecord(1, 0x0B21, "Slot", "Raid1", "Warning", 0);
    EXPECT_EQ(dbInsertIdl(&rec), 1);
    EXPECT_EQ(getAllIdlSize(&count), 1);
    EXPECT_EQ(count, 1);
}

// Both tables as the library makes them, without its indexes (a database
// an earlier version made).
void makeTablesWithoutIndexes(const std::string& file)
{
    // The directory is made here because the library has not run yet. The single row lets the
    // count checks below expect 1.
    std::filesystem::create_directories(
        std::filesystem::path(file).parent_path());
    Sql db(file);
    ASSERT_EQ(db.exec("create table tblidl(ID INTEGER PRIMARY KEY NOT NULL,"
                      "TMS INTEGER NOT NULL,EVT INTEGER NOT NULL,TYPE TEXT NOT "
                      "NULL,NAME TEXT NOT NULL,SEV TEXT NOT NULL,WEBRES "
                      "INTEGER NOT NULL,DATA BLOB)"),
              SQLITE_OK);
    ASSERT_EQ(db.exec("create table tblidlmsg(EVT INTEGER PRIMARY KEY NOT "
                      "NULL,ENINFO TEXT,CNINFO TEXT,ENSUG TEXT,CNSUG TEXT)"),
              SQLITE_OK);
    ASSERT_EQ(db.exec("insert into tblidl values(1,1,1,'T','N','S',0,NULL)"),
              SQLITE_OK);
}

// Tables that are there count as made, whether or not the statements of
// this process worked: a failed one is not tried again at every call.
TEST_F(IdlDb, TablesThatExistAreMadeOnceAlsoWhenAStatementFails)
{
    makeTablesWithoutIndexes(dbFile());
    // An object of an index's name is in the way of its creation.
    ASSERT_EQ(Sql(dbFile()).exec("create table idxidlmatch(x)"), SQLITE_OK);
    StderrCapture err;
    uint16_t count = 0;
    // The object named idxidlmatch makes creating that index fail. The second call logs no new
    // error, so the tables count as made after the first call, and "creat index error" appears
    // once.
    EXPECT_EQ(getAllIdlSize(&count), 1);
    EXPECT_EQ(getAllIdlSize(&count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(testbench::occurrences(err.text(), "creat index error"), 1)
        << err.text();
}

// A reader that cannot write the database (another user) reads it and
// neither makes nor mentions the indexes: they are the writers' to make.
TEST_F(IdlDb, AReaderThatCannotWriteSaysNothingOfTheIndexes)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a reader as another user";
    }
    makeTablesWithoutIndexes(dbFile());
    namespace fs = std::filesystem;
    // Opens every directory from the database's folder up to the temporary root to 0755, so the
    // other user can reach the file. The loop stops once the path is shorter than the root.
    for (fs::path dir = fs::path(dbFile()).parent_path();
         dir.string().size() >= root.path().size(); dir = dir.parent_path())
    {
        fs::permissions(dir, fs::perms(0755));
    }
    // With 0644 the other user may read the file but not write it.
    fs::permissions(dbFile(), fs::perms(0644));
    testbench::runAsOtherUser([] {
        StderrCapture err;
        uint16_t count = 0;
        EXPECT_EQ(getAllIdlSize(&count), 1);
        EXPECT_EQ(getAllIdlSize(&count), 1);
        EXPECT_EQ(count, 1);
        EXPECT_THAT(err.text(), Not(HasSubstr("index"))) << err.text();
        EXPECT_THAT(err.text(), Not(HasSubstr("dbCreat"))) << err.text();
    });
    // No index exists after the reader ran, so it made none.
    EXPECT_THAT(Sql(dbFile()).column("select name from sqlite_master where "
                                     "type='index' and sql is not null"),
                IsEmpty());
}

TEST_F(IdlDb, EchoedTextsArePrintedEscapedOnOneLine)
{
    idl_record_t rec =
        makeRecord(1, 0x0B21, "Slot\n", "R\x1b[2J", "Warning", 0);
    StderrCapture err;
    // The echo quotes each text, shows a newline and an escape byte as backslash sequences so the
    // log line stays on one line, and shows the DATA blob as a ? placeholder.
    ASSERT_EQ(dbInsertIdl(&rec), 1);
    const std::string text = err.text();
    EXPECT_THAT(text, HasSubstr("dbInsertIdl : insertEntry = insert into "
                                "tblidl values(1, "));
    EXPECT_THAT(text,
                HasSubstr(", 'Slot\\n', 'R\\x1b[2J', 'Warning', 0, ?)\n"));
}

TEST_F(IdlDb, RecordRoundTripWithCatalogueMessages)
{
    // The catalogue's info texts take the record's parameters: each %s is filled in order, %%
    // becomes %, and %d stays as it is. The suggestion texts keep their %s.
    ASSERT_EQ(dbInsertMsg(0x0B21, "array %s of %s is degraded (%d%%)",
                          "阵列 %s 降级", "check disk %s", "检查"),
              1);
    idl_record_t rec =
        makeRecord(7, 0x0B21, "Slot / Connector", "Raid1_Array_0", "Warning", 0,
                   {"0", "card 1"});
    ASSERT_EQ(dbInsertIdl(&rec), 1);

    idl_web_record_t out{};
    ASSERT_EQ(dbGetOneIdlById(7, &out), 1);
    EXPECT_EQ(out.ID, 7u);
    EXPECT_EQ(out.TMS, 1700000000007ULL);
    EXPECT_EQ(out.EVT, 0x0B21u);
    EXPECT_STREQ(out.TYPE, "Slot / Connector");
    EXPECT_STREQ(out.NAME, "Raid1_Array_0");
    EXPECT_STREQ(out.SEV, "Warning");
    EXPECT_EQ(out.WEBRES, 0);
    // Parameters "0" and "card 1" turn "array %s of %s is degraded (%d%%)" into "array 0 of card 1
    // is degraded (%d%)".
    EXPECT_STREQ(out.ENINFO, "array 0 of card 1 is degraded (%d%)");
    EXPECT_STREQ(out.CNINFO, "阵列 0 降级");
    EXPECT_STREQ(out.ENSUG, "check disk %s");
    EXPECT_STREQ(out.CNSUG, "检查");
    EXPECT_STREQ(out.THRESHOLD, "");

    // The blob is the six 200-byte slots exactly.
    Sql sql(dbFile());
    EXPECT_EQ(sql.column("select length(DATA) from tblidl"),
              std::vector<std::string>{"1200"});
}

TEST_F(IdlDb, ThresholdLevelsUseTheBuiltInTextsWithoutCatalogue)
{
    // A CriticalHigh record with no catalogue row gets the built-in text from its NAME, with its
    // first two parameters as Threshold and Reading.
    idl_record_t hot = makeRecord(1, 0x0101, "temperature", "CPU0_Temp",
                                  "CriticalHigh", 0, {"90", "95"});
    idl_record_t warn = makeRecord(2, 0x0102, "temperature", "CPU1_Temp",
                                   "Warning", 0, {"90", "95"});
    idl_record_t listed = makeRecord(3, 0x0103, "temperature", "CPU2_Temp",
                                     "CriticalHigh", 0, {"90", "95"});
    ASSERT_EQ(dbInsertIdl(&hot), 1);
    ASSERT_EQ(dbInsertIdl(&warn), 1);
    ASSERT_EQ(dbInsertIdl(&listed), 1);
    ASSERT_EQ(dbInsertMsg(0x0103, "", "", "", ""), 1);

    idl_web_record_t out{};
    ASSERT_EQ(dbGetOneIdlById(1, &out), 1);
    EXPECT_STREQ(out.THRESHOLD, "90");
    EXPECT_STREQ(out.READING, "95");
    EXPECT_STREQ(out.ENINFO, "sensor CPU0_Temp crossed a critical high "
                             "threshold going high.Threshold=90 Reading=95");
    EXPECT_THAT(std::string(out.CNINFO), HasSubstr("CPU0_Temp"));

    idl_web_record_t plain{};
    ASSERT_EQ(dbGetOneIdlById(2, &plain), 1);
    // A Warning record without a catalogue row gets no built-in text and no threshold.
    EXPECT_STREQ(plain.ENINFO, "");
    EXPECT_STREQ(plain.THRESHOLD, "");

    // An empty catalogue text wins over the built-in texts.
    idl_web_record_t empty{};
    // Filled with "stale" beforehand, to show that the read overwrites ENINFO even when its result
    // is empty.
    std::snprintf(empty.ENINFO, sizeof empty.ENINFO, "stale");
    ASSERT_EQ(dbGetOneIdlById(3, &empty), 1);
    EXPECT_STREQ(empty.ENINFO, "");
    EXPECT_STREQ(empty.THRESHOLD, "");
}

TEST_F(IdlDb, LongColumnsAreCutToTheirFields)
{
    uint16_t count = 0;
    ASSERT_EQ(getAllIdlSize(&count), 1); // creates the tables
    // Rows written by another program, beyond the sizes of the records.
    Sql sql(dbFile());
    // printf('%.300c','n') gives 300 'n' bytes and the blob 2000 'd' bytes, both longer than the
    // fields they are read into. NAME keeps 199 bytes and its terminator.
    ASSERT_EQ(sql.exec("insert into tblidl values(1, 0, 257, 'temperature', "
                       "printf('%.300c', 'n'), 'CriticalHigh', 0, "
                       "cast(printf('%.2000c', 'd') as blob))"),
              SQLITE_OK);
    ASSERT_EQ(sql.exec("insert into tblidl values(2, 0, 258, 't', 'short', "
                       "'CriticalHigh', 0, cast('90' as blob))"),
              SQLITE_OK);
    ASSERT_EQ(sql.exec("insert into tblidl values(3, 0, 259, 't', 'none', "
                       "'WarningLow', 0, NULL)"),
              SQLITE_OK);
    ASSERT_EQ(dbInsertMsg(258, repeated('e', 1500).c_str(), "c %s",
                          repeated('s', 1500).c_str(), "cs"),
              1);

    std::vector<idl_web_record_t> out(4);
    out[3].ID = 4242;
    ASSERT_EQ(dbSqlGetIdl("select a.ID,a.TMS,a.EVT,a.TYPE,a.NAME,a.SEV,"
                          "a.WEBRES,a.DATA,b.ENINFO,b.CNINFO,b.ENSUG,b.CNSUG "
                          "from tblidl a left outer join tblidlmsg b on "
                          "(a.EVT=b.EVT) order by a.ID",
                          3, out.data()),
              1);
    EXPECT_EQ(std::string(out[0].NAME), std::string(199, 'n'));
    // A 200-byte slot without its terminator is one 199-byte parameter.
    EXPECT_EQ(std::string(out[0].THRESHOLD), std::string(199, 'd'));
    EXPECT_EQ(std::string(out[0].READING), std::string(199, 'd'));
    // The length 214 is "sensor " (7 bytes) plus 199 'n' bytes plus " crossed" (8 bytes).
    EXPECT_EQ(std::string(out[0].ENINFO).substr(0, 214),
              "sensor " + std::string(199, 'n') + " crossed");
    // A short blob gives what it holds, the rest empty.
    EXPECT_STREQ(out[1].THRESHOLD, "");
    // 1500-byte catalogue texts come back as 999 bytes, the most the field holds with its
    // terminator.
    EXPECT_EQ(std::string(out[1].ENINFO), std::string(999, 'e'));
    // EVT 258 has a catalogue row, so THRESHOLD stays empty despite CriticalHigh. The 2-byte blob
    // still fills the first slot, so "c %s" becomes "c 90".
    EXPECT_STREQ(out[1].CNINFO, "c 90");
    EXPECT_EQ(std::string(out[1].ENSUG), std::string(999, 's'));
    // No DATA at all: empty parameters.
    EXPECT_STREQ(out[2].THRESHOLD, "");
    EXPECT_STREQ(out[2].READING, "");
    EXPECT_EQ(std::string(out[2].ENINFO),
              "sensor none crossed a warning low threshold going "
              "low.Threshold= Reading=");
    // Only 3 rows were asked for, so out[3] keeps its 4242: the read writes no further than the
    // count it is given.
    EXPECT_EQ(out[3].ID, 4242u);
}

TEST_F(IdlDb, TextsWithQuotesAreStoredByteForByte)
{
    // Quotes, semicolons and % sequences must pass through the insert, the repeat lookup, the read
    // and the deassert unchanged, and match only their own row.
    const char* type = "Slot'; drop table tblidl; --";
    const char* name = "it's \"quoted\" % %s %n";
    const char* sev = "Warn'ing";
    idl_record_t rec = makeRecord(1, 0x0B21, type, name, sev, 0, {"p'1"});
    ASSERT_EQ(dbInsertIdl(&rec), 1);
    ASSERT_EQ(dbInsertMsg(0x0B21, "it's %s", "'", "''", "x'"), 1);

    uint16_t count = 0;
    ASSERT_EQ(getRepeatIdlSize(type, name, 0x0B21, 0, &count), 1);
    EXPECT_EQ(count, 1);

    idl_web_record_t out{};
    ASSERT_EQ(dbGetOneIdlById(1, &out), 1);
    EXPECT_STREQ(out.TYPE, type);
    EXPECT_STREQ(out.NAME, name);
    EXPECT_STREQ(out.SEV, sev);
    // "it's %s" with the parameter "p'1" becomes "it's p'1"; ENSUG stays as two quote characters.
    EXPECT_STREQ(out.ENINFO, "it's p'1");
    EXPECT_STREQ(out.ENSUG, "''");

    ASSERT_EQ(updateDeassertIdl(type, name, 0x0B21), 1);
    EXPECT_EQ(webres(), std::vector<std::string>{"1:2"});
}

TEST_F(IdlDb, CraftedNameDoesNotWidenTheDeassert)
{
    idl_record_t a = makeRecord(1, 0x0B21, "Slot", "Raid1", "Warning", 0);
    idl_record_t b = makeRecord(2, 0x0B21, "Slot", "Raid2", "Warning", 0);
    ASSERT_EQ(dbInsertIdl(&a), 1);
    ASSERT_EQ(dbInsertIdl(&b), 1);
    // The quoted name matches neither row, so both keep WEBRES 0.
    ASSERT_EQ(updateDeassertIdl("Slot", "x') or ('1'='1", 0x0B21), 1);
    EXPECT_EQ(webres(), (std::vector<std::string>{"1:0", "2:0"}));
}

TEST_F(IdlDb, DeassertBitIsClearedForMatching)
{
    idl_record_t open = makeRecord(1, 0x0B21, "Slot", "Raid1", "Warning", 0);
    idl_record_t gone = makeRecord(2, 0x80000B21u, "Slot", "Raid1", "Warning",
                                   IDL_WEBRES_DEASSERT);
    ASSERT_EQ(dbInsertIdl(&open), 1);
    ASSERT_EQ(dbInsertIdl(&gone), 1);

    uint16_t count = 0;
    // Asked with bit 31 set, the lookup still counts the open record. The deassert record, whose
    // stored EVT carries bit 31, is not counted.
    ASSERT_EQ(getRepeatIdlSize("Slot", "Raid1", 0x80000B21u, 0, &count), 1);
    EXPECT_EQ(count, 1);
    // The deassert record (EVT with bit 31) never matches.
    ASSERT_EQ(getRepeatIdlSize("Slot", "Raid1", 0x80000B21u, 1, &count), 1);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(updateDeassertIdl("Slot", "Raid1", 0x80000B21u), 1);
    // The deassert sets the open record from 0 to 2 and leaves the deassert record at 1.
    EXPECT_EQ(webres(), (std::vector<std::string>{"1:2", "2:1"}));
}

TEST_F(IdlDb, DeleteMinSparesOpenAsserts)
{
    for (uint32_t id = 1; id <= 3; ++id)
    {
        idl_record_t rec =
            makeRecord(id, 0x100 + id, "Slot", "Raid1", "Warning", 0);
        ASSERT_EQ(dbInsertIdl(&rec), 1);
    }
    // All three records are open asserts (WEBRES 0), so the call returns 1 but removes none.
    EXPECT_EQ(deleteMinIdl(), 1);
    EXPECT_EQ(webres().size(), 3u);

    idl_record_t info = makeRecord(4, 0x104, "Slot", "Raid1", "Info", 3);
    idl_record_t closed = makeRecord(5, 0x105, "Slot", "Raid1", "Warning", 2);
    ASSERT_EQ(dbInsertIdl(&info), 1);
    ASSERT_EQ(dbInsertIdl(&closed), 1);
    // Record 4 alone is removed, the lowest ID whose WEBRES is not 0; record 5 stays.
    EXPECT_EQ(deleteMinIdl(), 1);
    EXPECT_EQ(webres(), (std::vector<std::string>{"1:0", "2:0", "3:0", "5:2"}));

    // Every record with WEBRES 0 becomes 2.
    EXPECT_EQ(updateInitIdl(), 1);
    EXPECT_EQ(webres(), (std::vector<std::string>{"1:2", "2:2", "3:2", "5:2"}));
    EXPECT_EQ(deleteOneIdl(2), 1);
    // Deleting an ID that does not exist still returns 1.
    EXPECT_EQ(deleteOneIdl(99), 1);
    EXPECT_EQ(webres(), (std::vector<std::string>{"1:2", "3:2", "5:2"}));
    EXPECT_EQ(deleteAllIdl(), 1);
    EXPECT_THAT(webres(), ::testing::IsEmpty());
}

TEST_F(IdlDb, ReadEngineCountsRows)
{
    for (uint32_t id = 1; id <= 3; ++id)
    {
        idl_record_t rec = makeRecord(id, 0x100, "Slot", "R", "Warning", 2);
        ASSERT_EQ(dbInsertIdl(&rec), 1);
    }
    std::vector<idl_web_record_t> out(4);
    // Asking for 2 of the 3 rows fills out[0] and out[1] and leaves out[2] zeroed.
    EXPECT_EQ(dbSqlGetIdl("select * from tblidl order by ID", 2, out.data()),
              1);
    EXPECT_EQ(out[0].ID, 1u);
    EXPECT_EQ(out[1].ID, 2u);
    EXPECT_EQ(out[2].ID, 0u);

    StderrCapture quiet;
    // Asking for more rows than the query yields returns 0, and so does a count of 0.
    EXPECT_EQ(dbSqlGetIdl("select * from tblidl", 4, out.data()), 0);
    EXPECT_EQ(dbSqlGetIdl("select * from tblidl", 0, out.data()), 0);
}

TEST_F(IdlDb, MaxAndNextIdentifier)
{
    uint32_t next = 0;
    // On an empty table the next id is 1. getIdlMaxId fails on the same table, keeps the caller's
    // 55 and logs exactly once.
    EXPECT_EQ(getIdlNextId(&next), 1);
    EXPECT_EQ(next, 1u);
    {
        uint32_t max = 55;
        StderrCapture quiet;
        EXPECT_EQ(getIdlMaxId(&max), 0);
        EXPECT_EQ(max, 55u);
        EXPECT_EQ(quiet.count("getIdlMaxId : get max id data fail!"), 1)
            << quiet.text();
    }
    for (uint32_t id : {3u, 41u, 12u})
    {
        idl_record_t rec = makeRecord(id, 0x100, "Slot", "R", "Warning", 2);
        ASSERT_EQ(dbInsertIdl(&rec), 1);
    }
    uint32_t max = 0;
    EXPECT_EQ(getIdlMaxId(&max), 1);
    EXPECT_EQ(max, 41u);
    EXPECT_EQ(getIdlNextId(&next), 1);
    // The next id is the largest ID plus one, 41 + 1 = 42, whatever order 3, 41 and 12 went in.
    EXPECT_EQ(next, 42u);
}

TEST_F(IdlDb, DuplicateCatalogueCodeFailsAfterAllAttempts)
{
    ASSERT_EQ(dbInsertMsg(0x201, "a", "b", "c", "d"), 1);
    StderrCapture err;
    // A duplicate EVT key fails on every attempt: 100 write errors are logged, then 0 is returned.
    EXPECT_EQ(dbInsertMsg(0x201, "e", "f", "g", "h"), 0);
    EXPECT_EQ(err.count("dbInsertMsg : sqlite write error"), 100) << err.text();
}

TEST_F(IdlDb, RetryOutlastsAShortLockAndGivesUpOnALongOne)
{
    uint16_t count = 0;
    ASSERT_EQ(getAllIdlSize(&count), 1); // creates the tables

    // Another connection holds the database until a second attempt has
    // begun, i.e. one attempt met the lock.
    Sql holder(dbFile());
    ASSERT_EQ(holder.exec("begin exclusive"), SQLITE_OK);
    idl_record_t rec = makeRecord(1, 0x100, "Slot", "R", "Warning", 0);
    {
        StderrCapture err;
        bool secondAttempt = false;
        std::thread release([&] {
            // The commit waits until the insert echo has appeared twice, so the lock has been in
            // place through at least one whole attempt.
            secondAttempt = err.waitFor("dbInsertIdl : insertEntry = ", 2);
            holder.exec("commit");
        });
        EXPECT_EQ(dbInsertIdl(&rec), 1);
        release.join();
        EXPECT_TRUE(secondAttempt);
        // At least one attempt met the lock before one got through.
        EXPECT_GE(err.count("dbInsertIdl : insertEntry = "), 2) << err.text();
    }

    // Held until the call has given up: the whole budget is spent.
    ASSERT_EQ(holder.exec("begin exclusive"), SQLITE_OK);
    idl_record_t next = makeRecord(2, 0x100, "Slot", "R", "Warning", 0);
    {
        StderrCapture err;
        // Every one of the 100 attempts echoes its statement and meets the lock, so record 2 never
        // lands and only "1:0" remains.
        EXPECT_EQ(dbInsertIdl(&next), 0);
        EXPECT_EQ(err.count("dbInsertIdl : insertEntry = "), 100) << err.text();
    }
    ASSERT_EQ(holder.exec("commit"), SQLITE_OK);
    EXPECT_EQ(webres(), std::vector<std::string>{"1:0"});
}

TEST_F(IdlDb, EchoShowsTheStatementWithItsValues)
{
    idl_record_t rec = makeRecord(9, 0x0B21, "Slot", "O'Brien", "Info", 3);
    StderrCapture err;
    ASSERT_EQ(dbInsertIdl(&rec), 1);
    ASSERT_EQ(deleteOneIdl(9), 1);
    std::string text = err.text();
    // The EVT prints in decimal (0x0B21 as 2849), and the single quote in NAME is doubled inside
    // the SQL literal.
    EXPECT_THAT(text,
                HasSubstr("dbInsertIdl : insertEntry = insert into tblidl "
                          "values(9, 1700000000009, 2849, 'Slot', 'O''Brien', "
                          "'Info', 3, ?)\n"));
    EXPECT_THAT(text,
                HasSubstr("deleteOneIdl : writeSql = delete from tblidl where "
                          "ID=9.\n"));
}

TEST_F(IdlDb, NullStatementIsRefusedWithoutAttempt)
{
    StderrCapture err;
    // A null statement returns 0 and logs one line prefixed with the caller's name, without any
    // write attempt.
    EXPECT_EQ(dbWriteData("caller", nullptr), 0);
    EXPECT_EQ(err.text(), "caller : sqlite writeSql is null!\n");
}

} // namespace
