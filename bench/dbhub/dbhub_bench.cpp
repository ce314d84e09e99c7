// dbhubd's select and insert beside their D-Bus floor, and its memory.
//
// Starts a private bus, dbhubd under a temporary root and a bare sd-bus
// floor service (this program again, with --echo-server). The floor of each
// call is the cheapest sound way to do the same work over the same bus: a
// method with the same arguments that answers a text of the same size, kept
// ready in memory and appended to the reply as it stands (for select), or 0
// (for insert), privileged as db_operate's methods are (tried as another
// user before the timing). The client is plain sd-bus too and reads each answer
// in place, so neither side of the pair pays for a library layer the other does
// not. Each call and its floor are timed call by call, alternated; each run
// gives one ratio, median over median.
//
// The selects are timed twice: first on fresh services, whose connections
// have not yet sent a large message, then on services that have each sent
// a 100,000-row answer (4 MiB), after which the bus spends several times
// the CPU on every later message of theirs. The select by key asks another
// key of a 100,000-row table on every call, so that the service prepares
// each statement as a caller asking for one record does.
//
// Goals (the run fails when one is missed, see bench/goal.hpp):
//   select by key                  within 1.5x of its floor (both phases)
//   whole-table select, per row    within 2x of its floor (1,000 rows on
//                                  fresh services; 1,000 and 100,000
//                                  rows after the large answer)
//   peak memory of a 100,000-row select: under 3x the answer's size above
//   the idle level, and back within a tenth of it afterwards.
// Scaling rows: whole-table selects of 10, 1,000 and 100,000 rows (the cost
// per row should stay flat), inserts on "memery" and "permanent".
//
// Usage: dbhub_bench [--calls N] [--runs N] [--smoke]
#include <algorithm>
#include <bench/floor_access.hpp>
#include <bench/goal.hpp>
#include <bench/same_core.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <testbench/bus_client.hpp>
#include <testbench/daemon.hpp>
#include <testbench/raw_server.hpp>
#include <testbench/testbench.hpp>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr const char* echoName = "xyz.openbmc_project.bench.echo";
constexpr const char* echoPath = "/xyz/openbmc_project/bench/echo";
constexpr const char* echoIface = "xyz.openbmc_project.bench.Echo";

constexpr const char* dbService = "xyz.openbmc_project.data_center";
constexpr const char* dbPath = "/xyz/openbmc_project/data_center";
constexpr const char* dbIface = "xyz.openbmc_project.data_center.db_operate";

// The columns every select asks for, as a string array for sd-bus.
const char* columns[] = {"k", "v", "n", nullptr};

// The floor service's answers: select's text per table, set with "keep".
using Answers = std::map<std::string, std::string>;

int keepAnswer(sd_bus_message* m, void* answers, sd_bus_error*)
{
    const char* table = nullptr;
    const char* answer = nullptr;
    int r = sd_bus_message_read(m, "ss", &table, &answer);
    if (r < 0)
    {
        return r;
    }
    (*static_cast<Answers*>(answers))[table] = answer;
    return sd_bus_reply_method_return(m, "");
}

// select's arguments (keyword, table, columns, condition); the answer is
// the text kept for the table, appended as it stands.
int selectAnswer(sd_bus_message* m, void* answers, sd_bus_error*)
{
    const char* keyword = nullptr;
    const char* table = nullptr;
    const char* condition = nullptr;
    int r = sd_bus_message_read(m, "ss", &keyword, &table);
    if (r >= 0)
    {
        r = sd_bus_message_skip(m, "as");
    }
    if (r >= 0)
    {
        r = sd_bus_message_read(m, "s", &condition);
    }
    if (r < 0)
    {
        return r;
    }
    return sd_bus_reply_method_return(
        m, "s", (*static_cast<Answers*>(answers))[table].c_str());
}

int insertAnswer(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "i", int32_t{0});
}

