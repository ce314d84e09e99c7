// dbhubd round trips beside the D-Bus floor and SQLite itself.
//
// Starts a private bus, dbhubd under a temporary root and a bare sdbus-c++
// echo server (this program again, with --echo-server), then times, on one
// client connection:
//   echo             the echo method, with select's arguments and a reply of
//                    the size of select's (the cost of D-Bus alone);
//   select/insert    the db_operate methods on "memery" (and an insert on
//                    "permanent", which also writes the file);
//   direct           the same statements prepared and run on SQLite in this
//                    process.
// The rows are timed in interleaved rounds, so that a busy moment of the
// machine does not fall on one row alone; each row reports its median round.
//
// Usage: dbhub_bench [--calls N]   (default 5000 calls per row; a tenth of
// that for the insert on "permanent")
#include <algorithm>
#include <bench/rounds.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

constexpr const char* echoName = "xyz.openbmc_project.bench.echo";
constexpr const char* echoPath = "/xyz/openbmc_project/bench/echo";
constexpr const char* echoIface = "xyz.openbmc_project.bench.Echo";

constexpr const char* dbService = "xyz.openbmc_project.data_center";
constexpr const char* dbPath = "/xyz/openbmc_project/data_center";
constexpr const char* dbIface = "xyz.openbmc_project.data_center.db_operate";

constexpr int rounds = 5;

using Strings = std::vector<std::string>;
using Values = std::map<std::string, sdbus::Variant>;

int echoServer()
{
    auto bus = sdbus::createSystemBusConnection(echoName);
    auto object = sdbus::createObject(*bus, echoPath);
    object->registerMethod("echo").onInterface(echoIface).implementedAs(
        [](const std::string&, const std::string&, const Strings&,
           const std::string& reply) { return reply; });
    object->finishRegistration();
    bus->enterEventLoop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int calls = 5000;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--echo-server")
        {
            return echoServer();
        }
        if (arg == "--calls" && i + 1 < argc)
        {
            calls = std::max(1, std::atoi(argv[++i]));
        }
    }
    bench::defaultBuildDir();

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")});
    testbench::Process echo({bench::selfPath(), "--echo-server"});
    if (!bus.waitForName(dbService) || !bus.waitForName(echoName))
    {
        std::fprintf(stderr, "dbhub_bench: services did not start\n%s\n",
                     dbhubd.output().c_str());
        return 1;
    }

    auto connection = sdbus::createSystemBusConnection();
    auto db = sdbus::createProxy(*connection, dbService, dbPath);
    auto echoProxy = sdbus::createProxy(*connection, echoName, echoPath);

    auto execSql = [&](const std::string& keyword, const std::string& sql) {
        int32_t rc = -1;
        db->callMethod("execSql")
            .onInterface(dbIface)
            .withArguments(keyword, sql)
            .storeResultsTo(rc);
        return rc;
    };
    const std::string table =
        "create table b(k INTEGER PRIMARY KEY, v TEXT, n INTEGER)";
    const std::string firstRow = "insert into b values (1, 'one', 10)";
    mx::sqlite3pp::database direct(":memory:");
    if (execSql("memery", table) != 0 || execSql("permanent", table) != 0 ||
        execSql("memery", firstRow) != 0 ||
        direct.execute(table.c_str()) != SQLITE_OK ||
        direct.execute(firstRow.c_str()) != SQLITE_OK)
    {
        std::fprintf(stderr, "dbhub_bench: cannot prepare the tables\n");
        return 1;
    }

    const Strings columns = {"k", "v", "n"};
    auto select = [&] {
        std::string reply;
        db->callMethod("select")
            .onInterface(dbIface)
            .withArguments(std::string("memery"), std::string("b"), columns,
                           std::string("k=1"))
            .storeResultsTo(reply);
        return reply;
    };
    const std::string selectReply = select();

    // Every insert takes a new key.
    int key = 1000;
    auto insert = [&](const std::string& keyword, int n) {
        int32_t rc = 0;
        db->callMethod("insert")
            .onInterface(dbIface)
            .withArguments(
                keyword, std::string("b"),
                Values{{"k", ++key}, {"v", std::string("value")}, {"n", n}})
            .storeResultsTo(rc);
    };

    std::vector<bench::Row> rows = {
        {"echo (D-Bus floor)", calls,
         [&](int) {
             std::string reply;
             echoProxy->callMethod("echo")
                 .onInterface(echoIface)
                 .withArguments(std::string("memery"), std::string("b"),
                                columns, selectReply)
                 .storeResultsTo(reply);
         }},
        {"select memery", calls, [&](int) { select(); }},
        {"insert memery", calls, [&](int n) { insert("memery", n); }},
        {"insert permanent", std::max(1, calls / 10),
         [&](int n) { insert("permanent", n); }},
        {"select direct SQLite", calls,
         [&](int) {
             mx::sqlite3pp::query q(direct, "select k, v, n from b where k=1;");
             for (auto row : q)
             {
                 (void)row.get<int>(0);
                 (void)row.get<char const*>(1);
                 (void)row.get<int>(2);
             }
         }},
        {"insert direct SQLite", calls,
         [&](int n) {
             mx::sqlite3pp::command cmd(direct, "insert into b (k, n, v)  "
                                                "values (?, ?, ?) ;");
             cmd.binder() << ++key << n << "value";
             cmd.execute();
         }},
    };

    rows[0].server = echo.pid();
    for (int i = 1; i <= 3; ++i)
    {
        rows[i].server = dbhubd.pid();
    }
    bench::runRounds(rows, rounds);

    const double floor = bench::median(rows.front().us);
    std::printf("dbhub round trips: %d rounds of %d calls per row (insert "
                "permanent: %d), median round\n",
                rounds, std::max(1, calls / rounds),
                std::max(1, calls / 10 / rounds));
    bench::printRows(rows);
    auto best = [&](const bench::Row& r) {
        return *std::min_element(r.us.begin(), r.us.end());
    };
    std::printf("select / echo = %.2f median, %.2f best rounds (goal: within "
                "1.5)\n",
                bench::median(rows[1].us) / floor,
                best(rows[1]) / best(rows[0]));
    return 0;
}
