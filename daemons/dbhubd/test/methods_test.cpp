// The db_operate methods through the bus, against the daemon as a process.
#include "../src/select_reply.hpp"
#include "dbhub_fixture.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

namespace dbhub::test
{
namespace
{

using nlohmann::json;

// The two database keywords that every looped test runs over, so each behaviour is checked on both
// databases; KeywordsAreComparedExactly shows that other spellings of them match neither.
const std::vector<const char*> keywords = {"memery", "permanent"};

// Each method's signature as introspected, e.g. "ssass>s".
std::map<std::string, std::string> signatures(const std::string& xml)
{
    // Maps each method name to its input types, a ">" and its output types; a later method of the
    // same name overwrites an earlier one.
    std::map<std::string, std::string> out;
    // The lazy [\s\S]*? makes each match stop at its own closing tag, and [\s\S] also spans the
    // newlines between the arg lines, which "." would not.
    std::regex method(R"re(<method name="([^"]+)">([\s\S]*?)</method>)re");
    // Captures the whole attribute text of one arg tag; type and direction are then searched
    // inside it, so their order in the tag does not matter.
    std::regex arg(R"re(<arg([^>]*)>)re");
    std::regex type(R"re(type="([^"]+)")re");
    std::regex direction(R"re(direction="([^"]+)")re");
    // The default-constructed `end` also serves as the end of the inner loop over args, since both
    // iterators have the same type.
    for (std::sregex_iterator m(xml.begin(), xml.end(), method), end; m != end;
         ++m)
    {
        // Args without direction="out" go here, so an arg with no direction attribute counts as
        // input, as D-Bus does for methods.
        std::string in;
        std::string outArgs;
        std::string body = (*m)[2];
        for (std::sregex_iterator a(body.begin(), body.end(), arg); a != end;
             ++a)
        {
            // When the direction attribute is absent, `d` stays unmatched and d[1] compares as
            // empty, sending the type to `in`.
            std::string attrs = (*a)[1];
            std::smatch t;
            std::smatch d;
            std::regex_search(attrs, t, type);
            std::regex_search(attrs, d, direction);
            (d[1] == "out" ? outArgs : in) += t[1];
        }
        // For example, select's args s, s, as, s in and s out give "ssass>s".
        out[(*m)[1]] = in + ">" + outArgs;
    }
    return out;
}

// Introspection of the service object must list exactly these eight methods on the interface,
// neither more nor fewer.
TEST_F(DbhubTest, InterfaceHasTheEightMethodsWithTheirSignatures)
{
    std::string xml;
    // Introspect answers XML for every interface on the object, including the standard D-Bus ones.
    proxy->callMethod("Introspect")
        .onInterface("org.freedesktop.DBus.Introspectable")
        .storeResultsTo(xml);
    auto start = xml.find(std::string("<interface name=\"") + iface + "\"");
    ASSERT_NE(start, std::string::npos) << xml;
    // Cuts at the first closing tag after the start, so methods of other interfaces are not mixed
    // in; map equality then fails on any extra or missing method.
    auto block = xml.substr(start, xml.find("</interface>", start) - start);
    const std::map<std::string, std::string> expected = {
        {"select", "ssass>s"},       {"replace", "ssa{sv}>i"},
        {"delete", "sss>i"},         {"insert", "ssa{sv}>i"},
        {"update", "sssa{sv}>i"},    {"persistenceMemDb", "s>i"},
        {"createTable", "ssasas>i"}, {"execSql", "ss>i"},
    };
    EXPECT_EQ(signatures(block), expected);

    // The object manager sits at "/".
    auto root = sdbus::createProxy(*connection, service, "/");
    // The reply is not checked: the test passes only if the call does not throw, which shows that
    // the ObjectManager interface answers at "/".
    std::map<sdbus::ObjectPath,
             std::map<std::string, std::map<std::string, sdbus::Variant>>>
        objects;
    root->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .storeResultsTo(objects);
}

// On a fresh start both hardware tables exist, are empty, and appear in the database file itself.
TEST_F(DbhubTest, FirstStartCreatesTheHardwareTablesInFileAndMirror)
{
    for (const char* table : {"hwinfo_hw_cfg_info", "hwinfo_equipment_info"})
    {
        // An empty data array and not a refusal shows that each table exists, since a select of a
        // missing table is refused with InvalidArgs.
        EXPECT_EQ(select("permanent", table, {"devType", "devNum"}, ""),
                  R"({"data":[]})");
    }
    // Opens the database file directly, without the daemon, so the check is on what the file
    // holds.
    mx::sqlite3pp::database file(dbFile().c_str());
    // group_concat over names in order yields one comma-joined string, so the comparison also
    // fails if any other table is present.
    mx::sqlite3pp::query q(file, "select group_concat(name, ',') from "
                                 "(select name from sqlite_master where "
                                 "type = 'table' order by name)");
    EXPECT_STREQ((*q.begin()).get<char const*>(0),
                 "hwinfo_equipment_info,hwinfo_hw_cfg_info");
    // The daemon prints each table statement followed by " ret " and its result code.
    EXPECT_THAT(daemon.output(),
                HasSubstr("create table if not exists "
                          "hwinfo_hw_cfg_info(devType TEXT NOT "
                          "NULL, devNum INTEGER NOT NULL,devName "
                          "TEXT NOT NULL, persent INTEGER NOT "
                          "NULL, dataSrc TEXT NOT NULL, fruId "
                          "INTEGER NOT NULL,loadFunPara TEXT, "
                          "fruShowItems TEXT, PRIMARY KEY "
                          "(devType, devNum)) ret 0\n"));
}

// execSql answers 0 when its statement runs, but a statement that does not prepare gives a D-Bus
// error instead of a code.
TEST_F(DbhubTest, ExecSqlRunsTheFirstStatementAndRefusesBadSql)
{
    for (const char* db : keywords)
    {
        SCOPED_TRACE(db);
        EXPECT_EQ(execSql(db, "create table e(x INTEGER)"), 0);
        EXPECT_EQ(errorOf([&] { execSql(db, "create tabel e2(x)"); }),
                  invalidArgs);
        // Two statements in one text: the select below finds only x=1, so only the first statement
        // ran.
        EXPECT_EQ(execSql(db, "insert into e values (1); insert into e "
                              "values (2)"),
                  0);
        EXPECT_EQ(select(db, "e", {"x"}, ""), R"({"data":[{"x":1}]})");
        // A statement that yields a row answers ROW.
        EXPECT_EQ(execSql(db, "select x from e"), 100);
        EXPECT_EQ(
            errorOf([&] { execSql(db, "insert into nosuch values (1)"); }),
            invalidArgs);
    }
    // Even the refused statement is printed, followed by a space and a newline.
    EXPECT_THAT(daemon.output(), HasSubstr("create tabel e2(x) \n"));
}

// A named text value for the round trips; the name only labels the trace.
struct Text
{
    const char* name;
    std::string value;
};

// Texts that ended the double-quoted values early or were taken for a
// column when values were written into the statement.
const std::vector<Text> awkwardTexts = {
    {"single quote", "it's"},
    {"double quote", "say \"hi\""},
    {"a column's name", "w"},
    {"statement inside", "x\"); drop table t; --"},
    {"non-ASCII", "naïve – ✓ 温度"},
    {"empty", ""},
    {"longer than a kilobyte", std::string(5000, 'x') + "\"'"},
};

// Before each test, creates t(k INTEGER, v TEXT, w TEXT) with primary key k in both databases.
class RoundTripTest : public DbhubTest
{
protected:
    void SetUp() override
    {
        DbhubTest::SetUp();
        for (const char* db : keywords)
        {
            // createTable takes the keyword, the table, the column definitions and the primary key
            // columns, matching its "ssasas" signature.
            ASSERT_EQ(call("createTable", std::string(db), std::string("t"),
                           Strings{"k INTEGER", "v TEXT", "w TEXT"},
                           Strings{"k"}),
                      0);
        }
    }

    // The data array of rows with this key, which is empty when none match, so callers compare it
    // with a one-element array.
    json row(const std::string& db, int k)
    {
        auto reply = json::parse(
            select(db, "t", {"k", "v", "w"}, "k=" + std::to_string(k)));
        return reply["data"];
    }
};

TEST_F(RoundTripTest, TextsAreStoredExactlyByEveryWriteMethod)
{
    for (const char* db : keywords)
    {
        // Keys restart at 1 on each database, and each text gets its own key so the rows never
        // collide.
        int k = 0;
        for (const auto& text : awkwardTexts)
        {
            SCOPED_TRACE(std::string(db) + ": " + text.name);
            ++k;
            const std::string kw = db;
            ASSERT_EQ(call("insert", kw, std::string("t"),
                           Values{{"k", k}, {"v", text.value}, {"w", "W"}}),
                      0);
            EXPECT_EQ(
                row(db, k),
                json::array({json{{"k", k}, {"v", text.value}, {"w", "W"}}}));

            // Swaps the columns: the text goes into w and "u" into v, so update is checked on both
            // a new text and a replaced one.
            ASSERT_EQ(call("update", kw, std::string("t"),
                           "k=" + std::to_string(k),
                           Values{{"w", text.value}, {"v", "u"}}),
                      0);
            EXPECT_EQ(
                row(db, k),
                json::array({json{{"k", k}, {"v", "u"}, {"w", text.value}}}));

            // REPLACE deletes the conflicting row and inserts a new one, so w becomes NULL and its
            // member drops out of the answer.
            ASSERT_EQ(call("replace", kw, std::string("t"),
                           Values{{"k", k}, {"v", text.value}}),
                      0);
            EXPECT_EQ(row(db, k),
                      json::array({json{{"k", k}, {"v", text.value}}}));
        }
        // Of the seven keys inserted, only 1 and 2 remain after this delete.
        EXPECT_EQ(call("delete", std::string(db), std::string("t"),
                       std::string("k > 2")),
                  0);
        auto all = json::parse(select(db, "t", {"k"}, ""));
        EXPECT_EQ(all, json::parse(R"({"data":[{"k":1},{"k":2}]})"));
        // An empty condition deletes every row of the table.
        EXPECT_EQ(
            call("delete", std::string(db), std::string("t"), std::string()),
            0);
        EXPECT_EQ(select(db, "t", {"k"}, ""), R"({"data":[]})");
    }
    // A "permanent" write reaches the file as well.
    ASSERT_EQ(call("insert", std::string("permanent"), std::string("t"),
                   Values{{"k", 7}, {"v", awkwardTexts[3].value}}),
              0);
    // Reads the file directly: a "permanent" insert holding the statement-like text is found there
    // byte for byte.
    mx::sqlite3pp::database file(dbFile().c_str());
    mx::sqlite3pp::query q(file, "select v from t where k = 7");
    EXPECT_EQ((*q.begin()).get<std::string>(0), awkwardTexts[3].value);
}

TEST_F(RoundTripTest, ColumnsComeInNameOrderAndStatementsArePrinted)
{
    // Values is a name-keyed map, so columns reach the statement in name order (k before w)
    // whatever order the caller wrote.
    ASSERT_EQ(call("replace", std::string("memery"), std::string("t"),
                   Values{{"w", "it's \"x\""}, {"k", 1}}),
              0);
    // The integer 5 is printed unquoted; stored in a TEXT column, it comes back as the string "5".
    ASSERT_EQ(call("update", std::string("memery"), std::string("t"),
                   std::string("k=1"), Values{{"w", 5}, {"v", "a"}}),
              0);
    // Insert's statement is not printed, unlike replace and update, as the Not(HasSubstr("quiet"))
    // check below shows.
    ASSERT_EQ(call("insert", std::string("memery"), std::string("t"),
                   Values{{"w", "quiet"}, {"k", 2}}),
              0);
    auto out = daemon.output();
    // The printed replace shows the value in double quotes with its inner quotes as given, and two
    // blanks before "values".
    EXPECT_THAT(
        out,
        HasSubstr("replace into t (k, w)  values (1 , \"it's \"x\"\" ) ; \n"));
    EXPECT_THAT(out, HasSubstr("update t set v=\"a\", w=5 where k=1; \n"));
    EXPECT_THAT(out, Not(HasSubstr("quiet")));
    EXPECT_THAT(out,
                HasSubstr("create table if not exists t (k INTEGER, v TEXT, w "
                          "TEXT, PRIMARY KEY (k)); \n"));
    // The answer's members come in name order (v before w) though w was requested first.
    EXPECT_EQ(select("memery", "t", {"w", "v"}, "k = 1"),
              R"({"data":[{"v":"a","w":"5"}]})");
}

// One call of a write method, answered 0.
struct WriteCase
{
    // Label for SCOPED_TRACE.
    const char* name;
    // Performs one write on the given database and returns its reply code.
    std::function<int32_t(DbhubTest&, const std::string& db)> call;
};

TEST_F(RoundTripTest, NamesGoIntoTheStatementAsGiven)
{
    // The writes run in order and build on each other: k=1 gets v "a", the replace changes it to
    // "b" with w NULL, the update sets w "c", and then a second table is made and filled.
    const std::vector<WriteCase> writes = {
        {"insert, table with its schema",
         [](DbhubTest& t, const std::string& db) {
             return t.call("insert", db, std::string("main.t"),
                           Values{{"k", 1}, {"v", "a"}});
         }},
        {"replace, quoted table",
         [](DbhubTest& t, const std::string& db) {
             return t.call("replace", db, std::string("\"t\""),
                           Values{{"k", 1}, {"v", "b"}});
         }},
        {"update, quoted column",
         [](DbhubTest& t, const std::string& db) {
             return t.call("update", db, std::string("main.t"),
                           std::string("k=1"), Values{{"\"w\"", "c"}});
         }},
        {"createTable, names with a blank",
         [](DbhubTest& t, const std::string& db) {
             return t.call("createTable", db, std::string("\"my table\""),
                           Strings{"\"a b\" INTEGER", "c TEXT"},
                           Strings{"\"a b\""});
         }},
        {"insert, column with a blank",
         [](DbhubTest& t, const std::string& db) {
             return t.call("insert", db, std::string("\"my table\""),
                           Values{{"\"a b\"", 5}, {"c", "x"}});
         }},
        // The statement ends inside the name: the rest of the text and the
        // values are left out.
        {"insert, a name that ends the statement",
         [](DbhubTest& t, const std::string& db) {
             // The table text is placed as given, so the statement ends after "values (9);" and
             // the comment marker hides the rest; the result is a row with k=9 and v and w NULL.
             return t.call("insert", db, std::string("t(k) values (9);--"),
                           Values{{"k", 1}});
         }},
    };
    for (const char* db : keywords)
    {
        for (const auto& w : writes)
        {
            SCOPED_TRACE(std::string(db) + ": " + w.name);
            EXPECT_EQ(w.call(*this, db), 0);
        }
        // The table argument goes into the select as given, so "t where k > 0" acts as a
        // condition; the k=9 row shows only k because its NULLs are left out.
        EXPECT_EQ(select(db, "t where k > 0", {"k", "v", "w"}, ""),
                  R"({"data":[{"k":1,"v":"b","w":"c"},{"k":9}]})");
        EXPECT_EQ(call("delete", std::string(db), std::string("main.t"),
                       std::string("k=9")),
                  0);
        EXPECT_EQ(select(db, "t", {"k"}, ""), R"({"data":[{"k":1}]})");
        // A quoted column is named in the answer by its requested text, quotes included.
        EXPECT_EQ(select(db, "\"my table\"", {"\"a b\"", "c"}, ""),
                  R"({"data":[{"\"a b\"":5,"c":"x"}]})");
    }
    EXPECT_THAT(daemon.output(),
                HasSubstr("update main.t set \"w\"=\"c\" where k=1; \n"));

    // A name that makes no statement, and a value the bus cannot give as
    // i or s, are refused.
    const std::string mem = "memery";
    // An empty table name leaves a statement that does not prepare, so the call is refused.
    EXPECT_EQ(errorOf([&] {
                  call("insert", mem, std::string(""), Values{{"k", 1}});
              }),
              invalidArgs);
    EXPECT_EQ(
        errorOf([&] {
            // 2.5 travels as a double, which is neither i nor s, so the call is refused.
            call("insert", mem, std::string("t"), Values{{"k", 2}, {"v", 2.5}});
        }),
        invalidArgs);
}

// Even with writable_schema turned on, each write method's statement on the schema table is
// refused.
TEST_F(RoundTripTest, BuiltStatementsKeepTheGuardsOfExecSql)
{
    for (const char* db : keywords)
    {
        SCOPED_TRACE(db);
        const std::string kw = db;
        ASSERT_EQ(execSql(kw, "PRAGMA writable_schema=ON"), 0);
        EXPECT_EQ(errorOf([&] {
                      call("insert", kw, std::string("main.sqlite_master"),
                           Values{{"type", "table"}, {"name", "x"}});
                  }),
                  invalidArgs);
        EXPECT_EQ(errorOf([&] {
                      call("update", kw, std::string("sqlite_schema"),
                           std::string("name='t'"), Values{{"sql", "x"}});
                  }),
                  invalidArgs);
        EXPECT_EQ(errorOf([&] {
                      call("delete", kw, std::string("sqlite_master"),
                           std::string("name='t'"));
                  }),
                  invalidArgs);
        // t stays empty, so no refused call wrote anything.
        EXPECT_EQ(select(db, "t", {"k"}, ""), R"({"data":[]})");
    }
}

// One use of the FTS3 tokenizer function through a method.
struct TokenizerUse
{
    // Label for SCOPED_TRACE.
    const char* name;
    // Makes one call that brings fts3_tokenizer into a statement; the call is expected to end in
    // InvalidArgs.
    std::function<void(RoundTripTest&, const std::string&)> use;
};

// fts3_tokenizer() answers a library address with one argument and installs
// any pointer as a tokenizer with two: a statement that uses it does not
// prepare, whichever method brings it.
TEST_F(RoundTripTest, TheTokenizerFunctionIsRefusedOnEveryPath)
{
    const std::vector<TokenizerUse> uses = {
        {"select column",
         [](RoundTripTest& t, const std::string& db) {
             t.select(db, "t", {"hex(fts3_tokenizer('simple'))"}, "");
         }},
        {"select condition",
         [](RoundTripTest& t, const std::string& db) {
             t.select(db, "t", {"k"}, "fts3_tokenizer('simple') is not null");
         }},
        {"execSql, one argument",
         [](RoundTripTest& t, const std::string& db) {
             t.execSql(db, "select fts3_tokenizer('simple')");
         }},
        {"execSql, two arguments",
         [](RoundTripTest& t, const std::string& db) {
             t.execSql(
                 db, "select fts3_tokenizer('mine', fts3_tokenizer('simple'))");
         }},
        {"execSql, two arguments, any pointer",
         [](RoundTripTest& t, const std::string& db) {
             // Upper- and lower-case letters in the function name and a blob argument are refused
             // just the same.
             t.execSql(db,
                       "select FTS3_Tokenizer('simple', X'4141414141414141')");
         }},
        {"delete condition",
         [](RoundTripTest& t, const std::string& db) {
             t.call("delete", db, std::string("t"),
                    std::string("fts3_tokenizer('simple') > 0"));
         }},
        {"update condition",
         [](RoundTripTest& t, const std::string& db) {
             t.call("update", db, std::string("t"),
                    std::string("length(fts3_tokenizer('simple'))"),
                    Values{{"v", "x"}});
         }},
        {"a trigger's statement",
         [](RoundTripTest& t, const std::string& db) {
             // This insert names no function itself; it is refused because the trigger made below
             // uses fts3_tokenizer.
             t.call("insert", db, std::string("t"),
                    Values{{"k", 7}, {"v", "fires"}});
         }},
    };
    for (const char* db : keywords)
    {
        // The one row that every refused call must leave untouched.
        ASSERT_EQ(execSql(db, "insert into t(k, v) values (1, 'kept')"), 0);
        // Collects anything the trigger manages to write, so an empty table afterwards shows it
        // never ran.
        ASSERT_EQ(execSql(db, "create table leaked(x)"), 0);
        ASSERT_EQ(execSql(db, "create trigger tr after insert on t begin "
                              "insert into leaked values "
                              "(hex(fts3_tokenizer('simple'))); end"),
                  0);
        // Each use is made in turn on the same database, after the trigger is in place.
        for (const auto& u : uses)
        {
            SCOPED_TRACE(std::string(db) + ": " + u.name);
            EXPECT_EQ(errorOf([&] { u.use(*this, db); }), invalidArgs);
        }
        // leaked stays empty and t holds only its first row, so the refused insert of k=7 did not
        // land either.
        EXPECT_EQ(select(db, "leaked", {"x"}, ""), R"({"data":[]})");
        EXPECT_EQ(select(db, "t", {"k", "v"}, ""),
                  R"({"data":[{"k":1,"v":"kept"}]})");
        // The tokenizer works on as SQLite's own.
        EXPECT_EQ(execSql(db, "create virtual table f using fts3(a, "
                              "tokenize=simple)"),
                  0);
        // Unlike the refused uses, the tokenizer itself still works: a full-text match finds the
        // inserted row.
        EXPECT_EQ(execSql(db, "insert into f values ('one two')"), 0);
        EXPECT_EQ(select(db, "f", {"a"}, "f match 'two'"),
                  R"({"data":[{"a":"one two"}]})");
    }
    // These refusals are not logged as write failures.
    EXPECT_THAT(log(), Not(HasSubstr("failed")));
}

TEST_F(RoundTripTest, WriteFailuresAnswerTheSqliteCodeAndAreLogged)
{
    for (const char* db : keywords)
    {
        SCOPED_TRACE(db);
        const std::string kw = db;
        // A duplicate primary key answers SQLITE_CONSTRAINT as the reply value, not as a D-Bus
        // error.
        ASSERT_EQ(call("insert", kw, std::string("t"), Values{{"k", 1}}), 0);
        EXPECT_EQ(call("insert", kw, std::string("t"), Values{{"k", 1}}),
                  SQLITE_CONSTRAINT);
        // An empty value map makes no statement.
        EXPECT_EQ(call("insert", kw, std::string("t"), Values{}),
                  SQLITE_MISUSE);
        // As with insert, an empty value map makes no statement and answers SQLITE_MISUSE.
        EXPECT_EQ(
            call("update", kw, std::string("t"), std::string("k=1"), Values{}),
            SQLITE_MISUSE);
        // A condition that does not prepare gives a D-Bus error, unlike the coded answers above.
        EXPECT_EQ(errorOf([&] {
                      call("update", kw, std::string("t"), std::string("k=="),
                           Values{{"v", "x"}});
                  }),
                  invalidArgs);
        // A table with no primary key columns is refused.
        EXPECT_EQ(errorOf([&] {
                      call("createTable", kw, std::string("n"),
                           Strings{"a TEXT"}, Strings{});
                  }),
                  invalidArgs);
    }
    auto lines = log();
    // The two databases log different lines for a failed insert; both must appear.
    EXPECT_THAT(lines, HasSubstr("insert data from memery db of t failed\n"));
    EXPECT_THAT(lines, HasSubstr("insert data from permanent in memery db of t "
                                 "failed\n"));
}

TEST_F(RoundTripTest, KeywordsAreComparedExactly)
{
    // A keyword differing in case, with a trailing blank, or empty matches neither database.
    for (const char* db : {"Memery", "PERMANENT", "memery ", ""})
    {
        SCOPED_TRACE(db);
        const std::string kw = db;
        // Every write method answers 0 for an unknown keyword, though nothing is written.
        EXPECT_EQ(call("insert", kw, std::string("t"), Values{{"k", 1}}), 0);
        EXPECT_EQ(call("replace", kw, std::string("t"), Values{{"k", 1}}), 0);
        EXPECT_EQ(call("update", kw, std::string("t"), std::string(""),
                       Values{{"k", 1}}),
                  0);
        EXPECT_EQ(call("delete", kw, std::string("t"), std::string("")), 0);
        EXPECT_EQ(call("createTable", kw, std::string("x"), Strings{"a"},
                       Strings{"a"}),
                  0);
        // execSql answers 0 here, persistenceMemDb answers -1, and select answers empty data.
        EXPECT_EQ(execSql(kw, "drop table t"), 0);
        EXPECT_EQ(call("persistenceMemDb", kw), -1);
        EXPECT_EQ(select(kw, "t", {"k"}, ""), R"({"data":[]})");
        // The keyword is tested before anything of the statement.
        EXPECT_EQ(
            call("insert", kw, std::string("no such ("), Values{{"k) (", 1}}),
            0);
        EXPECT_EQ(call("update", kw, std::string(""), std::string("=="),
                       Values{{"k", 1}}),
                  0);
        EXPECT_EQ(select(kw, "no such (", {""}, "=="), R"({"data":[]})");
    }
    // Both real databases' t tables are still empty, so no unknown-keyword call reached them.
    for (const char* db : keywords)
    {
        EXPECT_EQ(select(db, "t", {"k"}, ""), R"({"data":[]})");
    }
    auto lines = log();
    // Each method logs its own line naming the given keyword, followed by an empty line.
    for (const char* line :
         {"insert db name err err name is Memery\n\n",
          "replace db name err err name is Memery\n\n",
          "update db name err err name is Memery\n\n",
          "delete db name err err name is Memery\n\n",
          "create table to  db name err, err name is Memery\n\n",
          "db name err err name is PERMANENT\n\n"})
    {
        EXPECT_THAT(lines, HasSubstr(line));
    }
}

TEST_F(RoundTripTest, SelectAnswersEachValueType)
{
    // Columns of each storage class, including one (n) that stays NULL.
    ASSERT_EQ(execSql("memery", "create table s(i INTEGER, r REAL, x TEXT, "
                                "b BLOB, n TEXT)"),
              0);
    // 4294967301 is 2^32 + 5, and the second row is all NULL.
    ASSERT_EQ(execSql("memery", "insert into s values (4294967301, 2.5, "
                                "'ü', x'00ff', NULL), (NULL, NULL, NULL, "
                                "NULL, NULL)"),
              0);
    // No row has i = 5, because i is stored as 4294967301.
    EXPECT_EQ(select("memery", "s", {"i", "r", "x", "b", "n"}, "i = 5"),
              R"({"data":[]})");
    // i is answered as 5, the low 32 bits of 4294967301; the blob b and the NULL n are left out. A
    // trailing semicolon in the condition is accepted.
    EXPECT_EQ(select("memery", "s", {"i", "r", "x", "b", "n"}, "r = 2.5;"),
              R"({"data":[{"i":5,"r":2.5,"x":"ü"}]})");
    // A row whose requested values are all NULL is written as null instead of an object.
    EXPECT_EQ(select("memery", "s", {"i", "n"}, "i is null"),
              R"({"data":[null]})");
    // Expressions are named by the requested text.
    EXPECT_EQ(select("memery", "s", {"count(*)", "max(r) + 1"}, ""),
              R"j({"data":[{"count(*)":2,"max(r) + 1":3.5}]})j");
    // "*" names every column by SQLite's name.
    EXPECT_EQ(select("memery", "s", {"*"}, "i is not null"),
              R"({"data":[{"i":5,"r":2.5,"x":"ü"}]})");
    // "x" before "*" names x twice, but the member is written once.
    EXPECT_EQ(select("memery", "s", {"x", "*"}, "i is not null"),
              R"({"data":[{"i":5,"r":2.5,"x":"ü"}]})");

    // Each of these fails either when it prepares or when it steps, and is answered with
    // InvalidArgs.
    const std::vector<std::pair<const char*, Strings>> refused = {
        {"no columns", {}},
        {"unknown column", {"nosuch"}},
        {"run-time error", {"abs(-9223372036854775807 - 1)"}},
        {"text that is not UTF-8", {"cast(x'ff41' as text)"}},
    };
    for (const auto& [name, columns] : refused)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf([&] { select("memery", "s", columns, ""); }),
                  invalidArgs);
    }
    EXPECT_EQ(errorOf([&] { select("memery", "nosuch", {"a"}, ""); }),
              invalidArgs);
    EXPECT_EQ(errorOf([&] { select("memery", "s", {"i"}, "i =="); }),
              invalidArgs);

    // The rows are printed.
    auto out = daemon.output();
    // Each printed value is followed by " columnName ", the name and a tab; blobs and NULLs are
    // not printed.
    EXPECT_THAT(
        out, HasSubstr("5 columnName i\t2.5 columnName r\tü columnName x\t\n"));
}

TEST_F(RoundTripTest, SelectAnswersKeepTheirExactText)
{
    // Holds each character that JSON must escape, plus DEL and multi-byte UTF-8, which pass
    // through unchanged.
    const std::string awkward = "q\"b\\s/\n\t\r\b\f\x01\x1f\x7f ü ✓ 😀";
    ASSERT_EQ(call("insert", std::string("memery"), std::string("t"),
                   Values{{"k", -7}, {"v", awkward}}),
              0);
    ASSERT_EQ(call("insert", std::string("memery"), std::string("t"),
                   Values{{"k", 8}, {"w", std::string("w")}}),
              0);
    // Columns without types keep each value's own storage class.
    ASSERT_EQ(execSql("memery", "create table n(a, b)"), 0);
    // 9e999 overflows to infinity, which the answer writes as null.
    ASSERT_EQ(execSql("memery", "insert into n values (1e100, x'00'), "
                                "(NULL, NULL), (-0.5, 'b'), (9e999, 3)"),
              0);
    // Rows in order, members by name, escapes as before, the same name
    // twice written once.
    EXPECT_EQ(select("memery", "t", {"w", "v", "k", "k"}, ""),
              "{\"data\":[{\"k\":-7,\"v\":\"q\\\"b\\\\s/\\n\\t\\r\\b\\f"
              "\\u0001\\u001f\x7f ü ✓ 😀\"},{\"k\":8,\"w\":\"w\"}]}");
    // Reals, blobs left out, a row without values, infinity as null.
    EXPECT_EQ(
        select("memery", "n", {"b", "a"}, ""),
        R"({"data":[{"a":1e+100},null,{"a":-0.5,"b":"b"},{"a":null,"b":3}]})");
    // What the answer says, nlohmann reads back.
    auto parsed = json::parse(select("memery", "t", {"v"}, "k = -7"));
    // nlohmann parses the answer back to the exact stored text.
    EXPECT_EQ(parsed["data"][0]["v"], awkward);
}

// Values of every kind, one row each: NULLs, integers beyond 32 bits,
// reals (negative zero, infinities), texts with escapes, control
// characters, UTF-8 and a NUL inside, blobs, texts that look like numbers.
const char* const valueRows =
    "insert into v values "
    "(NULL, NULL, NULL), "
    "(0, -1, 2147483647), "
    "(-2147483648, 4294967301, 9223372036854775807), "
    "(-9223372036854775808, 2147483648, 0.0), "
    "(-0.0, 1.5, 0.1), "
    "(1e100, 1e-7, 123456789.125), "
    "(9e999, -9e999, 3.0), "
    "('', 'plain', 'q\"b\\s/'), "
    "(char(10, 9, 13, 8, 12, 1, 31, 127), 'naïve – ✓ 温度 😀', "
    "char(128, 2047, 2048, 65533, 65536)), "
    "(cast(x'61006263' as text), 'after', x'00ff'), "
    "(x'', x'41', NULL), "
    "('12', ' 7 ', '1e3')";

// The rows of `valueRows` as select answers them, members by name.
const std::string valueAnswer =
    "{\"data\":[null,{\"a\":0,\"b\":-1,\"c\":2147483647},"
    "{\"a\":-2147483648,\"b\":5,\"c\":-1},"
    "{\"a\":0,\"b\":-2147483648,\"c\":0.0},"
    "{\"a\":-0.0,\"b\":1.5,\"c\":0.1},"
    "{\"a\":1e+100,\"b\":1e-07,\"c\":123456789.125},"
    "{\"a\":null,\"b\":null,\"c\":3.0},"
    "{\"a\":\"\",\"b\":\"plain\",\"c\":\"q\\\"b\\\\s/\"},"
    "{\"a\":\"\\n\\t\\r\\b\\f\\u0001\\u001f\177\",\"b\":\"naïve – ✓ 温度 😀\","
    "\"c\":\"\302\200\337\277\340\240\200\357\277\275\360\220\200\200\"},"
    "{\"a\":\"a\\u0000bc\",\"b\":\"after\"},"
    "null,{\"a\":\"12\",\"b\":\" 7 \",\"c\":\"1e3\"}]}";

// One pinned select: the columns requested, its exact answer, and the exact lines it prints.
struct PinnedSelect
{
    const char* name;
    Strings columns;
    std::string answer;
    std::string printed; // the lines on standard output
};

TEST_F(DbhubTest, SelectAnswersAndPrintsEachValueExactly)
{
    const std::vector<PinnedSelect> selects = {
        {"named by the request",
         {"c", "b", "a"},
         valueAnswer,
         "\n"
         "2147483647 columnName c\t-1 columnName b\t0 columnName a\t\n"
         "-1 columnName c\t5 columnName b\t-2147483648 columnName a\t\n"
         "0.0 columnName c\t-2147483648 columnName b\t0 columnName a\t\n"
         "0.1 columnName c\t1.5 columnName b\t-0.0 columnName a\t\n"
         "123456789.125 columnName c\t1e-07 columnName b\t1e+100 columnName a"
         "\t\n"
         "3.0 columnName c\tnull columnName b\tnull columnName a\t\n"
         "q\"b\\s/ columnName c\tplain columnName b\t columnName a\t\n"
         "\\xc2\\x80\337\277\340\240\200\357\277\275\360\220\200\200 columnName c"
         "\tnaïve – ✓ 温度 😀 columnName b\t"
         "\\n\\t\\r\\x08\\x0c\\x01\\x1f\\x7f columnName a\t\n"
         "after columnName b\ta\\x00bc columnName a\t\n"
         "\n"
         "1e3 columnName c\t 7  columnName b\t12 columnName a\t\n"},
        {"named by SQLite",
         {"*"},
         valueAnswer,
         "\n"
         "0 columnName a\t-1 columnName b\t2147483647 columnName c\t\n"
         "-2147483648 columnName a\t5 columnName b\t-1 columnName c\t\n"
         "0 columnName a\t-2147483648 columnName b\t0.0 columnName c\t\n"
         "-0.0 columnName a\t1.5 columnName b\t0.1 columnName c\t\n"
         "1e+100 columnName a\t1e-07 columnName b\t123456789.125 columnName c"
         "\t\n"
         "null columnName a\tnull columnName b\t3.0 columnName c\t\n"
         " columnName a\tplain columnName b\tq\"b\\s/ columnName c\t\n"
         "\\n\\t\\r\\x08\\x0c\\x01\\x1f\\x7f columnName a\tnaïve – ✓ 温度 😀 "
         "columnName b\t"
         "\\xc2\\x80\337\277\340\240\200\357\277\275\360\220\200\200 columnName c"
         "\t\n"
         "a\\x00bc columnName a\tafter columnName b\t\n"
         "\n"
         "12 columnName a\t 7  columnName b\t1e3 columnName c\t\n"},
        {"a name twice, the last with a value counts",
         {"*", "c as a"},
         "{\"data\":[null,{\"a\":2147483647,\"b\":-1,\"c\":2147483647},"
         "{\"a\":-1,\"b\":5,\"c\":-1},"
         "{\"a\":0.0,\"b\":-2147483648,\"c\":0.0},"
         "{\"a\":0.1,\"b\":1.5,\"c\":0.1},"
         "{\"a\":123456789.125,\"b\":1e-07,\"c\":123456789.125},"
         "{\"a\":3.0,\"b\":null,\"c\":3.0},"
         "{\"a\":\"q\\\"b\\\\s/\",\"b\":\"plain\",\"c\":\"q\\\"b\\\\s/\"},"
         "{\"a\":\"\302\200\337\277\340\240\200\357\277\275\360\220\200\200"
         "\",\"b\":\"naïve – ✓ 温度 😀\","
         "\"c\":\"\302\200\337\277\340\240\200\357\277\275\360\220\200\200\"},"
         "{\"a\":\"a\\u0000bc\",\"b\":\"after\"},"
         "null,{\"a\":\"1e3\",\"b\":\" 7 \",\"c\":\"1e3\"}]}",
         "\n"
         "0 columnName a\t-1 columnName b\t2147483647 columnName c\t"
         "2147483647 columnName a\t\n"
         "-2147483648 columnName a\t5 columnName b\t-1 columnName c\t"
         "-1 columnName a\t\n"
         "0 columnName a\t-2147483648 columnName b\t0.0 columnName c\t"
         "0.0 columnName a\t\n"
         "-0.0 columnName a\t1.5 columnName b\t0.1 columnName c\t"
         "0.1 columnName a\t\n"
         "1e+100 columnName a\t1e-07 columnName b\t123456789.125 columnName c"
         "\t123456789.125 columnName a\t\n"
         "null columnName a\tnull columnName b\t3.0 columnName c\t"
         "3.0 columnName a\t\n"
         " columnName a\tplain columnName b\tq\"b\\s/ columnName c\t"
         "q\"b\\s/ columnName a\t\n"
         "\\n\\t\\r\\x08\\x0c\\x01\\x1f\\x7f columnName a\tnaïve – ✓ 温度 😀 "
         "columnName b\t"
         "\\xc2\\x80\337\277\340\240\200\357\277\275\360\220\200\200 columnName c"
         "\t"
         "\\xc2\\x80\337\277\340\240\200\357\277\275\360\220\200\200 columnName a"
         "\t\n"
         "a\\x00bc columnName a\tafter columnName b\t\n"
         "\n"
         "12 columnName a\t 7  columnName b\t1e3 columnName c\t"
         "1e3 columnName a\t\n"},
    };
    // Both databases hold the same rows, so their answers and printed lines must match byte for
    // byte.
    for (const char* db : keywords)
    {
        ASSERT_EQ(execSql(db, "create table v(a, b, c)"), 0);
        ASSERT_EQ(execSql(db, valueRows), 0);
        for (const auto& pinned : selects)
        {
            // Twice: a select asked again answers the same.
            for (int round = 0; round < 2; ++round)
            {
                SCOPED_TRACE(std::string(db) + ": " + pinned.name + ", round " +
                             std::to_string(round));
                // Records where output stood before the select, so only this select's lines are
                // compared.
                const auto before = daemon.output().size();
                EXPECT_EQ(select(db, "v", pinned.columns, ""), pinned.answer);
                EXPECT_EQ(daemon.output().substr(before), pinned.printed);
            }
        }
    }
}

// A call and the exact bytes it prints on standard output.
struct PrintedStep
{
    const char* name;
    std::function<void()> call;
    std::string printed;
};

// A caller's text is printed with its control characters escaped, so it stays on one line and
// sends no terminal codes.
TEST_F(DbhubTest, OutsideTextIsPrintedEscapedOnOneLine)
{
    // A caller's text that would end the line and colour the terminal.
    const std::string forged = "one\ntwo\x1b[2J";
    const std::vector<PrintedStep> steps = {
        {"a statement's text",
         [&] {
             // The ESC in the quoted column name is printed as \x1b.
             ASSERT_EQ(execSql("memery", "create table p(v, \"w\x1b\" "
                                         "default 'd')"),
                       0);
         },
         "create table p(v, \"w\\x1b\" default 'd') \n"},
        {"a value written in the statement",
         [&] {
             // The value's newline and ESC are printed as \n and \x1b inside its quotes.
             ASSERT_EQ(call("replace", std::string("memery"), std::string("p"),
                            Values{{"v", forged}}),
                       0);
         },
         "replace into p (v)  values (\"one\\ntwo\\x1b[2J\" ) ; \n"},
        {"a row's value and a requested name",
         [&] {
             // Both the value and the requested expression text are escaped when printed,
             // including the \r inside the expression.
             select("memery", "p", {"v", "'\r' || v"}, "");
         },
         "one\\ntwo\\x1b[2J columnName v\t"
         "\\rone\\ntwo\\x1b[2J columnName '\\r' || v\t\n"},
        {"a column's name from SQLite",
         [&] { select("memery", "p", {"*"}, ""); },
         "one\\ntwo\\x1b[2J columnName v\td columnName w\\x1b\t\n"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Only the bytes printed by this step are compared.
        const auto before = daemon.output().size();
        step.call();
        EXPECT_EQ(daemon.output().substr(before), step.printed);
    }
}

// A statement that fails part way: the rows read before the failing step
// are printed, as each row is as it is read; the caller gets the error.
TEST_F(DbhubTest, RowsReadBeforeAFailingStepArePrinted)
{
    for (const char* db : keywords)
    {
        SCOPED_TRACE(db);
        // Columns without types keep each inserted value's storage class.
        ASSERT_EQ(execSql(db, "create table o(k, x)"), 0);
        // abs() of the smallest integer overflows in the third row.
        ASSERT_EQ(execSql(db, "insert into o values (1, 1), (2, 'two\n'), "
                              "(3, -9223372036854775808), (4, 4)"),
                  0);
        auto before = daemon.output().size();
        // Stepping the third row overflows in abs(), and the call is refused.
        EXPECT_EQ(errorOf([&] {
                      select(db, "o", {"abs(x)", "x"}, "k > 0");
                  }),
                  invalidArgs);
        // The first two rows were printed before the failure; abs('two\n') gives the real 0.0.
        EXPECT_EQ(daemon.output().substr(before),
                  "1 columnName abs(x)\t1 columnName x\t\n"
                  "0.0 columnName abs(x)\ttwo\\n columnName x\t\n");

        // The service goes on, and prints the next answer's rows alone.
        before = daemon.output().size();
        // The next select answers normally, and the output holds its row alone.
        EXPECT_EQ(select(db, "o", {"x"}, "k = 4"), R"({"data":[{"x":4}]})");
        EXPECT_EQ(daemon.output().substr(before), "4 columnName x\t\n");
    }
}

// One step of a session: a statement run with execSql (answering 0), or a
// select of `columns` from s and its answer ("refused": InvalidArgs).
struct SessionStep
{
    // The database keyword for this step.
    const char* db;
    // A statement for execSql; an empty text marks a select step instead.
    const char* sql;
    // The columns to select from table s on a select step.
    Strings columns = {};
    // The expected answer, or "refused" when InvalidArgs is expected.
    std::string answer = {};
};

TEST_F(DbhubTest, SelectReadsTheTableAsItIsNow)
{
    // The steps share one daemon in order, so each depends on the tables left by those before it.
    const std::vector<SessionStep> steps = {
        {"memery", "create table s(x, z)"},
        {"memery", "insert into s (x) values (1)"},
        {"memery", "", {"x"}, R"({"data":[{"x":1}]})"},
        {"memery", "", {"*"}, R"({"data":[{"x":1}]})"},
        // A column added shows in "*".
        {"memery", "alter table s add column y"},
        {"memery", "update s set y = 2"},
        {"memery", "", {"*"}, R"({"data":[{"x":1,"y":2}]})"},
        {"memery", "", {"x"}, R"({"data":[{"x":1}]})"},
        // The same text on the other database reads that one.
        {"permanent", "create table s(x)"},
        {"permanent", "insert into s values (7)"},
        {"permanent", "", {"x"}, R"({"data":[{"x":7}]})"},
        {"memery", "", {"x"}, R"({"data":[{"x":1}]})"},
        // A table dropped is gone; one made again under its name is read.
        {"memery", "drop table s"},
        {"memery", "", {"x"}, "refused"},
        {"memery", "", {"*"}, "refused"},
        {"memery", "create table s(y, x)"},
        {"memery", "insert into s values (3, 4)"},
        {"memery", "", {"x"}, R"({"data":[{"x":4}]})"},
        {"memery", "", {"*"}, R"({"data":[{"x":4,"y":3}]})"},
        {"permanent", "", {"x"}, R"({"data":[{"x":7}]})"},
        // A select that fails on its second row leaves nothing running: a
        // vacuum (refused while a statement runs) goes through.
        {"memery", "insert into s values (5, cast(x'ff' as text))"},
        {"memery", "", {"x"}, "refused"},
        {"memery", "vacuum"},
        {"memery", "delete from s where y = 5"},
        {"memery", "", {"x"}, R"({"data":[{"x":4}]})"},
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " on " + step.db + ": " +
                     step.sql);
        // A non-empty statement means an execSql step, which must answer 0.
        if (step.sql[0] != '\0')
        {
            EXPECT_EQ(execSql(step.db, step.sql), 0);
        }
        else if (step.answer == "refused")
        {
            EXPECT_EQ(errorOf([&] { select(step.db, "s", step.columns, ""); }),
                      invalidArgs);
        }
        else
        {
            EXPECT_EQ(select(step.db, "s", step.columns, ""), step.answer);
        }
    }
}

TEST_F(DbhubTest, AnswersTooLargeForTheBusAreRefusedAndTheServiceStays)
{
    ASSERT_EQ(execSql("memery", "create table kept(x)"), 0);
    ASSERT_EQ(execSql("memery", "insert into kept values ('still here')"), 0);
    // 33,600,000 characters: more than a bus message can carry.
    ASSERT_EQ(execSql("memery", "create table b3 as select "
                                "hex(zeroblob(16800000)) as x"),
              0);
    // The answer of about 33.6 million characters exceeds the bus bound, so the call must end in
    // an error, not an answer.
    try
    {
        select("memery", "b3", {"x"}, "");
        ADD_FAILURE() << "answered";
    }
    catch (const sdbus::Error& e)
    {
        // Refused with the standard D-Bus LimitsExceeded name and a message that mentions bytes.
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.LimitsExceeded");
        EXPECT_THAT(e.getMessage(), HasSubstr("bytes"));
    }
    // After the refusal, the service still answers other selects.
    EXPECT_EQ(select("memery", "kept", {"x"}, ""),
              R"({"data":[{"x":"still here"}]})");

    // An answer of exactly the bound comes through; one byte more does not.
    auto column = [](size_t textBytes) {
        return "substr(x, 1, " + std::to_string(textBytes) + ")";
    };
    // The answer is the wrapper text plus the member name, which is the requested text, plus the
    // value; column(10000000) has the same length as column(fits) only while fits has eight
    // digits.
    const size_t frame =
        std::string(R"({"data":[{"":""}]})").size() + column(10000000).size();
    // Hex text needs no escaping, so selecting `fits` characters gives an answer of exactly
    // maxReplyBytes bytes.
    const size_t fits = maxReplyBytes - frame;
    EXPECT_EQ(select("memery", "b3", {column(fits)}, "").size(), maxReplyBytes);
    // One more character goes past the bound and is refused.
    EXPECT_EQ(errorOf([&] { select("memery", "b3", {column(fits + 1)}, ""); }),
              "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_EQ(select("memery", "kept", {"x"}, ""),
              R"({"data":[{"x":"still here"}]})");
}

// Each method is called with (string, int32) arguments that match none of their signatures.
TEST_F(DbhubTest, CallsWithOtherArgumentTypesAreRefusedByTheBusLibrary)
{
    ASSERT_EQ(execSql("memery", "create table a(x)"), 0);
    for (const char* method : {"insert", "select", "persistenceMemDb"})
    {
        SCOPED_TRACE(method);
        auto error = errorOf([&] {
            int32_t reply = 0;
            proxy->callMethod(method)
                .onInterface(iface)
                .withArguments(std::string("memery"), 7)
                .storeResultsTo(reply);
        });
        // Any D-Bus error name passes; the test checks only that the call failed.
        EXPECT_FALSE(error.empty());
    }
    // The service is still there.
    EXPECT_EQ(select("memery", "a", {"x"}, ""), R"({"data":[]})");
}

TEST_F(DbhubTest, CommandLineWordsAreAccepted)
{
    for (const char* word : {"print_on", "print_off"})
    {
        // The daemon must restart with each word and then run statements as usual.
        ASSERT_TRUE(restart({word}));
        EXPECT_EQ(execSql("memery", "create table c(x)"), 0);
    }
}

} // namespace
} // namespace dbhub::test
