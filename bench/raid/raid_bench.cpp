// One collection cycle of arrayd, in-process, against the real dbhubd and
// faultlogd on a private bus and the fake vendor library: wall and CPU time
// of a first cycle (every table written), of unchanged cycles and of a
// cycle where one logical drive changes state, with the execSql calls each
// made (the goal for an unchanged cycle: 0).
//
//   raid_bench [--cards N] [--disks N] [--drives N] [--cycles N]
//
// --disks and --drives are totals over the cards (default 2 cards, 40
// disks, 40 drives).
#include "bench/rounds.hpp"
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_processer.hpp"
#include "testbench/testbench.hpp"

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
    int cycles = 5;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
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
        else if (key == "--cycles")
        {
            options.cycles = value;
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
    return {{"cards", cards},
            {"bbus", json::array({{{"present", 1},
                                   {"batteryType", "CVPM02"},
                                   {"voltage", 9400}}})}};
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
    const long ticks = bench::cpuTicks(dbhubdPid);
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    runCycle();
    const std::chrono::duration<double, std::milli> wall =
        std::chrono::steady_clock::now() - start;
    return {wall.count(), 1e3 * (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu),
            1e3 * static_cast<double>(bench::cpuTicks(dbhubdPid) - ticks) /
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

// The whole benchmark; its bus, root and daemons go when it returns.
int run(const Options& options)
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

    testbench::Process dbhubd({testbench::built("daemons/dbhubd/dbhubd")},
                              {{"TARNEL_LOG_CAPTURE", "/dev/null"}});
    testbench::Process faultlogd(
        {testbench::built("daemons/faultlogd/faultlogd")});
    if (!bus.waitForName("xyz.openbmc_project.data_center") ||
        !bus.waitForName("xyz.openbmc_project.Idl"))
    {
        std::fprintf(stderr, "services did not start\n%s\n%s\n",
                     dbhubd.output().c_str(), faultlogd.output().c_str());
        return 1;
    }

    Processer& processer = Processer::getInstance();
    processer.cardCode = cardCodeRaidLsi;
    processer.cardTypeName = "RAID-LSI";
    processer.cardClass = cardClassRaid;
    processer.waitCycle = 1; // no wait for the end of POST
    processer.gHostPowerOnStatus = 1;
    if (!PlatSwitch::getInstance().init() || raidCreatTable() != 0)
    {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }

    std::printf("arrayd collection cycle: %d cards, %d disks, %d logical "
                "drives\n",
                options.cards, options.disks, options.drives);
    print("first cycle (all written)", measure(dbhubd.pid()));
    std::vector<Cycle> quiet;
    for (int i = 0; i < options.cycles; ++i)
    {
        quiet.push_back(measure(dbhubd.pid()));
    }
    std::sort(quiet.begin(), quiet.end(), [](const Cycle& a, const Cycle& b) {
        return a.wallMs < b.wallMs;
    });
    std::uint64_t quietCalls = 0;
    for (const Cycle& c : quiet)
    {
        quietCalls += c.execSql;
    }
    print("unchanged cycle (median)", quiet[quiet.size() / 2]);
    std::printf("execSql calls over %d unchanged cycles: %llu (goal 0)\n",
                options.cycles, static_cast<unsigned long long>(quietCalls));

    testbench::writeFile(scenarioPath, scenario(options, "DEGRADED").dump());
    print("one drive degraded", measure(dbhubd.pid()));
    return quietCalls == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    ensureLibraryPath(argv);
    bench::defaultBuildDir();
    const int status = run(parse(argc, argv));
    std::fflush(stdout);
    // arrayd's singletons outlive main and must not run their destructors
    // after the bus has gone: leave without them, once run() has cleaned up.
    _exit(status);
}
