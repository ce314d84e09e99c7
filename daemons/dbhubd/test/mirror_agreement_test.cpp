// The mirror and the file of "permanent" hold the same rows whenever no
// caller's transaction is open: select (which reads the mirror) answers
// what the file holds, whatever the statements and whoever else holds the
// file.
#include "dbhub_fixture.hpp"

#include <nlohmann/json.hpp>
#include <optional>

namespace dbhub::test
{
namespace
{

using mx::sqlite3pp::database;
using mx::sqlite3pp::query;

constexpr const char* parentTable =
    "create table parent(id INTEGER PRIMARY KEY, v TEXT)";
constexpr const char* childTable =
    "create table child(id INTEGER PRIMARY KEY, parent INTEGER REFERENCES "
    "parent(id) ON DELETE CASCADE, v TEXT)";

// One execSql on "permanent", its answer, and the lock another process
// holds on the file while it runs (nullptr: none).
struct Step
{
    const char* sql;
    int32_t answer = 0;
    const char* hold = nullptr;
};

struct AgreementCase
{
    const char* name;
    std::vector<Step> steps;
    const char* parentIds; // the ids both hold afterwards
    const char* childIds;
};

constexpr const char* reader = "BEGIN; SELECT count(*) FROM sqlite_master";
constexpr const char* writer = "BEGIN IMMEDIATE";

class MirrorAgreementTest : public DbhubTest
{
protected:
    // The ids of `table` as select answers them and as the file holds them.
    std::pair<std::string, std::string> ids(const std::string& table)
    {
        std::string answered;
        const auto answer = nlohmann::json::parse(
            select("permanent", table, {"id"}, "1 order by id"));
        for (const auto& row : answer["data"])
        {
            answered += (answered.empty() ? "" : ",") + row["id"].dump();
        }
        database file(dbFile().c_str());
        query q(file, ("select group_concat(id, ',') from (select id from " +
                       table + " order by id)")
                          .c_str());
        const auto* held = (*q.begin()).get<char const*>(0);
        return {answered, held ? held : ""};
    }
};

TEST_F(MirrorAgreementTest, SelectAnswersWhatTheFileHoldsAfterEachCase)
{
    const std::vector<AgreementCase> cases = {
        {"foreign keys switched on cascade on both",
         {{"PRAGMA foreign_keys=ON"},
          {"insert into parent values (1, 'p')"},
          {"insert into child values (10, 1, 'c')"},
          {"delete from parent where id = 1"}},
         "",
         ""},
        {"foreign keys switched inside a transaction stay off on both",
         {{"BEGIN"},
          {"pragma foreign_keys = 1"},
          {"COMMIT"},
          {"insert into parent values (1, 'p')"},
          {"insert into child values (10, 1, 'c')"},
          {"delete from parent where id = 1"}},
         "",
         "10"},
        {"a BEGIN IMMEDIATE the file refuses opens nothing",
         {{"BEGIN IMMEDIATE", SQLITE_BUSY, writer},
          {"insert into parent values (1, 'p')"},
          {"ROLLBACK", SQLITE_ERROR}},
         "1",
         ""},
        {"a BEGIN EXCLUSIVE a reader refuses opens nothing",
         {{"/* x */ begin exclusive transaction", SQLITE_BUSY, reader},
          {"insert into parent values (2, 'p')"},
          {"rollback", SQLITE_ERROR}},
         "2",
         ""},
        {"ends after a semicolon end the transaction",
         {{"BEGIN"},
          {"insert into parent values (1, 'p')"},
          {";COMMIT"},
          {" ; ;BEGIN"},
          {"insert into parent values (2, 'p')"},
          {"/* x */;\n-- y\nEND"},
          {";BEGIN"},
          {"insert into parent values (3, 'p')"},
          {";ROLLBACK"}},
         "1,2",
         ""},
        {"INSERT OR ROLLBACK ends the caller's transaction on both",
         {{"insert into parent values (1, 'p')"},
          {"BEGIN"},
          {"insert into parent values (2, 'p')"},
          {"INSERT OR ROLLBACK INTO parent VALUES (1, 'again')",
           SQLITE_CONSTRAINT},
          {"COMMIT", SQLITE_ERROR}},
         "1",
         ""},
        {"a trigger's RAISE(ROLLBACK) ends it on both",
         {{"create trigger no_ten before insert on child when new.id = 10 "
           "begin select raise(rollback, 'no ten'); end"},
          {"SAVEPOINT s1"},
          {"insert into child values (9, NULL, 'c')"},
          {"insert into child values (10, NULL, 'c')", SQLITE_CONSTRAINT},
          {"RELEASE s1", SQLITE_ERROR}},
         "",
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(execSql("permanent", parentTable), 0);
        ASSERT_EQ(execSql("permanent", childTable), 0);
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE(step.sql);
            std::optional<database> holder;
            if (step.hold != nullptr)
            {
                holder.emplace(dbFile().c_str());
                ASSERT_EQ(holder->execute(step.hold), SQLITE_OK);
            }
            EXPECT_EQ(execSql("permanent", step.sql), step.answer);
        }
        const auto [parentAnswered, parentHeld] = ids("parent");
        const auto [childAnswered, childHeld] = ids("child");
        EXPECT_EQ(parentAnswered, parentHeld);
        EXPECT_EQ(childAnswered, childHeld);
        EXPECT_EQ(parentHeld, c.parentIds);
        EXPECT_EQ(childHeld, c.childIds);

        // Nothing was left open: another process writes the file at once.
        {
            database other(dbFile().c_str());
            EXPECT_EQ(other.execute("create table probe(x); drop table probe"),
                      SQLITE_OK);
        }
        ASSERT_EQ(execSql("permanent", "drop table child"), 0);
        ASSERT_EQ(execSql("permanent", "drop table parent"), 0);
        ASSERT_EQ(execSql("permanent", "PRAGMA foreign_keys=OFF"), 0);
    }
}

} // namespace
} // namespace dbhub::test
