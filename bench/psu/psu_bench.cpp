// psu_bench: PMBus traffic and CPU cost of powerunitd's timers against
// simulated PSUs (CRPS550N2 and CRPS800N2W in turn): 1, 2 (as in the
// simulated BMC) and 4 PSUs, each count in a child process of its own.
//
//   build/bench/psu/psu_bench [TICKS] [--smoke]   (default 600 ticks)
//
// The daemon's own tick callbacks run back to back in this process, under
// the hardware simulator's preload (the program re-executes itself with
// LD_PRELOAD when it is missing): the status check on every tick, the
// redundancy check and the black-box pass on every fifth, as the daemon's
// one-second tick calls them. Reported:
//  - transfers per status tick per PSU on the bus (from the simulator's
//    transaction log), against the floor: one transfer for each thing the
//    status check must learn of a present PSU (see kNeeded);
//  - transfers per tick per PSU averaged over all three timers;
//  - CPU time (getrusage, user + system) per hour of simulated operation,
//    measured without the transaction log; the PSU protocol's pauses are
//    sleeps and cost no CPU.
// Goal: status-tick transfers within 1.25x of the floor, for each PSU
// count (status_goal.hpp). The status check's own sequence reads READ_VIN
// twice (probe, then reading) and the revision's length apart from its
// block: 11 transfers for a floor of 9.
#include "hwsim/control.hpp"
#include "psu_table.h"
#include "psu_timer.h"
#include "status_goal.hpp"

#include <algorithm>
#include <bench/goal.hpp>
#include <bench/hwsim_preload.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

constexpr int kBus = 7;
constexpr uint16_t kFirstAddress = 0x58;
constexpr const char* kPresets[] = {"greatwall-crps550n2",
                                    "greatwall-crps800n2w"};
// The simulated BMC has 2; the table holds up to PSU_MAX.
constexpr int kPsuCounts[] = {1, 2, PSU_MAX};

// What one status tick must learn of a present PSU, at one transfer each:
// READ_VIN answers presence and input supply and is the vin reading; the
// output voltage comes in the VOUT_MODE exponent; one SMBus block read
// carries the firmware revision with its length.
constexpr const char* kNeeded[] = {
    "READ_VIN (presence, supply, vin)",
    "READ_IIN",
    "READ_VOUT",
    "READ_IOUT",
    "READ_POUT",
    "READ_PIN",
    "VOUT_MODE (exponent of vout)",
    "0xD9 firmware revision (block)",
    "0x80 input type",
};
constexpr int kFloorTransfers = std::size(kNeeded);

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Counts
{
    int transfers = 0; // SMBus requests and I2C_RDWR transfers
    int setup = 0;     // open, close, address and flag ioctls
};

std::map<uint16_t, Counts> countByPsu(const hwsim::Control& hw)
{
    std::map<uint16_t, Counts> counts;
    for (const auto& t : hw.transactions())
    {
        const bool transfer = t.op == "rdwr" || t.op.starts_with("smbus");
        (transfer ? counts[t.addr].transfers : counts[t.addr].setup)++;
    }
    return counts;
}

void tick(int n)
{
    psu_timer_status_check(nullptr, 0, nullptr);
    if (n % 5 == 0)
    {
        psu_timer_runtime_redundancy_check(nullptr, 0, nullptr);
        psu_black_box_data_process(nullptr, 0, nullptr);
    }
}

// The figures of one run with `psus` PSUs, the worst PSU's where they
// differ; passed from the child that measures them.
struct Figures
{
    int statusTransfers; // per PSU, one steady status tick
    int statusSetup;     // open/bind/flag ioctls of that tick, per PSU
    double allTimers;    // transfers per tick per PSU over all three timers
    double tickMs;       // wall time of one status tick, all PSUs
    double cpuPerHour;   // CPU seconds per simulated hour, all PSUs
    bool ok;
};

std::string configuration(int psus)
{
    std::string text = R"({"psu": {"count": ")" + std::to_string(psus) +
                       R"(", "manufacturer": "GreatWall"})";
    for (int i = 0; i < psus; ++i)
    {
        char entry[80];
        std::snprintf(entry, sizeof entry,
                      R"(, "psu%d": {"bus": "%d", "addr": "%#x"})", i + 1, kBus,
                      kFirstAddress + i);
        text += entry;
    }
    return text + "}";
}

