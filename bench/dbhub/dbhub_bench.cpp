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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <sqlite3pp/sqlite3pp.hpp>
#include <sstream>
#include <string>
#include <testbench/testbench.hpp>
#include <unistd.h>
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

// Microseconds per call of `call(i)` over `calls` calls, after a warm-up.
double timeCalls(int calls, const std::function<void(int)>& call)
{
    for (int i = 0; i < calls / 10 + 1; ++i)
    {
        call(i);
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
    {
        call(i);
    }
    std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe");
}

struct Row
{
    std::string name;
    int calls; // over all rounds
    std::function<void(int)> call;
    std::vector<double> us; // per round
    int server = 0;         // the serving process, when there is one
    long serverTicks = 0;   // its CPU time over all rounds
    long timedCalls = 0;
};

// CPU time (user and system, in clock ticks) a process has used so far.
long cpuTicks(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
    {
        if (i >= 12)
        {
            ticks += std::atol(field.c_str());
        }
    }
    return ticks;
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
    if (std::getenv("TARNEL_BUILD_DIR") == nullptr)
    {
        // <build>/bench/dbhub/dbhub_bench
        auto build = std::filesystem::path(selfPath())
                         .parent_path()
                         .parent_path()
                         .parent_path();
        setenv("TARNEL_BUILD_DIR", build.c_str(), 1);
    }

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")});
    testbench::Process echo({selfPath(), "--echo-server"});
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

    std::vector<Row> rows = {
        {"echo (D-Bus floor)",
         calls,
         [&](int) {
             std::string reply;
             echoProxy->callMethod("echo")
                 .onInterface(echoIface)
                 .withArguments(std::string("memery"), std::string("b"),
                                columns, selectReply)
                 .storeResultsTo(reply);
         },
         {}},
        {"select memery", calls, [&](int) { select(); }, {}},
        {"insert memery", calls, [&](int n) { insert("memery", n); }, {}},
        {"insert permanent",
         std::max(1, calls / 10),
         [&](int n) { insert("permanent", n); },
         {}},
        {"select direct SQLite",
         calls,
         [&](int) {
             mx::sqlite3pp::query q(direct, "select k, v, n from b where k=1;");
             for (auto row : q)
             {
                 (void)row.get<int>(0);
                 (void)row.get<char const*>(1);
                 (void)row.get<int>(2);
             }
         },
         {}},
        {"insert direct SQLite",
         calls,
         [&](int n) {
             mx::sqlite3pp::command cmd(direct, "insert into b (k, n, v)  "
                                                "values (?, ?, ?) ;");
             cmd.binder() << ++key << n << "value";
             cmd.execute();
         },
         {}},
    };

    rows[0].server = echo.pid();
    for (int i = 1; i <= 3; ++i)
    {
        rows[i].server = dbhubd.pid();
    }
    for (int round = 0; round < rounds; ++round)
    {
        for (auto& r : rows)
        {
            const int n = std::max(1, r.calls / rounds);
            const long before = r.server ? cpuTicks(r.server) : 0;
            r.us.push_back(timeCalls(n, r.call));
            if (r.server)
            {
                r.serverTicks += cpuTicks(r.server) - before;
                // timeCalls adds a warm-up of a tenth.
                r.timedCalls += n + n / 10 + 1;
            }
        }
    }

    const double floor = median(rows.front().us);
    std::printf("dbhub round trips: %d rounds of %d calls per row (insert "
                "permanent: %d), median round\n",
                rounds, std::max(1, calls / rounds),
                std::max(1, calls / 10 / rounds));
    std::printf("  %-22s %10s %10s %10s %10s %9s\n", "", "us/call", "calls/s",
                "best us", "worst us", "vs echo");
    for (const auto& r : rows)
    {
        double us = median(r.us);
        auto [best, worst] = std::minmax_element(r.us.begin(), r.us.end());
        std::string cpu = "-";
        if (r.server)
        {
            cpu = std::to_string(static_cast<int>(1e6 * r.serverTicks /
                                                  sysconf(_SC_CLK_TCK) /
                                                  r.timedCalls)) +
                  " us";
        }
        std::printf("  %-22s %10.1f %10.0f %10.1f %10.1f %8.2fx %12s\n",
                    r.name.c_str(), us, 1e6 / us, *best, *worst, us / floor,
                    cpu.c_str());
    }
    auto best = [&](const Row& r) {
        return *std::min_element(r.us.begin(), r.us.end());
    };
    std::printf("select / echo = %.2f median, %.2f best rounds (goal: within "
                "1.5)\n",
                median(rows[1].us) / floor, best(rows[1]) / best(rows[0]));
    return 0;
}
