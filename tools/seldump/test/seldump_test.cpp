// seldump as a program, on event databases made by the base library's own
// event-log functions under a temporary root.
#include "tarnel/sel_db_function.h"
#include "testbench/file_modes.hpp"
#include "testbench/sqlite_crash.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testing::HasSubstr;

namespace
{

constexpr const char* kHeader = "Id,Severity level,Event type,Date,Sensor "
                                "Type,Sensor Name,Message,Status\r\n";

class SelDump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
        testbench::makeDirs(root.at("/tmp/bmclog"));
    }

    std::string dbPath() const
    {
        return root.at(SEL_DB_PATH);
    }

    void createTables()
    {
        ASSERT_EQ(dbCreat(), 1);
    }

    void insert(std::uint32_t id, std::uint64_t tms, const char* msg,
                std::uint8_t res, std::int32_t sev, const char* atl)
    {
        sel_record_t rec{};
        rec.ID = id;
        rec.TMS = tms;
        std::strncpy(rec.MSG, msg, sizeof rec.MSG - 1);
        rec.RES = res;
        rec.SEV = sev;
        std::strncpy(rec.ATL, atl, sizeof rec.ATL - 1);
        std::strcpy(rec.TYPE, "type");
        std::strcpy(rec.NAME, "name");
        std::strcpy(rec.EVT, "evt");
        ASSERT_EQ(dbInsert(&rec), 1);
    }

    // Runs `sql` on the event database, creating it when missing.
    void exec(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << sql;
    }

    // Runs seldump with `args`; returns what it printed.
    std::string run(std::vector<std::string> args = {})
    {
        args.insert(args.begin(), testbench::built("tools/seldump/seldump"));
        testbench::Process tool(args);
        auto status = tool.wait(std::chrono::seconds(30));
        EXPECT_TRUE(status.has_value()) << "still running:\n" << tool.output();
        if (status)
        {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
                << tool.output();
        }
        return tool.output();
    }

    std::string defaultCsv() const
    {
        return root.at("/tmp/bmclog/sel_info.csv");
    }

    testbench::TempRoot root;
};

TEST_F(SelDump, MissingDatabaseWritesNothing)
{
    EXPECT_EQ(run(), "");
    EXPECT_FALSE(std::filesystem::exists(defaultCsv()));
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

// What stands at the database's path in place of a file (a FIFO, on which
// SQLite's read-write open fails at its first read, a link to one, a
// directory, a device) is a database that cannot be opened: its message, no
// export, and the thing stays as it is.
TEST_F(SelDump, ADatabaseThatIsNoFileCannotBeOpened)
{
    for (const auto& row : testbench::notAFiles())
    {
        SCOPED_TRACE(row.what);
        testbench::placeNotAFile(dbPath(), row.thing);
        const auto before = std::filesystem::symlink_status(dbPath()).type();
        EXPECT_EQ(run(), "can't connect database\n");
        EXPECT_FALSE(std::filesystem::exists(defaultCsv()));
        EXPECT_EQ(std::filesystem::symlink_status(dbPath()).type(), before);
    }
}

TEST_F(SelDump, EmptyTableGivesTheHeaderOnly)
{
    createTables();
    EXPECT_EQ(run(), "");
    EXPECT_EQ(testbench::readFile(defaultCsv()), kHeader);
}

TEST_F(SelDump, RowsNewestFirstWithFieldsQuotedWhereNeeded)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.Hw.Error.Presence", 0, 4,
           "CALLOUT_DEVICE_PATH=Slot / Connector:Raid1_Array_0|SENSOR_DATA=0");
    insert(2, 1500, "xyz.openbmc_project.Fan, stalled", 2, 9,
           "CALLOUT_DEVICE_PATH=Service_Fan_Status");
    insert(3, 2147483648000ULL, "org.open_power.Host.Boot.Error.Hang", 1, 2,
           "CALLOUT_DEVICE_PATH=CPU0");
    EXPECT_EQ(run(), "");
    EXPECT_EQ(testbench::readFile(defaultCsv()),
              std::string(kHeader) +
                  "3,High,Critical,2038/01/19 11:14:08,CPU0,CPU0,Hang,"
                  "solved\r\n"
                  "2,,,1970/01/01 08:00:01,Service,Fan_Status,"
                  "\"Fan, stalled\",solved\r\n"
                  "1,Medium,Warning,1970/01/01 08:00:00,Slot / Connector,"
                  "Raid1_Array_0,Hw.Error.Presence,unsolved\r\n");
}

TEST_F(SelDump, LeavesTheDatabaseAsItWas)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    const std::string before = testbench::readFile(dbPath());
    EXPECT_EQ(run(), "");
    EXPECT_EQ(testbench::readFile(dbPath()), before);
    EXPECT_FALSE(std::filesystem::exists(dbPath() + "-journal"));
}

