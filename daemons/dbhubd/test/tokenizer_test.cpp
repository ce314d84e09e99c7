// fts3_tokenizer() is out of reach of the callers' SQL, also where the
// schema keeps an expression that a later statement runs without naming it.
#include "dbhub_fixture.hpp"

#include <functional>

namespace dbhub::test
{
namespace
{

const std::vector<const char*> keywords = {"memery", "permanent"};

// Eight bytes that fts3_tokenizer(name, value) installs as a pointer.
const std::string pointerBytes = "AAAAAAAA";

// Compares after every hexadecimal digit: with fts3_tokenizer('simple')
// answering, "hex(address) < '~'" always holds.
const std::string aboveHex = "~";

// A statement that makes an FTS3 table on the tokenizer 'mine': the step
// fails while no tokenizer has that name, and calls the one installed.
const std::string probeMine =
    "create virtual table probe using fts3(a, tokenize=mine)";

// What a call ended with: its answer, or the D-Bus error's name.
template <class F>
std::string outcome(F&& f)
{
    try
    {
        return std::to_string(f());
    }
    catch (const sdbus::Error& e)
    {
        return e.getName();
    }
}

// An expression kept in the schema of table c(a, b) and a write whose
// bound values (a method's a{sv}) would reach it.
struct StoredUse
{
    const char* name;
    std::vector<std::string> setup; // each answers 0
    std::string store; // keeps the expression, where SQLite lets it
    std::function<int32_t(DbhubTest&, const std::string& db)> write;
};

int32_t insertPointer(DbhubTest& t, const std::string& db,
                      const std::string& table)
{
    return t.call("insert", db, table, Values{{"a", 1}, {"b", pointerBytes}});
}

const std::vector<StoredUse> storedUses = {
    {"a CHECK added by ALTER, two arguments",
     {"create table c(a, b)"},
     "alter table c add column y check "
     "(fts3_tokenizer('mine', b) is not null)",
     [](DbhubTest& t, const std::string& db) {
         return insertPointer(t, db, "c");
     }},
    // The answer (0 or 19) would tell the address bit by bit.
    {"a CHECK added by ALTER, one argument",
     {"create table c(a, b)"},
     "alter table c add column y check "
     "(hex(fts3_tokenizer('simple')) < b)",
     [](DbhubTest& t, const std::string& db) {
         return t.call("replace", db, std::string("c"),
                       Values{{"a", 1}, {"b", aboveHex}});
     }},
    {"a generated column",
     {"create table c(a, b)", "insert into c values (1, 'x')"},
     "alter table c add column g as (fts3_tokenizer('mine', b))",
     [](DbhubTest& t, const std::string& db) {
         return t.call("update", db, std::string("c"), std::string("a = 1"),
                       Values{{"b", pointerBytes}});
     }},
    {"a DEFAULT",
     {"create table c(a, b)"},
     "alter table c add column d default (hex(fts3_tokenizer('simple')))",
     [](DbhubTest& t, const std::string& db) {
         return insertPointer(t, db, "c");
     }},
    {"an index expression",
     {"create table c(a, b)"},
     "create index i on c(fts3_tokenizer('mine', b))",
     [](DbhubTest& t, const std::string& db) {
         return t.call("replace", db, std::string("c"),
                       Values{{"a", 1}, {"b", pointerBytes}});
     }},
    {"a trigger",
     {"create table c(a, b)", "insert into c values (1, 'x')"},
     "create trigger tr after update on c begin "
     "select fts3_tokenizer('mine', new.b); end",
     [](DbhubTest& t, const std::string& db) {
         return t.call("update", db, std::string("c"), std::string("a = 1"),
                       Values{{"b", pointerBytes}});
     }},
    {"a view written through",
     {"create table c(a, b)", "create view v as select a, b from c"},
     "create trigger tr instead of insert on v begin insert into c "
     "values (new.a, fts3_tokenizer('mine', new.b)); end",
     [](DbhubTest& t, const std::string& db) {
         return insertPointer(t, db, "v");
     }},
    {"a view's column read by a write",
     {"create table c(a, b)", "insert into c values (1, 'x')"},
     "create view v as select a, hex(fts3_tokenizer('simple')) as h from c",
     [](DbhubTest& t, const std::string& db) {
         return t.call("update", db, std::string("c"),
                       std::string("a in (select a from v where h < '~')"),
                       Values{{"b", aboveHex}});
     }},
};

using TokenizerTest = DbhubTest;

// Either SQLite refuses the expression where it is written (the write then
// runs on the table without it), or a statement that would run it does not
// prepare: the function never runs.
TEST_F(TokenizerTest, ExpressionsKeptInTheSchemaCannotRunIt)
{
    for (const char* db : keywords)
    {
        for (const auto& use : storedUses)
        {
            SCOPED_TRACE(std::string(db) + ": " + use.name);
            for (const auto& sql : use.setup)
            {
                ASSERT_EQ(execSql(db, sql), 0);
            }
            const std::string stored =
                outcome([&] { return execSql(db, use.store); });
            const std::string written =
                outcome([&] { return use.write(*this, db); });
            EXPECT_EQ(written, stored == "0" ? invalidArgs : "0")
                << "storing answered " << stored;

            ASSERT_EQ(outcome([&] { return execSql(db, probeMine); }), "1");
            ASSERT_TRUE(daemon.running());
            ASSERT_EQ(execSql(db, "drop view if exists v"), 0);
            ASSERT_EQ(execSql(db, "drop table c"), 0);
        }
    }
}

// Another process may write the file's schema: the file's own connection
// does not run the function either.
TEST_F(TokenizerTest, AnExpressionAnotherProcessKeptInTheFileCannotRunIt)
{
    ASSERT_EQ(execSql("permanent", "create table c(a, b)"), 0);
    {
        mx::sqlite3pp::database file(dbFile().c_str());
        ASSERT_EQ(file.execute("alter table c add column y check "
                               "(hex(fts3_tokenizer('simple')) < b)"),
                  SQLITE_OK);
    }
    // The file's statement, prepared again for the changed schema, fails
    // at its step; the mirror is rolled back.
    EXPECT_EQ(outcome([&] {
                  return call("insert", std::string("permanent"),
                              std::string("c"),
                              Values{{"a", 1}, {"b", aboveHex}});
              }),
              "1");
    EXPECT_EQ(select("permanent", "c", {"a"}, ""), R"({"data":[]})");

    // Loaded into the mirror at the next start, it is refused there.
    ASSERT_TRUE(restart());
    EXPECT_EQ(errorOf([&] {
                  call("insert", std::string("permanent"), std::string("c"),
                       Values{{"a", 2}, {"b", aboveHex}});
              }),
              invalidArgs);
    EXPECT_EQ(select("permanent", "c", {"a"}, ""), R"({"data":[]})");
}

// A full-text table of each kind, with SQLite's own tokenizers.
struct FullText
{
    const char* name;
    std::string create;
};

TEST_F(TokenizerTest, FullTextTablesWorkWithSqlitesTokenizers)
{
    const std::vector<FullText> kinds = {
        {"fts3, simple", "create virtual table f using fts3(a)"},
        {"fts3, porter", "create virtual table f using fts3(a, "
                         "tokenize=porter)"},
        {"fts4, unicode61", "create virtual table f using fts4(a, "
                            "tokenize=unicode61)"},
        {"fts5", "create virtual table f using fts5(a)"},
        {"fts5, porter", "create virtual table f using fts5(a, "
                         "tokenize=porter)"},
    };
    for (const char* db : keywords)
    {
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE(std::string(db) + ": " + kind.name);
            ASSERT_EQ(execSql(db, kind.create), 0);
            ASSERT_EQ(call("insert", std::string(db), std::string("f"),
                           Values{{"a", "one two connections"}}),
                      0);
            ASSERT_EQ(call("insert", std::string(db), std::string("f"),
                           Values{{"a", "three"}}),
                      0);
            EXPECT_EQ(select(db, "f", {"a"}, "f match 'two'"),
                      R"({"data":[{"a":"one two connections"}]})");
            EXPECT_EQ(select(db, "f", {"a"}, "f match 'thr*'"),
                      R"({"data":[{"a":"three"}]})");
            ASSERT_EQ(execSql(db, "drop table f"), 0);
        }
    }
    EXPECT_THAT(log(), Not(HasSubstr("failed")));
}

} // namespace
} // namespace dbhub::test