// Privileged, as db_operate's methods are: sd-bus asks the bus for the
// caller's credentials on every call to either service, and that round
// trip is part of the work of a call.
const sd_bus_vtable echoVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("keep", "ss", "", keepAnswer, 0),
    SD_BUS_METHOD("select", "ssass", "s", selectAnswer, 0),
    SD_BUS_METHOD("insert", "ssa{sv}", "i", insertAnswer, 0),
    SD_BUS_VTABLE_END,
};

// The floor service, served until the bench stops it.
int echoServer()
{
    Answers answers;
    testbench::RawServer server(echoName, [&](sd_bus* bus) {
        return sd_bus_add_object_vtable(bus, nullptr, echoPath, echoIface,
                                        echoVtable, &answers);
    });
    while (true)
    {
        pause();
    }
}

// Resets the peak resident size (VmHWM) of a process to its current one.
void resetPeak(int pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Fails the bench with sd-bus's error when `r` is negative.
void require(int r, const char* what)
{
    if (r < 0)
    {
        throw std::runtime_error(std::string("cannot ") + what + ": " +
                                 std::strerror(-r));
    }
}

class Client
{
public:
    int32_t execSql(const std::string& keyword, const std::string& sql)
    {
        auto m = bus_.methodCall(dbService, dbPath, dbIface, "execSql");
        require(
            sd_bus_message_append(m.get(), "ss", keyword.c_str(), sql.c_str()),
            "build execSql");
        return readInteger(bus_.call(m));
    }

    // The answer's length; the text is read in place.
    std::size_t select(const std::string& table, const std::string& condition)
    {
        return selectOn(dbService, dbPath, dbIface, table, condition).size();
    }

    std::string selectText(const std::string& table,
                           const std::string& condition)
    {
        return std::string(
            selectOn(dbService, dbPath, dbIface, table, condition));
    }

    // The floor of a select: the same arguments, an answer of the same size.
    std::size_t echoSelect(const std::string& table,
                           const std::string& condition)
    {
        return selectOn(echoName, echoPath, echoIface, table, condition).size();
    }

    // Has the floor service answer `table` with `answer`.
    void keep(const std::string& table, const std::string& answer)
    {
        auto m = bus_.methodCall(echoName, echoPath, echoIface, "keep");
        require(
            sd_bus_message_append(m.get(), "ss", table.c_str(), answer.c_str()),
            "build keep");
        bus_.call(m);
    }

    void insert(const std::string& keyword, int key)
    {
        insertOn(dbService, dbPath, dbIface, keyword, key);
    }

    // The floor of an insert: the same arguments, an integer answer.
    void echoInsert(const std::string& keyword, int key)
    {
        insertOn(echoName, echoPath, echoIface, keyword, key);
    }

    // The bus daemon's process id: the bus answers for its own name.
    int busPid()
    {
        auto m = bus_.methodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        require(sd_bus_message_append(m.get(), "s", "org.freedesktop.DBus"),
                "build GetConnectionUnixProcessID");
        auto reply = bus_.call(m);
        uint32_t pid = 0;
        require(sd_bus_message_read(reply.get(), "u", &pid),
                "read the bus's process id");
        return static_cast<int>(pid);
    }

private:
    static int32_t readInteger(const tarnel::sd::MessagePtr& reply)
    {
        int32_t rc = -1;
        require(sd_bus_message_read(reply.get(), "i", &rc), "read a code");
        return rc;
    }

    // The answer stays valid until the next call.
    std::string_view selectOn(const char* service, const char* path,
                              const char* iface, const std::string& table,
                              const std::string& condition)
    {
        auto m = bus_.methodCall(service, path, iface, "select");
        require(sd_bus_message_append(m.get(), "ss", "memery", table.c_str()),
                "build select");
        require(
            sd_bus_message_append_strv(m.get(), const_cast<char**>(columns)),
            "build select");
        require(sd_bus_message_append(m.get(), "s", condition.c_str()),
                "build select");
        lastReply_ = bus_.call(m);
        const char* text = nullptr;
        require(sd_bus_message_read(lastReply_.get(), "s", &text),
                "read select's answer");
        return text;
    }

    void insertOn(const char* service, const char* path, const char* iface,
                  const std::string& keyword, int key)
    {
        auto m = bus_.methodCall(service, path, iface, "insert");
        require(sd_bus_message_append(m.get(), "ssa{sv}", keyword.c_str(), "b",
                                      3, "k", "i", key, "n", "i", key, "v", "s",
                                      "value"),
                "build insert");
        readInteger(bus_.call(m));
    }

    testbench::BusClient bus_;
    tarnel::sd::MessagePtr lastReply_;
};

// A table of `rows` rows (k, v, n) on "memery".
std::string fillTable(Client& client, int rows)
{
    std::string table = "rows" + std::to_string(rows);
    client.execSql("memery",
                   "create table " + table +
                       " as with recursive c(k) as (select 1 union all select "
                       "k + 1 from c where k < " +
                       std::to_string(rows) +
                       ") select k, 'value ' || k as v, k * 10 as n from c");
    return table;
}

// The table of the select by key: `keyRows` rows keyed from `firstKey`, all
// with keys of six digits, so that every key's answer has the length of the
// one the floor keeps.
constexpr const char* keyTable = "b";
constexpr int firstKey = 100000;
constexpr int keyRows = 100000;

bool fillKeyTable(Client& client)
{
    const std::string schema = std::string("create table ") + keyTable +
                               "(k INTEGER PRIMARY KEY, v TEXT, n INTEGER)";
    return client.execSql("memery", schema) == 0 &&
           client.execSql(
               "memery", std::string("insert into ") + keyTable +
                             " with recursive c(k) as (select " +
                             std::to_string(firstKey) +
                             " union all select k + 1 from c where k < " +
                             std::to_string(firstKey + keyRows - 1) +
                             ") select k, 'value ' || k, k * 10 from c") == 0 &&
           client.execSql("permanent", schema) == 0;
}

// The condition of the `i`th select by key: a stride prime to the table's
// size visits every key before one comes again, so no text is asked twice
// within the service's kept statements.
std::string keyCondition(int i)
{
    constexpr long stride = 7919;
    return "k=" + std::to_string(firstKey + (stride * i) % keyRows);
}

// Keys the inserts give, above those of the key table.
constexpr int firstInsertKey = firstKey + keyRows;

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

// A private bus with dbhubd and the floor service on it, and a client.
struct Services
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::Daemon dbhubd{testbench::built("daemons/dbhubd/dbhubd"),
                             dbService};
    testbench::Daemon echo{bench::selfPath(), echoName};
    std::unique_ptr<Client> client;

    // Starts both services and fills the key table; false with a message
    // printed when one of them fails.
    bool start()
    {
        auto started =
            testbench::startAll({{dbhubd}, {echo, {"--echo-server"}}});
        if (!started)
        {
            std::fprintf(stderr, "dbhub_bench: %s\n", started.message());
            return false;
        }
        bench::pinToServiceCore({dbhubd.pid(), echo.pid()});
        client = std::make_unique<Client>();
        if (!fillKeyTable(*client))
        {
            std::fprintf(stderr, "dbhub_bench: cannot prepare the tables\n");
            return false;
        }
        client->keep(keyTable, client->selectText(keyTable, keyCondition(0)));
        return true;
    }

    // The bus daemon's process, as the bus itself tells it.
    int busPid() const
    {
        return client->busPid();
    }

    // Whether each floor method carries the privilege check of the
    // db_operate method it stands beside (printed).
    bool floorsGuardedAlike() const
    {
        using Kind = testbench::BusMember::Kind;
        bool alike = true;
        for (const auto& [name, signature] :
             {std::pair{"select", "ssass"}, std::pair{"insert", "ssa{sv}"}})
        {
            const testbench::BusMember measured{dbPath, dbIface, name,
                                                Kind::method, signature};
            const testbench::BusMember floor{echoPath, echoIface, name,
                                             Kind::method, signature};
            const bool same = bench::guardedAlike(
                bus, name, {dbService, measured}, {echoName, floor});
            alike = alike && same;
        }
        return alike;
    }
};

