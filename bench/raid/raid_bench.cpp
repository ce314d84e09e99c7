// One collection cycle of arrayd, in-process, against the real dbhubd and
// faultlogd on a private bus and the fake vendor library: wall and CPU time
// of a first cycle (every table written), of unchanged cycles and of a
// cycle where one logical drive changes state, with the execSql calls
// (statements) each made. SMART is read at every cycle. The goal for an
// unchanged cycle: 0 statements; a scaling row per SMART record count
// shows that it stays 0 as the records grow.
//
//   raid_bench [--cards N] [--disks N] [--drives N] [--smart N] [--runs N]
//              [--smoke]
//
// --disks and --drives are totals over the cards (default 2 cards, 40
// disks, 40 drives, 400 SMART records).
#include "bench/goal.hpp"
#include "bench/rounds.hpp"
#include "raid_card_data.hpp"
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_processer.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tarnel::arrayd;
using nlohmann::json;

struct Options
{
    int cards = 2;
    int disks = 40;
    int drives = 40;
    int smart = 400;
    int cycles = 5; // unchanged cycles per row (--runs)
};

// --runs and --smoke through the shared parser; the card layout from the
// rest ("--cards N" and so on).
Options parse(const bench::Args& args)
{
    Options options;
    options.cycles = args.runs;
    for (std::size_t i = 0; i + 1 < args.rest.size(); i += 2)
    {
        const std::string& key = args.rest[i];
        const int value = std::atoi(args.rest[i + 1].c_str());
        if (key == "--cards")
        {
            options.cards = value;
        }
        else if (key == "--disks")
        {
            options.disks = value;
        }
        else if (key == "--drives")
        {
            options.drives = value;
        }
        else if (key == "--smart")
        {
            options.smart = value;
        }
    }
    return options;
}

json scenario(const Options& o, const std::string& firstState)
{
    json cards = json::array();
    for (int c = 0; c < o.cards; ++c)
    {
        json disks = json::array();
        json arrays = json::array();
        const int diskCount = o.disks / o.cards;
        const int driveCount = o.drives / o.cards;
        for (int d = 0; d < diskCount; ++d)
        {
            disks.push_back({{"eid", 8 + c},
                             {"sid", d},
                             {"did", 100 + d},
                             {"sn", "WD-WMC6N0MAK" + std::to_string(d)},
                             {"dev_status", "Onln"},
                             {"module", "WD2004FBYZ"},
                             {"vendor", "WDC"},
                             {"med", "HDD"},
                             {"fw_version", "WH05"},
                             {"sas_address0", "0x5001c45028855483"},
                             {"size", 1860},
                             {"SeSz", 512},
                             {"interface", "SAS"},
                             {"temperature", 30}});
        }
        for (int v = 0; v < driveCount; ++v)
        {
            const int member = diskCount > 0 ? v % diskCount : 0;
            arrays.push_back(
                {{"vid", v},
                 {"raid_type", 1},
                 {"size", 1860},
                 {"state", c == 0 && v == 0 ? firstState : "OPTIMAL"},
                 {"initstate", "Done"},
                 {"name", "vd" + std::to_string(v)},
                 {"members", json::array({json::array({8 + c, member})})}});
        }
        cards.push_back({{"model", "AVAGO MegaRAID SAS9361-8i"},
                         {"fw_version", "4.680.00-8274"},
                         {"sn", "SK0000" + std::to_string(c)},
                         {"temperature", 50},
                         {"raid_health", 1},
                         {"bbu_health", 1},
                         {"disks", disks},
                         {"arrays", arrays}});
    }
    // SMART attributes of the disks of the first card, 1 to 255 per disk.
    json smart = json::array();
    const int smartDisks = std::max(1, o.disks / std::max(1, o.cards));
    for (int i = 0; i < o.smart; ++i)
    {
        smart.push_back({{"cid", 0},
                         {"eid", 8},
                         {"bus_id", 3},
                         {"did", 100 + i % smartDisks},
                         {"id", 1 + i / smartDisks % 255},
                         {"value", 100},
                         {"worst", 100},
                         {"thresh", 10},
                         {"flags", 81},
                         {"raw_value", i}});
    }
    return {{"cards", cards},
            {"bbus", json::array({{{"present", 1},
                                   {"batteryType", "CVPM02"},
                                   {"voltage", 9400}}})},
            {"smart", smart}};
}

double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Cycle
{
    double wallMs;
    double cpuMs;
    double dbhubdCpuMs;
    std::uint64_t execSql;
};

Cycle measure(int dbhubdPid)
{
    const std::uint64_t calls = execSqlCalls();
    const long ticks = testbench::cpuTicks(dbhubdPid);
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    CycleContext context = cycleContext();
    runCycle(context);
    const std::chrono::duration<double, std::milli> wall =
        std::chrono::steady_clock::now() - start;
    return {wall.count(), 1e3 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu),
            1e3 * static_cast<double>(testbench::cpuTicks(dbhubdPid) - ticks) /
                static_cast<double>(sysconf(_SC_CLK_TCK)),
            execSqlCalls() - calls};
}

void print(const char* name, const Cycle& c)
{
    std::printf("%-28s wall %8.1f ms (500 ms of it the pauses between "
                "reads)  cpu %7.2f ms  dbhubd cpu %6.1f ms  execSql %4llu\n",
                name, c.wallMs, c.cpuMs, c.dbhubdCpuMs,
                static_cast<unsigned long long>(c.execSql));
}

