// Connections: opening, closing, moves, borrowed handles and hooks.
#include "sqlite3pp/sqlite3pp.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <testbench/testbench.hpp>

namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::database_error;
using ::testing::HasSubstr;

// Fixture that gives each test its own temporary directory, so the database files of one test
// never meet those of another.
class DatabaseTest : public ::testing::Test
{
protected:
    // Joins the temporary directory and `name` with "/". A name such as "no/such/dir/a.db" names
    // directories that were never made, so opening that path must fail.
    std::string file(const std::string& name) const
    {
        return dir.path() + "/" + name;
    }

    testbench::TempDir dir;
};

// True when a second connection can write to `path` at once, i.e. no other
// connection holds a lock on it.
bool writable(const std::string& path)
{
    // Any result other than SQLITE_OK, such as SQLITE_BUSY while another connection holds a lock,
    // gives false. After a successful probe the probe table stays in the file.
    database other(path.c_str());
    return other.execute("create table if not exists probe(x); "
                         "insert into probe values (1)") == SQLITE_OK;
}

TEST_F(DatabaseTest, PathConstructorOpensOrThrowsItsOwnMessage)
{
    database db(file("a.db").c_str());
    EXPECT_NE(db.native_handle(), nullptr);
    EXPECT_EQ(db.execute("create table t(x)"), SQLITE_OK);

    // The path constructor reports failure only by throwing. The expected text is the wrapper's
    // fixed message, not SQLite's "unable to open database file".
    try
    {
        database bad(file("no/such/dir/a.db").c_str());
        FAIL() << "open of a missing directory succeeded";
    }
    catch (const database_error& e)
    {
        EXPECT_STREQ(e.what(), "can't connect database");
    }

    // A default-constructed database holds no handle, and disconnecting it returns SQLITE_OK
    // without doing anything.
    database unconnected;
    EXPECT_EQ(unconnected.native_handle(), nullptr);
    EXPECT_EQ(unconnected.disconnect(), SQLITE_OK);
}