// The share of one core each process used from construction to print().
class CpuShares
{
public:
    explicit CpuShares(std::vector<std::pair<std::string, int>> processes) :
        processes_(std::move(processes)),
        start_(std::chrono::steady_clock::now())
    {
        for (const auto& process : processes_)
        {
            ticks_.push_back(testbench::cpuTicks(process.second));
        }
    }

    // "CPU while timing (12.3 s, % of one core): client 40%, ..."
    void print() const
    {
        const std::chrono::duration<double> timed =
            std::chrono::steady_clock::now() - start_;
        std::printf("  CPU while timing (%.1f s, %% of one core):",
                    timed.count());
        const char* separator = " ";
        for (size_t i = 0; i < processes_.size(); ++i)
        {
            const long used =
                testbench::cpuTicks(processes_[i].second) - ticks_[i];
            std::printf("%s%s %.0f%%", separator, processes_[i].first.c_str(),
                        100.0 * double(used) / double(sysconf(_SC_CLK_TCK)) /
                            timed.count());
            separator = ", ";
        }
        std::printf("\n");
    }

private:
    std::vector<std::pair<std::string, int>> processes_;
    std::vector<long> ticks_;
    std::chrono::steady_clock::time_point start_;
};

CpuShares cpuOf(Services& services)
{
    return CpuShares({{"client", getpid()},
                      {"dbhubd", services.dbhubd.pid()},
                      {"floor service", services.echo.pid()},
                      {"bus", services.busPid()}});
}