// The fake libraries are found through LD_LIBRARY_PATH, which the loader
// reads at start: run again with it set.
void ensureLibraryPath(char** argv)
{
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (current != nullptr && std::strcmp(current, FAKEVENDOR_DIR) == 0)
    {
        return;
    }
    setenv("LD_LIBRARY_PATH", FAKEVENDOR_DIR, 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    std::exit(1);
}

// Unchanged cycles: the median one and the statements over all.
struct Quiet
{
    Cycle median;
    std::uint64_t statements = 0;
    std::uint64_t most = 0; // statements of the worst cycle
};

Quiet quietCycles(int count, int dbhubdPid)
{
    std::vector<Cycle> cycles;
    Quiet quiet;
    for (int i = 0; i < count; ++i)
    {
        cycles.push_back(measure(dbhubdPid));
        quiet.statements += cycles.back().execSql;
        quiet.most = std::max(quiet.most, cycles.back().execSql);
    }
    std::sort(cycles.begin(), cycles.end(), [](const Cycle& a, const Cycle& b) {
        return a.wallMs < b.wallMs;
    });
    quiet.median = cycles[cycles.size() / 2];
    return quiet;
}

double perCycle(std::uint64_t statements, int cycles)
{
    return static_cast<double>(statements) / std::max(1, cycles);
}

// The benchmark; its goal: no statement in any unchanged cycle.
int run(const Options& options, bench::Goals& goals)
{
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::makeDirs(root.at("/var/volatile"));
    testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
    ::close(::open(root.at("/var/storelib_lock").c_str(), O_CREAT | O_RDONLY,
                   0666));
    const std::string scenarioPath = root.at("/tmp/scenario.json");
    testbench::writeFile(scenarioPath, scenario(options, "OPTIMAL").dump());
    setenv("FAKE_RAID_SCENARIO", scenarioPath.c_str(), 1);

    testbench::Daemon dbhubd(testbench::built("daemons/dbhubd/dbhubd"),
                             "xyz.openbmc_project.data_center",
                             {{"TARNEL_LOG_CAPTURE", "/dev/null"}});
    testbench::Daemon faultlogd(testbench::built("daemons/faultlogd/faultlogd"),
                                "xyz.openbmc_project.Idl");
    if (auto started = testbench::startAll({{dbhubd}, {faultlogd}}); !started)
    {
        std::fprintf(stderr, "raid_bench: %s\n", started.message());
        return 1;
    }

    Processer& processer = Processer::getInstance();
    processer.cardCode = cardCodeRaidLsi;
    processer.cardTypeName = "RAID-LSI";
    processer.cardClass = cardClassRaid;
    processer.waitCycle = 1;  // no wait for the end of POST
    processer.smartCycle = 1; // SMART read at every cycle
    processer.gHostPowerOnStatus = 1;
    if (!PlatSwitch::getInstance().init() || raidCreatTable() != 0)
    {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }

    std::printf("arrayd collection cycle: %d cards, %d disks, %d logical "
                "drives, %d SMART records\n",
                options.cards, options.disks, options.drives, options.smart);
    print("first cycle (all written)", measure(dbhubd.pid()));
    const Quiet quiet = quietCycles(options.cycles, dbhubd.pid());
    print("unchanged cycle (median)", quiet.median);
    std::uint64_t most = quiet.most;
    std::printf("statements per unchanged cycle: %.1f over %d cycles "
                "(goal 0)\n",
                perCycle(quiet.statements, options.cycles), options.cycles);

    testbench::writeFile(scenarioPath, scenario(options, "DEGRADED").dump());
    print("one drive degraded", measure(dbhubd.pid()));

    // Scaling: the unchanged cycle stays at 0 statements however many SMART
    // records there are; the cycle that changes them (and nothing else)
    // writes one statement per record and one to empty the table.
    std::printf("\n%14s %26s %28s %22s\n", "SMART records",
                "statements, changed cycle", "statements/unchanged cycle",
                "unchanged cycle cpu ms");
    for (int records : {options.smart / 10, options.smart,
                        std::min(options.smart * 10, maxSmartRecords)})
    {
        Options scaled = options;
        scaled.smart = records;
        testbench::writeFile(scenarioPath, scenario(scaled, "DEGRADED").dump());
        const Cycle changed = measure(dbhubd.pid());
        const Quiet after = quietCycles(options.cycles, dbhubd.pid());
        most = std::max(most, after.most);
        std::printf("%14d %26llu %28.1f %22.2f\n", records,
                    static_cast<unsigned long long>(changed.execSql),
                    perCycle(after.statements, options.cycles),
                    after.median.cpuMs);
    }
    goals.atMost("statements, worst unchanged cycle", static_cast<double>(most),
                 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ensureLibraryPath(argv);
    const bench::Args args = bench::parseArgs(argc, argv, {.runs = 5});
    bench::Goals goals(args);
    int status = run(parse(args), goals);
    status = status != 0 ? status : goals.exitCode();
    std::fflush(stdout);
    // The bus, the root and the daemons are gone with run(); the
    // singletons outlive main, so leave without their destructors.
    _exit(status);
}