// A failed connect keeps SQLite's code and message for error_code() and
// error_msg(); its handle is released like any other, and a constructor
// that throws leaves nothing behind.
TEST_F(DatabaseTest, FailedOpenTellsWhyAndReleasesTheHandle)
{
    // Warm SQLite up so that its one-time allocations are done.
    {
        database warm(":memory:");
    }
    // SQLite's count of allocated bytes after warm-up. The check at the end compares against it,
    // so a handle kept by any failed open below would show up as a difference.
    auto before = sqlite3_memory_used();
    {
        database db;
        EXPECT_EQ(db.connect(file("no/such/dir/a.db").c_str(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr),
                  SQLITE_CANTOPEN);
        EXPECT_EQ(db.error_code(), SQLITE_CANTOPEN);
        EXPECT_STREQ(db.error_msg(), "unable to open database file");

        // A second connect on the same object: SQLITE_OPEN_READONLY without SQLITE_OPEN_CREATE
        // cannot create the missing file, so the result is again SQLITE_CANTOPEN.
        EXPECT_EQ(db.connect(file("missing.db").c_str(), SQLITE_OPEN_READONLY,
                             nullptr),
                  SQLITE_CANTOPEN);
        EXPECT_EQ(db.error_code(), SQLITE_CANTOPEN);
        // After two failed connects, disconnect still succeeds and leaves no handle behind.
        EXPECT_EQ(db.disconnect(), SQLITE_OK);
        EXPECT_EQ(db.native_handle(), nullptr);
    }
    {
        // This object is never disconnected, so for the memory check to pass its destructor alone
        // has to release the handle left by the failed connect.
        database db;
        EXPECT_NE(db.connect(file("no/such/dir/a.db").c_str(),
                             SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
    }
    // The temporary throws from its constructor. Memory equal to `before` afterwards shows that
    // the throw left no allocation behind.
    EXPECT_THROW(database(file("no/such/dir/a.db").c_str()), database_error);
    EXPECT_EQ(sqlite3_memory_used(), before);
}

// A FIFO, a directory or a device at the path is refused before SQLite is
// asked, whatever the flags: SQLite would wait on the FIFO for good. The
// connect leaves the object unconnected, the path constructor throws its
// message, and the thing stays as it is.
TEST_F(DatabaseTest, WhatIsNoFileIsRefusedWithoutWaiting)
{
    const std::string path = file("a.db");
    // Each row places one kind of non-file (row.thing) at the same path, and row.what names it in
    // the trace.
    for (const auto& row : testbench::notAFiles())
    {
        SCOPED_TRACE(row.what);
        testbench::placeNotAFile(path, row.thing);
        // Both read-only and read-write-create are tried, so the refusal does not depend on
        // whether creation was asked for.
        for (const int flags :
             {SQLITE_OPEN_READONLY, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE})
        {
            database db;
            EXPECT_EQ(db.connect(path.c_str(), flags, nullptr),
                      SQLITE_CANTOPEN);
            EXPECT_EQ(db.native_handle(), nullptr);
        }
        try
        {
            database refused(path.c_str());
            ADD_FAILURE() << "opened";
        }
        catch (const database_error& e)
        {
            EXPECT_STREQ(e.what(), "can't connect database");
        }
        // The non-file has to survive every attempt: even with SQLITE_OPEN_CREATE, no regular file
        // may replace it.
        EXPECT_FALSE(std::filesystem::is_regular_file(path));
    }
}

TEST_F(DatabaseTest, DisconnectFailsWhileAStatementIsOpenAndKeepsTheHandle)
{
    database db(":memory:");
    {
        // While this prepared statement exists, disconnect returns SQLITE_BUSY and keeps the
        // handle, so the connection stays usable. Once q is destroyed at the end of the block, the
        // same call succeeds.
        mx::sqlite3pp::query q(db, "select 1");
        EXPECT_EQ(db.disconnect(), SQLITE_BUSY);
        EXPECT_NE(db.native_handle(), nullptr);
    }
    EXPECT_EQ(db.disconnect(), SQLITE_OK);
    EXPECT_EQ(db.native_handle(), nullptr);
}

TEST_F(DatabaseTest, MoveConstructionTakesTheConnection)
{
    database a(file("a.db").c_str());
    ASSERT_EQ(a.execute("create table t(x)"), SQLITE_OK);
    // After the move the source's handle is null, so its destructor closes nothing. The target
    // keeps working on the table that was created through the source.
    database b(std::move(a));
    EXPECT_EQ(a.native_handle(), nullptr);
    EXPECT_EQ(b.execute("insert into t values (1)"), SQLITE_OK);
}

TEST_F(DatabaseTest, MoveAssignmentClosesTheTargetsConnection)
{
    database target(file("target.db").c_str());
    // The exclusive transaction is left open, so the file stays locked, which writable() confirms
    // before the assignment.
    ASSERT_EQ(target.execute("create table t(x); begin exclusive; "
                             "insert into t values (1)"),
              SQLITE_OK);
    ASSERT_FALSE(writable(file("target.db")));

    // The assignment has to close target's old connection. Closing a connection inside a
    // transaction rolls the transaction back and frees the lock, which is why the probe then
    // succeeds.
    target = database(file("other.db").c_str());
    EXPECT_TRUE(writable(file("target.db")));
    EXPECT_EQ(target.execute("create table u(x)"), SQLITE_OK);
}

TEST_F(DatabaseTest, MoveAssignmentLeavesABorrowedConnectionOpen)
{
    sqlite3* raw = nullptr;
    // raw is opened directly through the SQLite C API. The wrapper built from it borrows the
    // handle, and the test closes it at the end.
    ASSERT_EQ(sqlite3_open(file("raw.db").c_str(), &raw), SQLITE_OK);
    {
        database borrowed(raw);
        // Replacing the borrowed connection must not close raw, because the sqlite3_exec below
        // still needs it open.
        borrowed = database(":memory:");
    }
    EXPECT_EQ(sqlite3_exec(raw, "create table t(x)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
}

TEST_F(DatabaseTest, BorrowedHandleStaysOpenAndLosesTheHooks)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    // The counter sits in a shared_ptr, so the lambda's copy and the test see the same int, and it
    // outlives the wrapper.
    auto updates = std::make_shared<int>(0);
    {
        database borrowed(raw);
        // The update hook fires once per changed row. Create table changes no rows, so the single
        // insert makes the count 1.
        borrowed.set_update_handler([updates](int, char const*, char const*,
                                              long long) { ++*updates; });
        ASSERT_EQ(borrowed.execute("create table t(x); "
                                   "insert into t values (1)"),
                  SQLITE_OK);
        EXPECT_EQ(*updates, 1);
    }
    // The wrapper is gone: the handle still works and no hook fires.
    EXPECT_EQ(sqlite3_exec(raw, "insert into t values (2)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // The count stays at 1 after the wrapper is gone, so the hook was taken off the handle even
    // though the handle itself stays open.
    EXPECT_EQ(*updates, 1);
    sqlite3_close(raw);
}

TEST_F(DatabaseTest, HooksFollowTheConnectionThroughMoves)
{
    // The hooks append entries of the form "op:table:rowid;", plus "commit;" and "rollback;".
    auto calls = std::make_shared<std::string>();
    database first(":memory:");
    first.set_update_handler(
        [calls](int op, char const*, char const* table, long long rowid) {
            *calls += std::to_string(op) + ":" + table + ":" +
                      std::to_string(rowid) + ";";
        });
    first.set_commit_handler([calls] {
        *calls += "commit;";
        // Returning 0 lets the commit go ahead.
        return 0;
    });
    first.set_rollback_handler([calls] { *calls += "rollback;"; });

    // Handlers set on `first` must travel with the connection, through a move construction and
    // then a move assignment, into `third`.
    database second(std::move(first));
    database third;
    third = std::move(second);
    ASSERT_EQ(third.execute("create table t(x)"), SQLITE_OK);
    // The log is cleared after create table, so only the entries of the two inserts below are
    // compared.
    calls->clear();
    ASSERT_EQ(third.execute("insert into t values (7)"), SQLITE_OK);
    ASSERT_EQ(third.execute("begin; insert into t values (8); rollback"),
              SQLITE_OK);
    // Traced: the autocommit insert of 7 gets rowid 1 and then commits. Inside begin, the insert
    // of 8 gets rowid 2, and the explicit rollback logs "rollback;" with no commit entry.
    EXPECT_EQ(*calls, std::to_string(SQLITE_INSERT) + ":t:1;commit;" +
                          std::to_string(SQLITE_INSERT) + ":t:2;rollback;");
}

TEST_F(DatabaseTest, CommitHookCanTurnACommitIntoARollback)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    // A non-zero return turns the autocommit insert's commit into a rollback, which SQLite reports
    // as SQLITE_CONSTRAINT.
    db.set_commit_handler([] { return 1; });
    EXPECT_EQ(db.execute("insert into t values (1)"), SQLITE_CONSTRAINT);
    // An empty function clears the hook. The count of 0 that follows shows the insert was rolled
    // back.
    db.set_commit_handler({});
    mx::sqlite3pp::query q(db, "select count(*) from t");
    EXPECT_EQ((*q.begin()).get<int>(0), 0);
}

TEST_F(DatabaseTest, AuthorizerRefusesAndEmptyFunctionUnregisters)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table t(x)"), SQLITE_OK);
    ASSERT_EQ(db.set_authorize_handler([](int code, char const*, char const*,
                                          char const*, char const*) {
        // Only delete actions are denied. SQLITE_DENY makes the delete fail with SQLITE_AUTH,
        // while the insert still passes.
        return code == SQLITE_DELETE ? SQLITE_DENY : SQLITE_OK;
    }),
              SQLITE_OK);
    EXPECT_EQ(db.execute("delete from t"), SQLITE_AUTH);
    EXPECT_EQ(db.execute("insert into t values (1)"), SQLITE_OK);
    // Passing an empty function unregisters the authorizer, after which the same delete succeeds.
    ASSERT_EQ(db.set_authorize_handler({}), SQLITE_OK);
    EXPECT_EQ(db.execute("delete from t"), SQLITE_OK);
}

TEST_F(DatabaseTest, BusyHandlerIsAskedUntilItGivesUp)
{
    // holder keeps an exclusive transaction open on busy.db, so every write that db attempts meets
    // the lock.
    database holder(file("busy.db").c_str());
    ASSERT_EQ(holder.execute("create table t(x); begin exclusive; "
                             "insert into t values (1)"),
              SQLITE_OK);
    database db(file("busy.db").c_str());
    int asked = 0;
    // SQLite passes how many times the handler was already called for this lock: 0, 1, 2. It
    // returns 1 (try again) for 0 and 1, and 0 (give up) at 2. So it runs three times, and asked
    // ends at 2 + 1 = 3.
    ASSERT_EQ(db.set_busy_handler([&asked](int count) {
        asked = count + 1;
        return count < 2 ? 1 : 0;
    }),
              SQLITE_OK);
    EXPECT_EQ(db.execute("insert into t values (2)"), SQLITE_BUSY);
    EXPECT_EQ(asked, 3);
    // An empty function clears the busy handler. On a connected database this also returns
    // SQLITE_OK.
    EXPECT_EQ(db.set_busy_handler({}), SQLITE_OK);
}

TEST_F(DatabaseTest, HandlersOnAnUnconnectedDatabaseAreRefused)
{
    database db;
    // Without a handle, both setters that return a code answer SQLITE_MISUSE.
    EXPECT_EQ(db.set_busy_handler([](int) { return 0; }), SQLITE_MISUSE);
    EXPECT_EQ(
        db.set_authorize_handler([](int, char const*, char const*, char const*,
                                    char const*) { return 0; }),
        SQLITE_MISUSE);
    // set_update_handler returns no code. Here the call is only expected to come back without
    // failing on an unconnected object.
    db.set_update_handler([](int, char const*, char const*, long long) {});
}

TEST_F(DatabaseTest, QueriesOfTheConnection)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table t(x integer primary key, y unique)"),
              SQLITE_OK);
    // %q doubles single quotes, so "it's" is stored as the text it's, which the read at the end
    // checks.
    EXPECT_EQ(
        db.executef("insert into t(y) values ('%q'), ('%q')", "it's", "b"),
        SQLITE_OK);
    // Both rows come from one statement, so changes() is 2. The integer primary key assigns 1 and
    // then 2, making the last rowid 2.
    EXPECT_EQ(db.changes(), 2);
    EXPECT_EQ(db.last_insert_rowid(), 2);
    // A second 'b' breaks the unique constraint. The result is the primary code SQLITE_CONSTRAINT
    // until extended codes are turned on; after that, the same insert returns
    // SQLITE_CONSTRAINT_UNIQUE.
    EXPECT_EQ(db.execute("insert into t(y) values ('b')"), SQLITE_CONSTRAINT);
    EXPECT_EQ(db.error_code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(db.enable_extended_result_codes(true), SQLITE_OK);
    EXPECT_EQ(db.execute("insert into t(y) values ('b')"),
              SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(db.extended_error_code(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_THAT(std::string(db.error_msg()), HasSubstr("UNIQUE"));
    mx::sqlite3pp::query q(db, "select y from t where x = 1");
    EXPECT_STREQ((*q.begin()).get<char const*>(0), "it's");
}

TEST_F(DatabaseTest, ForeignKeysAndTriggersSwitch)
{
    database db(":memory:");
    ASSERT_EQ(db.execute("create table p(id integer primary key);"
                         "create table c(pid references p(id));"
                         "create table log(n);"
                         "create trigger tr after insert on p "
                         "begin insert into log values (new.id); end"),
              SQLITE_OK);
    // With foreign keys on, child value 9 has no parent id 9 in p and is refused. With them off,
    // the same insert is accepted.
    EXPECT_EQ(db.enable_foreign_keys(true), SQLITE_OK);
    EXPECT_EQ(db.execute("insert into c values (9)"), SQLITE_CONSTRAINT);
    EXPECT_EQ(db.enable_foreign_keys(false), SQLITE_OK);
    EXPECT_EQ(db.execute("insert into c values (9)"), SQLITE_OK);

    // With triggers off, inserting 1 logs nothing. With them back on, inserting 2 logs 2, so
    // group_concat over log is just "2".
    EXPECT_EQ(db.enable_triggers(false), SQLITE_OK);
    ASSERT_EQ(db.execute("insert into p values (1)"), SQLITE_OK);
    EXPECT_EQ(db.enable_triggers(true), SQLITE_OK);
    ASSERT_EQ(db.execute("insert into p values (2)"), SQLITE_OK);
    mx::sqlite3pp::query q(db, "select group_concat(n) from log");
    EXPECT_STREQ((*q.begin()).get<char const*>(0), "2");
}

TEST_F(DatabaseTest, AttachAndDetachQuoteTheirNames)
{
    database db(":memory:");
    // Both the file name and the schema name contain a single quote, which would end an unquoted
    // SQL string literal early.
    EXPECT_EQ(db.attach(file("it's.db").c_str(), "o'ther"), SQLITE_OK);
    EXPECT_EQ(db.execute("create table \"o'ther\".t(x)"), SQLITE_OK);
    EXPECT_EQ(db.detach("o'ther"), SQLITE_OK);
    // After detach the schema name no longer resolves, so a query against it fails.
    EXPECT_NE(db.execute("select * from \"o'ther\".t"), SQLITE_OK);
}

} // namespace