// The select by key, alternated with its floor, a fresh key on every call.
bench::Paired timeKeySelect(Client& client, int calls)
{
    return bench::alternate(
        calls, [&](int i) { client.select(keyTable, keyCondition(i)); },
        [&](int i) { client.echoSelect(keyTable, keyCondition(i)); });
}

// One run of a whole-table select and its floor, added to `s`.
void timeWholeTable(Client& client, Scaling& s)
{
    auto p = bench::alternate(
        s.calls, [&](int) { client.select(s.table, ""); },
        [&](int) { client.echoSelect(s.table, ""); });
    s.selectUs.push_back(p.measured());
    s.floorUs.push_back(p.floor());
    s.ratios.push_back(p.ratio());
}

void printHeader()
{
    std::printf("  %-28s %8s %12s %12s %10s %8s\n", "", "calls", "us/call",
                "floor us", "us/row", "ratio");
}

void printLine(const std::string& what, int calls, double us, double floorUs,
               int rows, double ratio)
{
    std::printf("  %-28s %8d %12.1f %12.1f %10.3f %7.2fx\n", what.c_str(),
                calls, us, floorUs, us / rows, ratio);
}

void printScaling(const Scaling& s)
{
    printLine("select " + std::to_string(s.rows) + " rows (" +
                  std::to_string(s.answer.size() / 1024) + " KiB)",
              s.calls, bench::median(s.selectUs), bench::median(s.floorUs),
              s.rows, bench::median(s.ratios));
}

std::vector<Scaling> scalingRows(const bench::Args& args, bool large)
{
    std::vector<Scaling> rows = {
        {10, args.calls, "", ""},
        {1000, std::max(5, args.calls / 20), "", ""},
    };
    if (large)
    {
        rows.push_back({100000, std::max(3, args.calls / 400), "", ""});
    }
    return rows;
}

struct FreshFigures
{
    std::vector<double> keyRatios;
    std::vector<Scaling> scaling;
};