// Runs the timers with `psus` simulated PSUs for `ticks` simulated
// seconds. Meant for a fresh child process: the PSU table and the status
// check's memory are process-wide.
Figures measure(int psus, int ticks)
{
    Figures f{};
    testbench::TempRoot root;
    testbench::TempDir dir("psu-bench");
    hwsim::Control hw(dir.path());
    for (int i = 0; i < psus; ++i)
    {
        hw.addDevice(kBus, {{"addr", kFirstAddress + i},
                            {"kind", "pmbus_psu"},
                            {"preset", kPresets[i % 2]}});
    }
    hw.writeDescription();
    ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
    ::unsetenv("TARNEL_HWSIM_LOG");
    testbench::writeFile(root.at("/etc/default/obmc/psu/config.json"),
                         configuration(psus));
    testbench::writeFile(
        root.at("/etc/default/obmc/psu/driver.json"),
        testbench::readFile(testbench::sourceDir() +
                            "/daemons/powerunitd/config/driver.json"));
    testbench::makeDirs(root.at("/var/log"));
    // The black box's messages go to /dev/null.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
    {
        return f;
    }

    std::memset(&psu_table, 0, sizeof(psu_table));
    if (psu_config_load() != 0 || psu_runtime_load() != 0 ||
        psu_table.count != static_cast<uint32_t>(psus))
    {
        std::fprintf(stderr, "psu_bench: configuration failed\n");
        return f;
    }
    // Identification (first tick), then one steady status tick logged.
    tick(1);
    ::setenv("TARNEL_HWSIM_LOG", hw.logPath().c_str(), 1);
    hw.clearLog();
    const auto wallStart = std::chrono::steady_clock::now();
    psu_timer_status_check(nullptr, 0, nullptr);
    const double tickMs = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - wallStart)
                              .count();
    const auto steady = countByPsu(hw);

    // A window of every timer, logged: 25 ticks (five of each 5-s timer).
    hw.clearLog();
    for (int n = 1; n <= 25; ++n)
    {
        tick(n);
    }
    const auto window = countByPsu(hw);
    ::unsetenv("TARNEL_HWSIM_LOG");

    // CPU over `ticks` simulated seconds, without the log.
    const double cpuStart = cpuSeconds();
    for (int n = 1; n <= ticks; ++n)
    {
        tick(n);
    }
    const double cpu = cpuSeconds() - cpuStart;

    for (int i = 0; i < psus; ++i)
    {
        const uint16_t addr = kFirstAddress + i;
        f.statusTransfers =
            std::max(f.statusTransfers, steady.at(addr).transfers);
        f.statusSetup = std::max(f.statusSetup, steady.at(addr).setup);
        f.allTimers = std::max(f.allTimers, window.at(addr).transfers / 25.0);
    }
    f.tickMs = tickMs;
    f.cpuPerHour = cpu / ticks * 3600.0;
    f.ok = true;
    return f;
}

// measure() in a child process; nullopt when it failed.
std::optional<Figures> measureInChild(int psus, int ticks)
{
    std::fflush(nullptr);
    int fds[2];
    if (::pipe(fds) != 0)
    {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(fds[0]);
        Figures f{};
        {
            f = measure(psus, ticks);
        }
        const bool sent =
            ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        ::_exit(sent && f.ok ? 0 : 1);
    }
    ::close(fds[1]);
    Figures f{};
    const bool got = child > 0 && ::read(fds[0], &f, sizeof f) ==
                                      static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    int status = 0;
    if (child > 0)
    {
        ::waitpid(child, &status, 0);
    }
    if (!got || !f.ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        return std::nullopt;
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    bench::reexecWithHwsim(argv);
    const bench::Args args = bench::parseArgs(argc, argv, {});
    const int ticks = args.smoke           ? 5
                      : !args.rest.empty() ? std::atoi(args.rest[0].c_str())
                                           : 600;
    if (ticks < 5 || args.rest.size() > 1)
    {
        std::fprintf(stderr, "usage: psu_bench [TICKS >= 5] [--smoke]\n");
        return 1;
    }

    std::vector<std::pair<int, Figures>> runs;
    for (int psus : kPsuCounts)
    {
        auto f = measureInChild(psus, ticks);
        if (!f)
        {
            std::fprintf(stderr, "psu_bench: the run with %d PSUs failed\n",
                         psus);
            return 1;
        }
        runs.emplace_back(psus, *f);
    }

    std::printf("psu_bench: %d simulated seconds per row; per PSU: the "
                "worst PSU's figure\n",
                ticks);
    std::printf("  %-6s %14s %8s %10s %14s %12s %14s\n", "PSUs", "status xfers",
                "floor", "ioctls", "xfers/tick all", "tick ms", "CPU s/hour");
    for (const auto& [psus, f] : runs)
    {
        std::printf("  %-6d %14d %8d %10d %14.1f %12.1f %14.3f\n", psus,
                    f.statusTransfers, kFloorTransfers, f.statusSetup,
                    f.allTimers, f.tickMs, f.cpuPerHour);
    }
    std::printf("floor per PSU and status tick:");
    for (const char* needed : kNeeded)
    {
        std::printf(" %s;", needed);
    }
    std::printf("\n");

    bench::Goals goals(args);
    std::vector<psubench::StatusRow> rows;
    for (const auto& [psus, f] : runs)
    {
        rows.push_back({psus, f.statusTransfers});
    }
    psubench::judgeStatusTransfers(goals, rows, kFloorTransfers);
    return goals.exitCode();
}