TEST_F(SelDump, AWriterThatDiedInATransactionLeavesTheCommittedRows)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    insert(2, 1500, "xyz.openbmc_project.B", 1, 2, "CALLOUT_DEVICE_PATH=C:D");
    // The logging service dies while it writes 200 more events.
    const std::string journal = testbench::leaveHotJournal(
        dbPath(), "insert into tblsel select 100 + i, 0, "
                  "'xyz.openbmc_project.Uncommitted', 0, 4, "
                  "printf('CALLOUT_DEVICE_PATH=U:%.900c', 'x'), NULL, 0, "
                  "'t', 'n', NULL, NULL, 'e' from (with recursive n(i) as "
                  "(select 1 union all select i + 1 from n where i < 200) "
                  "select i from n)");

    EXPECT_EQ(run(), "");
    EXPECT_EQ(testbench::readFile(defaultCsv()),
              std::string(kHeader) +
                  "2,High,Critical,1970/01/01 08:00:01,C,D,B,solved\r\n"
                  "1,Medium,Warning,1970/01/01 08:00:00,A,B,A,unsolved\r\n");
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(SelDump, AMissingTableIsReportedAndTheOldFileKept)
{
    exec("create table other(x)");
    testbench::writeFile(defaultCsv(), "earlier export\n");
    EXPECT_EQ(run(), "no such table: tblsel\n");
    EXPECT_EQ(testbench::readFile(defaultCsv()), "earlier export\n");
}

// A row that fails to step ends the export: the rows before it are the
// new file, in place of the earlier one, and the error is printed.
TEST_F(SelDump, AnErrorAfterTheHeaderLeavesTheRowsWrittenSoFar)
{
    // Reading row 1 overflows an integer, after rows 3 and 2 were read.
    exec("create table events(ID integer primary key, TMS, MSG, RES, SEV, "
         "ATL);"
         "insert into events values"
         "(1, 0, 'xyz.openbmc_project.A', 0, 4, 'CALLOUT_DEVICE_PATH=A:B'),"
         "(2, 1500, 'xyz.openbmc_project.B', 1, 2, 'CALLOUT_DEVICE_PATH=C:D'),"
         "(3, 0, 'xyz.openbmc_project.C', 0, 6, 'CALLOUT_DEVICE_PATH=E:F');"
         "create view tblsel as select ID, TMS, case when ID = 1 then "
         "abs(-9223372036854775808) else MSG end as MSG, RES, SEV, ATL, "
         "NULL as ASSOC, 0 as WEBRES from events");
    testbench::writeFile(defaultCsv(), "earlier export\n");
    EXPECT_EQ(run(), "integer overflow\n");
    EXPECT_EQ(testbench::readFile(defaultCsv()),
              std::string(kHeader) +
                  "3,Low,Informational,1970/01/01 08:00:00,E,F,C,unsolved\r\n"
                  "2,High,Critical,1970/01/01 08:00:01,C,D,B,solved\r\n");
    // Written through a temporary file, which is gone.
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(root.at("/tmp/bmclog")))
    {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"sel_info.csv"});
}

