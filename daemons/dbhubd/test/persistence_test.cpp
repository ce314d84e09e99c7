// The persistent database, its mirror, the backup files and start-up.
#include "dbhub_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

namespace dbhub::test
{
namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::query;

// The values of `column` in `table` of a database file, joined by ",".
std::string fileColumn(const std::string& path, const std::string& table,
                       const std::string& column)
{
    database db(path.c_str());
    query q(db, ("select group_concat(" + column + ", ',') from (select " +
                 column + " from " + table + " order by rowid)")
                    .c_str());
    auto* text = (*q.begin()).get<char const*>(0);
    return text ? text : "";
}

// The same column as the service answers it from the mirror.
std::string mirrorColumn(DbhubTest& t, const std::string& table,
                         const std::string& column)
{
    std::string out;
    auto reply =
        nlohmann::json::parse(t.select("permanent", table, {column}, ""));
    for (const auto& row : reply["data"])
    {
        out += (out.empty() ? "" : ",") +
               (row.is_null() ? std::string() : row[column].dump());
    }
    return out;
}

using PersistenceTest = DbhubTest;

TEST_F(PersistenceTest, PermanentSurvivesARestartAndMemeryDoesNot)
{
    ASSERT_EQ(execSql("permanent", "create table p(x INTEGER)"), 0);
    ASSERT_EQ(execSql("memery", "create table m(x INTEGER)"), 0);
    ASSERT_EQ(call("insert", std::string("permanent"), std::string("p"),
                   Values{{"x", 1}}),
              0);
    ASSERT_EQ(call("insert", std::string("memery"), std::string("m"),
                   Values{{"x", 1}}),
              0);
    ASSERT_TRUE(restart());
    EXPECT_EQ(select("permanent", "p", {"x"}, ""), R"({"data":[{"x":1}]})");
    EXPECT_EQ(errorOf([&] { select("memery", "m", {"x"}, ""); }), invalidArgs);
}

TEST_F(PersistenceTest, FileRowsWrittenByOthersShowAfterTheNextStart)
{
    {
        database other(dbFile().c_str());
        ASSERT_EQ(other.execute("insert into hwinfo_equipment_info values "
                                "('cpu', 1, '{}', 1, NULL, 'SN1')"),
                  SQLITE_OK);
    }
    EXPECT_EQ(select("permanent", "hwinfo_equipment_info", {"sn"}, ""),
              R"({"data":[]})");
    ASSERT_TRUE(restart());
    // The tables are created again at every start; their rows stay.
    EXPECT_EQ(select("permanent", "hwinfo_equipment_info", {"sn", "devNum"},
                     "devType = 'cpu'"),
              R"({"data":[{"devNum":1,"sn":"SN1"}]})");
}

TEST_F(PersistenceTest, PersistenceMemDbCopiesEachDatabaseIntoItsFile)
{
    ASSERT_EQ(execSql("memery", "create table vol(x)"), 0);
    ASSERT_EQ(execSql("memery", "insert into vol values ('v')"), 0);
    ASSERT_EQ(execSql("permanent", "create table per(x)"), 0);
    ASSERT_EQ(execSql("permanent", "insert into per values ('p')"), 0);
    // Whatever the backup file held before is replaced.
    {
        database old(root.at("/var/lib/tmpMemDb.db").c_str());
        ASSERT_EQ(old.execute("create table stale(x)"), SQLITE_OK);
    }

    EXPECT_EQ(call("persistenceMemDb", std::string("memery")), 0);
    EXPECT_EQ(call("persistenceMemDb", std::string("permanent")), 0);

    EXPECT_EQ(fileColumn(root.at("/var/lib/tmpMemDb.db"), "vol", "x"), "v");
    EXPECT_EQ(
        fileColumn(root.at("/var/lib/tmpMemDb.db"), "sqlite_master", "name"),
        "vol");
    EXPECT_EQ(fileColumn(root.at("/var/lib/tmpPermDb.db"), "per", "x"), "p");
    EXPECT_EQ(
        fileColumn(root.at("/var/lib/tmpPermDb.db"), "sqlite_master", "name"),
        "hwinfo_hw_cfg_info,sqlite_autoindex_hwinfo_hw_cfg_info_1,"
        "hwinfo_equipment_info,sqlite_autoindex_hwinfo_equipment_info_"
        "1,per");
}

TEST_F(PersistenceTest, PersistenceMemDbReportsAFailedBackup)
{
    // A backup file that cannot be opened.
    std::filesystem::create_directories(root.at("/var/lib/tmpPermDb.db"));
    EXPECT_EQ(
        errorOf([&] { call("persistenceMemDb", std::string("permanent")); }),
        invalidArgs);
}

// The bytes of a sound database file with one table of a few rows.
std::string soundDatabase(const std::string& path)
{
    {
        database db(path.c_str());
        EXPECT_EQ(db.execute("create table old(x); insert into old values "
                             "(1), (2), (3)"),
                  SQLITE_OK);
    }
    std::string bytes = testbench::readFile(path);
    std::filesystem::remove(path);
    return bytes;
}

// The bytes of a database file in WAL mode whose main file holds its
// schema and whose WAL file, written to `wal`, holds a later change of its
// table's page only.
std::string walDatabase(const std::string& path, const std::string& wal)
{
    database db(path.c_str());
    EXPECT_EQ(db.execute("pragma journal_mode=wal; create table old(x); "
                         "pragma wal_checkpoint(truncate); insert into old "
                         "values (1), (2), (3)"),
              SQLITE_OK);
    // Read while the connection is open: its end would fold the log in.
    testbench::writeFile(wal, testbench::readFile(path + "-wal"));
    return testbench::readFile(path);
}

// What a backup file may hold that is no sound database, written by
// `content` (which may also put files beside the backup file at
// `destination`) from a scratch path.
struct DamagedBackup
{
    const char* name;
    std::function<std::string(const std::string& scratch,
                              const std::string& destination)>
        content;
};

TEST_F(PersistenceTest, ADamagedBackupFileIsReplacedWhole)
{
    ASSERT_EQ(execSql("memery", "create table vol(x)"), 0);
    ASSERT_EQ(execSql("memery", "insert into vol values ('v')"), 0);
    ASSERT_EQ(execSql("permanent", "create table per(x)"), 0);
    ASSERT_EQ(execSql("permanent", "insert into per values ('p')"), 0);
    const std::vector<DamagedBackup> damaged = {
        {"truncated within its first page",
         [](const std::string& scratch, const std::string&) {
             return soundDatabase(scratch).substr(0, 2000);
         }},
        {"a text file",
         [](const std::string&, const std::string&) {
             std::string text;
             for (int line = 0; line < 100; ++line)
             {
                 text +=
                     "no database here, line " + std::to_string(line) + "\n";
             }
             return text;
         }},
        {"random bytes",
         [](const std::string&, const std::string&) {
             std::mt19937 random(61);
             std::string bytes(4096, '\0');
             for (auto& byte : bytes)
             {
                 byte = static_cast<char>(random());
             }
             return bytes;
         }},
        {"a page size that is no power of two",
         [](const std::string& scratch, const std::string&) {
             std::string bytes = soundDatabase(scratch);
             bytes[16] = 0x0b; // 3000, big-endian
             bytes[17] = static_cast<char>(0xb8);
             return bytes;
         }},
        // Read over the copy, the log would put the old table's page in.
        {"a bad page size beside the WAL file of its database",
         [](const std::string& scratch, const std::string& destination) {
             std::string bytes = walDatabase(scratch, destination + "-wal");
             bytes[16] = 0x0b;
             bytes[17] = static_cast<char>(0xb8);
             return bytes;
         }},
    };
    const std::vector<std::pair<std::string, std::string>> backups = {
        {"memery", "/var/lib/tmpMemDb.db"},
        {"permanent", "/var/lib/tmpPermDb.db"},
    };
    for (const auto& d : damaged)
    {
        for (const auto& [keyword, file] : backups)
        {
            SCOPED_TRACE(std::string(d.name) + ": " + keyword);
            const std::string path = root.at(file);
            const std::string scratch = root.at("/tmp/" + keyword + ".db");
            testbench::writeFile(path, d.content(scratch, path));

            EXPECT_EQ(call("persistenceMemDb", keyword), 0);
            EXPECT_EQ(
                fileColumn(path, keyword == "memery" ? "vol" : "per", "x"),
                keyword == "memery" ? "v" : "p");
            EXPECT_EQ(
                fileColumn(path, "pragma_integrity_check", "integrity_check"),
                "ok");
        }
    }
    EXPECT_THAT(log(), Not(HasSubstr("backup of")));
}

// A backup file another process holds: a writer, a reader (the files are
// readable by every user) that keeps its read transaction open, or a
// connection that keeps it in WAL mode (the file cannot be taken out of
// it, and a WAL file left beside the copy would be read into it).
struct HeldBackupFile
{
    const char* keyword;
    const char* file;
    const char* hold;
    const char* copiedTable;
};

TEST_F(PersistenceTest, ABackupFileHeldByAnotherProcessIsGivenUp)
{
    ASSERT_EQ(execSql("memery", "create table vol(x)"), 0);
    ASSERT_EQ(execSql("permanent", "create table per(x)"), 0);
    const std::vector<HeldBackupFile> holds = {
        {"memery", "/var/lib/tmpMemDb.db",
         "begin exclusive; insert into keep values (1)", "vol"},
        {"permanent", "/var/lib/tmpPermDb.db",
         "begin; select count(*) from keep", "per"},
        {"memery", "/var/lib/tmpMemDb.db",
         "pragma journal_mode=wal; insert into keep values (1)", "vol"},
    };
    for (const auto& h : holds)
    {
        SCOPED_TRACE(h.hold);
        const std::string keyword = h.keyword;
        const std::string file = root.at(h.file);
        std::filesystem::remove(file);
        std::optional<database> holder(file.c_str());
        ASSERT_EQ(holder->execute("create table keep(x)"), SQLITE_OK);
        ASSERT_EQ(holder->execute(h.hold), SQLITE_OK);

        // The holder keeps the file until the call has answered: the copy
        // waits for it as long as a statement waits for a lock, then gives
        // up, and the service answers the next caller.
        EXPECT_EQ(call("persistenceMemDb", keyword), -1);
        EXPECT_THAT(log(), HasSubstr("backup of " + keyword + " db into " +
                                     file + " failed,ret = 5\n"));
        EXPECT_EQ(execSql("memery", "select 1"), 100);
        holder.reset();
        EXPECT_EQ(fileColumn(file, "sqlite_master", "name"), "keep");

        // Once it is let go, the copy is written, in no WAL mode.
        EXPECT_EQ(call("persistenceMemDb", keyword), 0);
        EXPECT_THAT(
            fileColumn(file, "sqlite_master", "name"),
            ::testing::AllOf(HasSubstr(h.copiedTable), Not(HasSubstr("keep"))));
        EXPECT_EQ(fileColumn(file, "pragma_journal_mode", "journal_mode"),
                  "delete");
        EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    }
}

// The process's umask, as the kernel tells it.
mode_t umaskOfThisProcess()
{
    const std::string status = testbench::readFile("/proc/self/status");
    const auto at = status.find("\nUmask:");
    EXPECT_NE(at, std::string::npos);
    return static_cast<mode_t>(std::stoul(status.substr(at + 7), nullptr, 8));
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A backup file is replaced as every file the system keeps: an old one
// keeps its mode, a new one gets 0666 less the umask, a link is followed
// to a regular file and stays a link, and nothing is written through a
// link to anything else.
TEST_F(PersistenceTest, ABackupFileIsReplacedAsTheSystemReplacesFiles)
{
    ASSERT_EQ(execSql("memery", "create table vol(x)"), 0);
    ASSERT_EQ(execSql("permanent", "create table per(x)"), 0);
    const std::string memFile = root.at("/var/lib/tmpMemDb.db");
    const std::string permFile = root.at("/var/lib/tmpPermDb.db");

    // A new file, then the same file again with a mode of its own.
    ASSERT_EQ(call("persistenceMemDb", std::string("memery")), 0);
    EXPECT_EQ(modeOf(memFile), 0666 & ~umaskOfThisProcess());
    ASSERT_EQ(chmod(memFile.c_str(), 0640), 0);
    ASSERT_EQ(execSql("memery", "create table vol2(x)"), 0);
    ASSERT_EQ(call("persistenceMemDb", std::string("memery")), 0);
    EXPECT_EQ(modeOf(memFile), 0640);
    EXPECT_EQ(fileColumn(memFile, "sqlite_master", "name"), "vol,vol2");

    // A link to a file in another folder.
    const std::string elsewhere = root.at("/var/lib/elsewhere/perm.db");
    std::filesystem::create_directories(root.at("/var/lib/elsewhere"));
    testbench::writeFile(elsewhere, "old content");
    std::filesystem::create_symlink(elsewhere, permFile);
    ASSERT_EQ(call("persistenceMemDb", std::string("permanent")), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(permFile));
    EXPECT_THAT(fileColumn(elsewhere, "sqlite_master", "name"),
                HasSubstr("per"));

    // A link to a directory, and a FIFO: refused as files that cannot be
    // opened, and left as they are.
    std::filesystem::remove(memFile);
    std::filesystem::create_symlink(root.at("/var/lib/elsewhere"), memFile);
    std::filesystem::remove(permFile);
    ASSERT_EQ(mkfifo(permFile.c_str(), 0600), 0);
    for (const char* keyword : {"memery", "permanent"})
    {
        EXPECT_EQ(
            errorOf([&] { call("persistenceMemDb", std::string(keyword)); }),
            invalidArgs)
            << keyword;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(memFile));
    EXPECT_TRUE(std::filesystem::is_directory(root.at("/var/lib/elsewhere")));
    EXPECT_TRUE(std::filesystem::is_fifo(permFile));
}

// A database inside a transaction a caller opened cannot be copied until
// the caller ends it: the copy is refused at once and the service answers
// on; the writes of every caller join that transaction meanwhile.
TEST_F(PersistenceTest, ACopyInsideACallersTransactionIsRefusedAtOnce)
{
    const std::vector<std::pair<std::string, std::string>> backups = {
        {"memery", "/var/lib/tmpMemDb.db"},
        {"permanent", "/var/lib/tmpPermDb.db"},
    };
    for (const auto& [keyword, file] : backups)
    {
        SCOPED_TRACE(keyword);
        ASSERT_EQ(execSql(keyword, "create table t(x)"), 0);
        ASSERT_EQ(execSql(keyword, "BEGIN"), 0);
        ASSERT_EQ(execSql(keyword, "insert into t values ('open')"), 0);

        ASSERT_EQ(call("persistenceMemDb", keyword), -1);
        EXPECT_THAT(log(), HasSubstr("backup of " + keyword + " db into " +
                                     root.at(file) + " failed,ret = 5\n"));
        EXPECT_EQ(
            call("insert", keyword, std::string("t"), Values{{"x", "joined"}}),
            0);
        EXPECT_EQ(execSql(keyword, "COMMIT"), 0);

        EXPECT_EQ(call("persistenceMemDb", keyword), 0);
        EXPECT_EQ(fileColumn(root.at(file), "t", "x"), "open,joined");
    }
    EXPECT_EQ(fileColumn(dbFile(), "t", "x"), "open,joined");
}

struct LockedWrite
{
    const char* name;
    std::function<int32_t(DbhubTest&)> write;
};

TEST_F(PersistenceTest, MirrorAndFileAgreeAfterAFailedFileWrite)
{
    const std::string perm = "permanent";
    ASSERT_EQ(call("createTable", perm, std::string("t"),
                   Strings{"k INTEGER", "v TEXT"}, Strings{"k"}),
              0);
    ASSERT_EQ(
        call("insert", perm, std::string("t"), Values{{"k", 1}, {"v", "one"}}),
        0);

    const std::vector<LockedWrite> writes = {
        {"insert",
         [&](DbhubTest& t) {
             return t.call("insert", perm, std::string("t"),
                           Values{{"k", 2}, {"v", "two"}});
         }},
        {"update",
         [&](DbhubTest& t) {
             return t.call("update", perm, std::string("t"), std::string("k=1"),
                           Values{{"v", "changed"}});
         }},
        {"delete",
         [&](DbhubTest& t) {
             return t.call("delete", perm, std::string("t"), std::string());
         }},
        {"createTable",
         [&](DbhubTest& t) {
             return t.call("createTable", perm, std::string("n"),
                           Strings{"a TEXT"}, Strings{"a"});
         }},
    };
    {
        database holder(dbFile().c_str());
        ASSERT_EQ(holder.execute("begin exclusive"), SQLITE_OK);
        for (const auto& w : writes)
        {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(w.write(*this), SQLITE_BUSY);
            EXPECT_EQ(mirrorColumn(*this, "t", "v"), "\"one\"");
            EXPECT_EQ(errorOf([&] { select("permanent", "n", {"a"}, ""); }),
                      invalidArgs);
        }
        ASSERT_EQ(holder.execute("commit"), SQLITE_OK);
    }
    EXPECT_THAT(log(),
                HasSubstr("insert data from permanent db of t failed\n"));
    EXPECT_EQ(fileColumn(dbFile(), "t", "v"), "one");

    // The same writes go through once the file is free.
    for (const auto& w : writes)
    {
        EXPECT_EQ(w.write(*this), 0) << w.name;
    }
    EXPECT_EQ(fileColumn(dbFile(), "t", "v"), "");
    EXPECT_EQ(mirrorColumn(*this, "t", "v"), "");
    EXPECT_EQ(select("permanent", "n", {"a"}, ""), R"({"data":[]})");
}

TEST_F(PersistenceTest, AFileStatementThatFailsLeavesTheMirrorAsItWas)
{
    ASSERT_EQ(execSql("permanent", "create table t(v TEXT)"), 0);
    {
        database other(dbFile().c_str());
        ASSERT_EQ(other.execute("drop table t"), SQLITE_OK);
    }
    // The file's statement prepares on the schema this connection knew and
    // fails when it runs.
    EXPECT_EQ(call("insert", std::string("permanent"), std::string("t"),
                   Values{{"v", "x"}}),
              SQLITE_ERROR);
    EXPECT_EQ(select("permanent", "t", {"v"}, ""), R"({"data":[]})");
    // Once the connection knows the table is gone, the statement does not
    // prepare: the caller gets an error and the mirror stays as it was.
    EXPECT_EQ(errorOf([&] {
                  call("update", std::string("permanent"), std::string("t"),
                       std::string(), Values{{"v", "y"}});
              }),
              invalidArgs);
    ASSERT_EQ(execSql("memery", "select 1"), 100);
    EXPECT_EQ(select("permanent", "t", {"v"}, ""), R"({"data":[]})");
}

// One execSql on "permanent" and its answer.
struct PermanentStep
{
    const char* sql;
    int32_t answer = 0;
};

TEST_F(PersistenceTest, TransactionStatementsRunOnMirrorAndFile)
{
    const std::vector<PermanentStep> steps = {
        {"create table t(x)"},
        {"vacuum"},
        {"/* kept */ BEGIN"},
        {"insert into t values ('committed')"},
        {"commit"},
        {"begin immediate transaction"},
        {"insert into t values ('rolled back')"},
        {"Rollback"},
        {"savepoint s1"},
        {"insert into t values ('rolled back to s1')"},
        {"rollback to s1"},
        {"-- the savepoint ends\n release s1"},
        {"begin"},
        {"insert into t values ('ended')"},
        {"end"},
        // What SQLite refuses is answered as always.
        {"commit", SQLITE_ERROR},
        {"release nosuch", SQLITE_ERROR},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.sql);
        EXPECT_EQ(execSql("permanent", step.sql), step.answer);
    }
    EXPECT_EQ(mirrorColumn(*this, "t", "x"), "\"committed\",\"ended\"");
    EXPECT_EQ(fileColumn(dbFile(), "t", "x"), "committed,ended");
    // An end runs on the file first: the file's refusal is logged.
    EXPECT_THAT(log(), HasSubstr("exec sql(release nosuch)  failed in "
                                 "permanent db\n"));

    // Nothing was left open: another process writes the file at once.
    database other(dbFile().c_str());
    EXPECT_EQ(other.execute("create table probe(x)"), SQLITE_OK);
    EXPECT_EQ(execSql("memery", "vacuum"), 0);
}

// A caller's transaction on "permanent" whose end the file refuses at
// first (another process reads the file): it stays open on both, and
// `retry` is sent once the reader is gone.
struct RefusedEnd
{
    const char* open;
    const char* end;
    const char* retry;
    const char* rows; // the file's, and the mirror's as select answers
};

TEST_F(PersistenceTest, AnEndTheFileRefusedReachesItWhenSentAgain)
{
    const std::vector<RefusedEnd> ends = {
        {"BEGIN", "COMMIT", "COMMIT", "kept"},
        {"begin immediate", "end", "END transaction", "kept"},
        {"savepoint outer", "release outer", "RELEASE SAVEPOINT outer", "kept"},
        {"BEGIN", "COMMIT", "ROLLBACK", ""},
        {"savepoint outer", "release outer", "rollback", ""},
    };
    for (const auto& e : ends)
    {
        SCOPED_TRACE(std::string(e.end) + " then " + e.retry);
        ASSERT_EQ(execSql("permanent", "create table t(x)"), 0);
        ASSERT_EQ(execSql("permanent", e.open), 0);
        ASSERT_EQ(execSql("permanent", "insert into t values ('kept')"), 0);
        {
            database reader(dbFile().c_str());
            ASSERT_EQ(reader.execute("begin; select count(*) from "
                                     "sqlite_master"),
                      SQLITE_OK);
            EXPECT_EQ(execSql("permanent", e.end), SQLITE_BUSY);
            EXPECT_THAT(log(), HasSubstr("exec sql(" + std::string(e.end) +
                                         ")  failed in permanent db\n"));
            ASSERT_EQ(reader.execute("commit"), SQLITE_OK);
        }
        // Until the caller ends the transaction, the file keeps the lock
        // its end took: no other process begins to read it.
        {
            database late(dbFile().c_str());
            EXPECT_EQ(late.execute("select count(*) from sqlite_master"),
                      SQLITE_BUSY);
        }
        EXPECT_EQ(execSql("permanent", e.retry), 0);
        EXPECT_EQ(fileColumn(dbFile(), "t", "x"), e.rows);
        EXPECT_EQ(mirrorColumn(*this, "t", "x"),
                  *e.rows == 0 ? "" : "\"" + std::string(e.rows) + "\"");

        // Nothing is left open: another process writes the file at once,
        // and the service's next writes are its own.
        database other(dbFile().c_str());
        EXPECT_EQ(other.execute("insert into t values ('other')"), SQLITE_OK);
        ASSERT_EQ(execSql("permanent", "drop table t"), 0);
        EXPECT_THAT(fileColumn(dbFile(), "sqlite_master", "name"),
                    Not(HasSubstr(",t")));
    }
}

// A parent row another process wrote into the file alone makes the
// mirror's savepoint refuse its release (a deferred key checked there): the
// file took the write and the mirror cannot follow it, so the mirror is
// loaded again from the file, with that process's row, and no transaction
// is left open.
TEST_F(PersistenceTest, AWriteTheMirrorCannotFollowLoadsItFromTheFile)
{
    ASSERT_EQ(execSql("permanent", "create table parent(id INTEGER PRIMARY "
                                   "KEY)"),
              0);
    ASSERT_EQ(execSql("permanent",
                      "create table note(id INTEGER PRIMARY KEY, parent "
                      "INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
                      "DEFERRED)"),
              0);
    ASSERT_EQ(execSql("permanent", "PRAGMA foreign_keys=ON"), 0);
    {
        database other(dbFile().c_str());
        ASSERT_EQ(other.execute("insert into parent values (7)"), SQLITE_OK);
    }
    EXPECT_EQ(execSql("permanent", "insert into note values (1, 7)"), 0);
    EXPECT_EQ(fileColumn(dbFile(), "note", "id"), "1");
    EXPECT_EQ(mirrorColumn(*this, "note", "id"), "1");
    EXPECT_EQ(mirrorColumn(*this, "parent", "id"), "7");
    // No transaction is open: the mirror is copied, a ROLLBACK finds none.
    EXPECT_EQ(call("persistenceMemDb", std::string("permanent")), 0);
    EXPECT_EQ(execSql("permanent", "ROLLBACK"), SQLITE_ERROR);
    // The mirror's connection keeps its setting through the load.
    EXPECT_EQ(select("permanent", "pragma_foreign_keys", {"foreign_keys"}, ""),
              R"({"data":[{"foreign_keys":1}]})");
    ASSERT_TRUE(restart());
    EXPECT_EQ(mirrorColumn(*this, "note", "id"), "1");
    EXPECT_EQ(mirrorColumn(*this, "parent", "id"), "7");
}

TEST_F(PersistenceTest, SqlThatReachesOtherFilesIsRefused)
{
    ASSERT_EQ(execSql("memery", "create table kept(x)"), 0);
    ASSERT_EQ(execSql("memery", "insert into kept values ('v')"), 0);
    const std::string target = root.at("/var/lib/reached.db");
    const std::vector<std::string> refused = {
        "vacuum into '" + target + "'",
        "attach '" + target + "' as p",
        "attach '' as p",
        "detach main",
        // Extensions stay off.
        "select load_extension('" + root.at("/var/lib/ext.so") + "')",
    };
    for (const char* db : {"memery", "permanent"})
    {
        for (const auto& sql : refused)
        {
            SCOPED_TRACE(std::string(db) + ": " + sql);
            EXPECT_EQ(execSql(db, sql), SQLITE_ERROR);
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
    // The service's own copies and a plain vacuum still work, and nothing
    // was left open.
    EXPECT_EQ(execSql("memery", "vacuum"), 0);
    EXPECT_EQ(call("persistenceMemDb", std::string("memery")), 0);
    EXPECT_EQ(fileColumn(root.at("/var/lib/tmpMemDb.db"), "kept", "x"), "v");
    EXPECT_EQ(execSql("permanent", "create table after(x)"), 0);
    EXPECT_EQ(fileColumn(dbFile(), "after", "x"), "");
}

// Statements that would rewrite the schema table by hand, leaving a
// database that no longer reads.
struct SchemaEdit
{
    const char* name;
    std::vector<std::string> sql; // the last one is refused
};

TEST_F(PersistenceTest, EditsOfTheSchemaTableAreRefused)
{
    const std::vector<SchemaEdit> edits = {
        {"a table's statement replaced",
         {"PRAGMA writable_schema=ON",
          "update sqlite_master set sql = 'create table kept(' where name = "
          "'kept'"}},
        {"a table's row removed",
         {"PRAGMA writable_schema=ON",
          "delete from sqlite_master where name = 'kept'"}},
        {"a row added",
         {"PRAGMA writable_schema=ON",
          "insert into sqlite_master values ('table', 'x', 'x', 2, "
          "'create table x(')"}},
    };
    for (const char* db : {"memery", "permanent"})
    {
        ASSERT_EQ(execSql(db, "create table kept(x)"), 0);
        ASSERT_EQ(execSql(db, "insert into kept values ('v')"), 0);
        for (const auto& edit : edits)
        {
            SCOPED_TRACE(std::string(db) + ": " + edit.name);
            for (size_t i = 0; i + 1 < edit.sql.size(); ++i)
            {
                EXPECT_EQ(execSql(db, edit.sql[i]), 0);
            }
            EXPECT_EQ(errorOf([&] { execSql(db, edit.sql.back()); }),
                      invalidArgs);
            EXPECT_EQ(select(db, "kept", {"x"}, ""), R"({"data":[{"x":"v"}]})");
        }
    }
    ASSERT_TRUE(restart());
    EXPECT_EQ(select("permanent", "kept", {"x"}, ""),
              R"({"data":[{"x":"v"}]})");
    database file(dbFile().c_str());
    query check(file, "pragma integrity_check");
    EXPECT_STREQ((*check.begin()).get<char const*>(0), "ok");
}

// Start-up with a persistent database that cannot serve.
class StartupTest : public testbench::BusTest
{
protected:
    int exitStatus()
    {
        testbench::Daemon daemon(testbench::built("daemons/dbhubd/dbhubd"),
                                 service);
        daemon.launch();
        auto status = daemon.wait(std::chrono::seconds(20));
        EXPECT_TRUE(status.has_value()) << "still running";
        EXPECT_FALSE(bus.hasOwner(service));
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
};

TEST_F(StartupTest, ADatabaseThatCannotBeOpenedStopsTheStart)
{
    std::filesystem::create_directories(root.at("/var/lib/datacenter.db"));
    EXPECT_NE(exitStatus(), 0);
}

// A persistent file that is no database: the service starts all the same.
class BrokenFileTest : public DbhubTest
{
protected:
    void SetUp() override
    {
        std::mt19937 random(35);
        for (auto& byte : content)
        {
            byte = static_cast<char>(random());
        }
        testbench::writeFile(dbFile(), content);
        DbhubTest::SetUp();
    }

    std::string content = std::string(4096, '\0');
};

TEST_F(BrokenFileTest, TheServiceStartsAndPermanentCallsAnswerTheirFailures)
{
    EXPECT_THAT(log(), HasSubstr("load " + dbFile() + " into memory failed"));

    // The volatile database serves as always.
    ASSERT_EQ(execSql("memery", "create table tbl_array_info(name TEXT)"), 0);
    ASSERT_EQ(call("insert", std::string("memery"),
                   std::string("tbl_array_info"), Values{{"name", "system"}}),
              0);
    EXPECT_EQ(select("memery", "tbl_array_info", {"name"}, ""),
              R"({"data":[{"name":"system"}]})");

    // "permanent" answers with what the file gives; the mirror holds
    // nothing the file does not.
    EXPECT_EQ(errorOf([&] {
                  select("permanent", "hwinfo_hw_cfg_info", {"devType"}, "");
              }),
              invalidArgs);
    EXPECT_EQ(errorOf([&] { execSql("permanent", "create table p(x)"); }),
              invalidArgs);
    EXPECT_EQ(errorOf([&] { select("permanent", "p", {"x"}, ""); }),
              invalidArgs);
    EXPECT_EQ(call("persistenceMemDb", std::string("permanent")), 0);

    // The file is left as it was.
    EXPECT_EQ(testbench::readFile(dbFile()), content);
}

} // namespace
} // namespace dbhub::test