// The selects on services whose connections have sent no large message
// yet (answers up to the 1,000-row table's); printed, and gone before the
// main services start.
bool timeOnFreshServices(const bench::Args& args, FreshFigures& fresh)
{
    Services services;
    if (!services.start() || !services.floorsGuardedAlike())
    {
        return false;
    }
    Client& client = *services.client;
    fresh.scaling = scalingRows(args, false);
    for (auto& s : fresh.scaling)
    {
        s.table = fillTable(client, s.rows);
        s.answer = client.selectText(s.table, "");
        client.keep(s.table, s.answer);
    }
    const CpuShares cpu = cpuOf(services);
    bench::Paired keyTimes;
    for (int run = 0; run < args.runs; ++run)
    {
        keyTimes = timeKeySelect(client, args.calls);
        fresh.keyRatios.push_back(keyTimes.ratio());
        for (auto& s : fresh.scaling)
        {
            timeWholeTable(client, s);
        }
    }
    std::printf("dbhub on fresh services (no large answer sent yet): %d "
                "run(s), call by call against its floor (median of the "
                "runs)\n",
                args.runs);
    printHeader();
    printLine("select by key", args.calls, keyTimes.measured(),
              keyTimes.floor(), 1, bench::median(fresh.keyRatios));
    for (const auto& s : fresh.scaling)
    {
        printScaling(s);
    }
    cpu.print();
    return true;
}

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
    bench::Goals goals(args);

    FreshFigures fresh;
    if (!timeOnFreshServices(args, fresh))
    {
        return 1;
    }

    Services services;
    if (!services.start())
    {
        return 1;
    }
    Client& client = *services.client;
    std::vector<Scaling> scaling = scalingRows(args, true);
    for (auto& s : scaling)
    {
        s.table = fillTable(client, s.rows);
    }

    // Memory: idle (no large answer yet), the peak of the first
    // 100,000-row select, and after it.
    const int pid = services.dbhubd.pid();
    auto& largest = scaling.back();
    const long idleKb = bench::statusKb(pid, "VmRSS");
    resetPeak(pid);
    largest.answer = client.selectText(largest.table, "");
    const long peakKb = bench::statusKb(pid, "VmHWM");
    // The service gives its free memory back half a second after the last
    // large answer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long afterKb = bench::statusKb(pid, "VmRSS");
    for (auto& s : scaling)
    {
        s.answer = client.selectText(s.table, "");
        client.keep(s.table, s.answer);
    }
    // Each answer once through the floor too, so that both services have
    // sent the same messages before the timing starts (the bus serves a
    // connection that has sent a large message more slowly afterwards).
    for (auto& s : scaling)
    {
        client.echoSelect(s.table, "");
    }
    const double answerKb = largest.answer.size() / 1024.0;

    // Timing, call by call against the floor; the CPU each process spends
    // meanwhile shows that the client does not hold the pace.
    const CpuShares cpu = cpuOf(services);
    std::vector<double> keyRatios;
    std::vector<double> insertRatios;
    std::vector<double> permanentRatios;
    bench::Paired keyTimes;
    bench::Paired insertTimes;
    bench::Paired permanentTimes;
    int key = firstInsertKey;
    for (int run = 0; run < args.runs; ++run)
    {
        keyTimes = timeKeySelect(client, args.calls);
        keyRatios.push_back(keyTimes.ratio());
        for (auto& s : scaling)
        {
            timeWholeTable(client, s);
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

    std::printf("dbhub after a %d-row answer from each service: %d run(s), "
                "call by call against its floor over the same bus (median "
                "of the runs)\n",
                largest.rows, args.runs);
    printHeader();
    printLine("select by key", args.calls, keyTimes.measured(),
              keyTimes.floor(), 1, bench::median(keyRatios));
    for (const auto& s : scaling)
    {
        printScaling(s);
    }
    printLine("insert memery", args.calls, insertTimes.measured(),
              insertTimes.floor(), 1, bench::median(insertRatios));
    printLine("insert permanent", std::max(1, args.calls / 10),
              permanentTimes.measured(), permanentTimes.floor(), 1,
              bench::median(permanentRatios));
    cpu.print();

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long afterRunsKb = bench::statusKb(pid, "VmRSS");
    std::printf("  memory of dbhubd: idle %ld kB; the first %d-row select "
                "(answer %.0f kB): peak %ld kB, %ld kB after it, %ld kB after "
                "the runs\n",
                idleKb, largest.rows, answerKb, peakKb, afterKb, afterRunsKb);

    goals.atMost("select by key / floor (fresh)", fresh.keyRatios, 1.5);
    for (const auto& s : fresh.scaling)
    {
        if (s.rows >= 1000)
        {
            goals.atMost("select " + std::to_string(s.rows) +
                             " rows / floor (fresh)",
                         s.ratios, 2.0);
        }
    }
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