// The line names the folder of the command line, escaped as the log lines
// write it: a control character in it neither splits the line nor drives
// the terminal.
TEST_F(SelDump, AnUnopenableOutputFileIsReported)
{
    createTables();
    const struct
    {
        const char* what;
        std::string folder;
        std::string printed;
    } cases[] = {
        {"a missing folder", "/no/such/dir", "/no/such/dir"},
        {"a folder named with control characters", "/no/such\x1b[2J\ndir",
         "/no/such\\x1b[2J\\ndir"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(
            run({root.at(c.folder)}),
            HasSubstr("can't open " + root.at(c.printed) + "/sel_info.csv: "));
    }
}

TEST_F(SelDump, WhatStandsAtTheOutputNameIsNeverWrittenThrough)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    const std::string elsewhere = root.at("/etc/precious");
    const std::string fifo = root.at("/tmp/bmclog/fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    namespace fs = std::filesystem;
    struct Case
    {
        const char* what;
        std::function<void()> plant;
        // What seldump prints: nothing, or the start of its error.
        std::string printed;
        // The file elsewhere afterwards (nullopt: not there).
        std::optional<std::string> elsewhereAfter;
    };
    // Planted in a folder others can write: root must not write through.
    const std::vector<Case> cases = {
        {"a link to a file elsewhere",
         [&] {
             testbench::writeFile(elsewhere, "precious");
             fs::create_symlink(elsewhere, defaultCsv());
         },
         "", "precious"},
        {"a link to a file not there yet",
         [&] { fs::create_symlink(elsewhere, defaultCsv()); }, "",
         std::nullopt},
        {"a link to a FIFO", [&] { fs::create_symlink(fifo, defaultCsv()); },
         "", std::nullopt},
        {"a FIFO at the name itself",
         [&] { ASSERT_EQ(::mkfifo(defaultCsv().c_str(), 0600), 0); },
         "can't open " + defaultCsv() + ": ", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(elsewhere);
        fs::remove(defaultCsv());
        c.plant();
        const std::string printed = run();
        if (c.printed.empty())
        {
            EXPECT_EQ(printed, "");
            // The link is gone, the export stands in its place.
            EXPECT_EQ(fs::symlink_status(defaultCsv()).type(),
                      fs::file_type::regular);
            EXPECT_THAT(testbench::readFile(defaultCsv()),
                        HasSubstr("1,Medium,Warning"));
        }
        else
        {
            EXPECT_THAT(printed, HasSubstr(c.printed));
            EXPECT_EQ(fs::symlink_status(defaultCsv()).type(),
                      fs::file_type::fifo);
        }
        EXPECT_EQ(fs::exists(elsewhere), c.elsewhereAfter.has_value());
        if (c.elsewhereAfter)
        {
            EXPECT_EQ(testbench::readFile(elsewhere), *c.elsewhereAfter);
        }
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    }
}

// A user who made the output folder and a file in it that everyone may
// write gets no say over root's export: it replaces that file with one of
// root's, which the user cannot append forged rows to.
TEST_F(SelDump, AFileAnotherUserLeftInTheFolderBecomesTheWriters)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to act as another user";
    }
    constexpr uid_t other = 65534;
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    const std::string folder = root.at("/tmp/bmclog");
    // The other user may reach the folder, as under the real /tmp.
    for (const std::string& dir : {root.path(), root.at("/tmp")})
    {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    }
    ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
    testbench::writeFile(defaultCsv(), "planted\r\n");
    ASSERT_EQ(::chown(defaultCsv().c_str(), other, other), 0);
    ASSERT_EQ(::chmod(defaultCsv().c_str(), 0666), 0);

    EXPECT_EQ(run(), "");
    struct stat st
    {};
    ASSERT_EQ(::lstat(defaultCsv().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    EXPECT_THAT(testbench::readFile(defaultCsv()),
                HasSubstr("1,Medium,Warning"));

    // The other user can still reach it, but not open it for appending.
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::setgid(other) != 0 || ::setuid(other) != 0)
        {
            ::_exit(2);
        }
        const bool reached = ::access(defaultCsv().c_str(), R_OK) == 0;
        const int fd = ::open(defaultCsv().c_str(), O_WRONLY | O_APPEND);
        ::_exit(reached && fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SelDump, OutputDirectoryFromTheCommandLine)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    const std::string dir = root.at("/data/logs");
    testbench::makeDirs(dir);

    // No trailing slash: one is put between directory and file.
    EXPECT_EQ(run({dir}), "");
    EXPECT_THAT(testbench::readFile(dir + "/sel_info.csv"),
                HasSubstr("1,Medium,Warning"));

    // Two arguments: the default directory.
    EXPECT_EQ(run({dir + "/x", dir + "/y"}), "");
    EXPECT_THAT(testbench::readFile(defaultCsv()),
                HasSubstr("1,Medium,Warning"));
}

// The export gets the mode fopen() leaves: 0666 less the umask
// for a new file (under umask 077 no one else reads the event log), the
// mode of an earlier export of the writer's own (one kept 0600 stays so
// under umask 022).
TEST_F(SelDump, TheExportsModeIsTheOneFopenLeaves)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    testbench::expectFopenModes({{defaultCsv(), "old\r\n"}}, [&] {
        EXPECT_EQ(run(), "");
        EXPECT_THAT(testbench::readFile(defaultCsv()),
                    HasSubstr("1,Medium,Warning"));
    });
}

TEST_F(SelDump, ASecondRunReplacesTheFile)
{
    createTables();
    insert(1, 0, "xyz.openbmc_project.A", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    insert(2, 0, "xyz.openbmc_project.B", 0, 4, "CALLOUT_DEVICE_PATH=A:B");
    EXPECT_EQ(run(), "");
    const auto first = testbench::readFile(defaultCsv());
    ASSERT_EQ(dbDelete("delete from tblsel where ID=2"), 1);
    EXPECT_EQ(run(), "");
    const auto second = testbench::readFile(defaultCsv());
    EXPECT_LT(second.size(), first.size()) << "first:\n"
                                           << first << "second:\n"
                                           << second;
    EXPECT_EQ(second, std::string(kHeader) +
                          "1,Medium,Warning,1970/01/01 08:00:00,A,B,A,"
                          "unsolved\r\n");
}

} // namespace
