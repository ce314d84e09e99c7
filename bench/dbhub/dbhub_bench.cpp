// dbhubd's select and insert beside their D-Bus floor, and its memory.
//
// Starts a private bus, dbhubd under a temporary root and a bare sdbus-c++
// floor service (this program again, with --echo-server). The floor of each
// call is the cheapest sound way to do the same work over the same bus: a
// method with the same arguments that answers a text of the same size, kept
// ready in memory (for select), or 0 (for insert). Each call and its floor
// are timed call by call, alternated; each run gives one ratio, median
// over median.
//
// Goals (the run fails when one is missed, see bench/goal.hpp):
//   select by key                  within 1.5x of its floor
//   whole-table select, per row    within 2x of its floor (1,000 and
//                                  100,000 rows)
//   peak memory of a 100,000-row select: under 3x the answer's size above
//   the idle level, and back within a tenth of it afterwards.
// Scaling rows: whole-table selects of 10, 1,000 and 100,000 rows (the cost
// per row should stay flat), inserts on "memery" and "permanent".
//
// Usage: dbhub_bench [--calls N] [--runs N] [--smoke]
#include <algorithm>
#include <bench/goal.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <testbench/daemon.hpp>
#include <testbench/testbench.hpp>
#include <thread>
#include <vector>

namespace
{

constexpr const char* echoName = "xyz.openbmc_project.bench.echo";
constexpr const char* echoPath = "/xyz/openbmc_project/bench/echo";
constexpr const char* echoIface = "xyz.openbmc_project.bench.Echo";

constexpr const char* dbService = "xyz.openbmc_project.data_center";
constexpr const char* dbPath = "/xyz/openbmc_project/data_center";
constexpr const char* dbIface = "xyz.openbmc_project.data_center.db_operate";

using Strings = std::vector<std::string>;
using Values = std::map<std::string, sdbus::Variant>;

const Strings columns = {"k", "v", "n"};

// The floor service: answers select's arguments with a text it keeps for
// the table (set once with "keep"), and insert's with 0.
int echoServer()
{
    auto bus = sdbus::createSystemBusConnection(echoName);
    auto object = sdbus::createObject(*bus, echoPath);
    std::map<std::string, std::string> answers;
    object->registerMethod("keep").onInterface(echoIface).implementedAs(
        [&](const std::string& table, const std::string& answer) {
            answers[table] = answer;
        });
    object->registerMethod("select").onInterface(echoIface).implementedAs(
        [&](const std::string&, const std::string& table, const Strings&,
            const std::string&) { return answers[table]; });
    object->registerMethod("insert").onInterface(echoIface).implementedAs(
        [](const std::string&, const std::string&, const Values&) {
            return int32_t{0};
        });
    object->finishRegistration();
    bus->enterEventLoop();
    return 0;
}

// Resets the peak resident size (VmHWM) of a process to its current one.
void resetPeak(int pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

class Client
{
public:
    Client() :
        connection(sdbus::createSystemBusConnection()),
        db(sdbus::createProxy(*connection, dbService, dbPath)),
        echo(sdbus::createProxy(*connection, echoName, echoPath))
    {}

    int32_t execSql(const std::string& sql)
    {
        int32_t rc = -1;
        db->callMethod("execSql")
            .onInterface(dbIface)
            .withArguments(std::string("memery"), sql)
            .storeResultsTo(rc);
        return rc;
    }

    std::string select(const std::string& table, const std::string& condition)
    {
        std::string reply;
        db->callMethod("select")
            .onInterface(dbIface)
            .withArguments(std::string("memery"), table, columns, condition)
            .storeResultsTo(reply);
        return reply;
    }

    // Has the floor service answer `table` with `answer`.
    void keep(const std::string& table, const std::string& answer)
    {
        echo->callMethod("keep").onInterface(echoIface).withArguments(table,
                                                                      answer);
    }

    // The floor of a select: the same arguments, an answer of the same size.
    void echoSelect(const std::string& table, const std::string& condition)
    {
        std::string reply;
        echo->callMethod("select")
            .onInterface(echoIface)
            .withArguments(std::string("memery"), table, columns, condition)
            .storeResultsTo(reply);
    }

    void insert(const std::string& keyword, int key)
    {
        insertOn(*db, dbIface, keyword, key);
    }

    // The floor of an insert: the same arguments, an integer answer.
    void echoInsert(const std::string& keyword, int key)
    {
        insertOn(*echo, echoIface, keyword, key);
    }

    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> db;
    std::unique_ptr<sdbus::IProxy> echo;

private:
    static void insertOn(sdbus::IProxy& proxy, const char* iface,
                         const std::string& keyword, int key)
    {
        int32_t rc = 0;
        proxy.callMethod("insert")
            .onInterface(iface)
            .withArguments(
                keyword, std::string("b"),
                Values{{"k", key}, {"v", std::string("value")}, {"n", key}})
            .storeResultsTo(rc);
    }
};

// A table of `rows` rows (k, v, n) on "memery".
std::string fillTable(Client& client, int rows)
{
    std::string table = "rows" + std::to_string(rows);
    client.execSql("create table " + table +
                   " as with recursive c(k) as (select 1 union all select "
                   "k + 1 from c where k < " +
                   std::to_string(rows) +
                   ") select k, 'value ' || k as v, k * 10 as n from c");
    return table;
}

struct Scaling
{
    int rows;
    int calls;
    std::string table;
    std::string answer;
    std::vector<double> selectUs = {};
    std::vector<double> floorUs = {};
    std::vector<double> ratios = {};
};

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::string(argv[i]) == "--echo-server")
        {
            return echoServer();
        }
    }
    const auto args = bench::parseArgs(argc, argv, {.calls = 2000, .runs = 5});
    bench::defaultBuildDir();
    bench::Goals goals(args);

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::Daemon dbhubd(testbench::built("daemons/dbhubd/dbhubd"),
                             dbService);
    testbench::Daemon echo(bench::selfPath(), echoName);
    auto started = testbench::startAll({{dbhubd}, {echo, {"--echo-server"}}});
    if (!started)
    {
        std::fprintf(stderr, "dbhub_bench: %s\n", started.message());
        return 1;
    }
    Client client;
    const std::string table =
        "create table b(k INTEGER PRIMARY KEY, v TEXT, n INTEGER)";
    if (client.execSql(table) != 0 ||
        client.execSql("insert into b values (1, 'one', 10)") != 0)
    {
        std::fprintf(stderr, "dbhub_bench: cannot prepare the tables\n");
        return 1;
    }
    {
        int32_t rc = -1;
        client.db->callMethod("execSql")
            .onInterface(dbIface)
            .withArguments(std::string("permanent"), table)
            .storeResultsTo(rc);
    }

    std::vector<Scaling> scaling = {
        {10, args.calls, "", ""},
        {1000, std::max(5, args.calls / 20), "", ""},
        {100000, std::max(3, args.calls / 400), "", ""},
    };
    for (auto& s : scaling)
    {
        s.table = fillTable(client, s.rows);
    }
    client.keep("b", client.select("b", "k=1"));

    // Memory: idle (no large answer yet), the peak of the first
    // 100,000-row select, and after it.
    const int pid = dbhubd.pid();
    auto& largest = scaling.back();
    const long idleKb = bench::statusKb(pid, "VmRSS");
    resetPeak(pid);
    largest.answer = client.select(largest.table, "");
    const long peakKb = bench::statusKb(pid, "VmHWM");
    // The service gives its free memory back half a second after the last
    // large answer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long afterKb = bench::statusKb(pid, "VmRSS");
    for (auto& s : scaling)
    {
        s.answer = client.select(s.table, "");
        client.keep(s.table, s.answer);
    }
    const double answerKb = largest.answer.size() / 1024.0;

    // Timing, call by call against the floor.
    std::vector<double> keyRatios;
    std::vector<double> insertRatios;
    std::vector<double> permanentRatios;
    bench::Paired keyTimes;
    bench::Paired insertTimes;
    bench::Paired permanentTimes;
    int key = 1000;
    for (int run = 0; run < args.runs; ++run)
    {
        keyTimes = bench::alternate(
            args.calls, [&](int) { client.select("b", "k=1"); },
            [&](int) { client.echoSelect("b", "k=1"); });
        keyRatios.push_back(keyTimes.ratio());
        for (auto& s : scaling)
        {
            auto p = bench::alternate(
                s.calls, [&](int) { client.select(s.table, ""); },
                [&](int) { client.echoSelect(s.table, ""); });
            s.selectUs.push_back(p.measured());
            s.floorUs.push_back(p.floor());
            s.ratios.push_back(p.ratio());
        }
        insertTimes = bench::alternate(
            args.calls, [&](int) { client.insert("memery", ++key); },
            [&](int) { client.echoInsert("memery", ++key); });
        insertRatios.push_back(insertTimes.ratio());
        permanentTimes = bench::alternate(
            std::max(1, args.calls / 10),
            [&](int) { client.insert("permanent", ++key); },
            [&](int) { client.echoInsert("permanent", ++key); });
        permanentRatios.push_back(permanentTimes.ratio());
    }

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long afterRunsKb = bench::statusKb(pid, "VmRSS");

    std::printf("dbhub: %d run(s), call by call against its floor over the "
                "same bus (median of the runs)\n",
                args.runs);
    std::printf("  %-28s %8s %12s %12s %10s %8s\n", "", "calls", "us/call",
                "floor us", "us/row", "ratio");
    auto line = [](const std::string& what, int calls, double us,
                   double floorUs, int rows, double ratio) {
        std::printf("  %-28s %8d %12.1f %12.1f %10.3f %7.2fx\n", what.c_str(),
                    calls, us, floorUs, us / rows, ratio);
    };
    line("select by key", args.calls, keyTimes.measured(), keyTimes.floor(), 1,
         bench::median(keyRatios));
    for (const auto& s : scaling)
    {
        line("select " + std::to_string(s.rows) + " rows (" +
                 std::to_string(s.answer.size() / 1024) + " KiB)",
             s.calls, bench::median(s.selectUs), bench::median(s.floorUs),
             s.rows, bench::median(s.ratios));
    }
    line("insert memery", args.calls, insertTimes.measured(),
         insertTimes.floor(), 1, bench::median(insertRatios));
    line("insert permanent", std::max(1, args.calls / 10),
         permanentTimes.measured(), permanentTimes.floor(), 1,
         bench::median(permanentRatios));
    std::printf("  memory of dbhubd: idle %ld kB; the first %d-row select "
                "(answer %.0f kB): peak %ld kB, %ld kB after it, %ld kB after "
                "the runs\n",
                idleKb, largest.rows, answerKb, peakKb, afterKb, afterRunsKb);

    goals.atMost("select by key / floor", keyRatios, 1.5);
    for (const auto& s : scaling)
    {
        if (s.rows >= 1000)
        {
            goals.atMost("select " + std::to_string(s.rows) + " rows / floor",
                         s.ratios, 2.0);
        }
    }
    goals.atMost("peak above idle / answer size", (peakKb - idleKb) / answerKb,
                 3.0);
    goals.atMost(
        "kept above idle / answer size",
        std::max(0L, std::max(afterKb, afterRunsKb) - idleKb) / answerKb, 0.1);
    return goals.exitCode();
}
