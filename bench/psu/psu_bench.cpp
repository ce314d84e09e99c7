// psu_bench: PMBus traffic and CPU cost of powerunitd's timers against the
// simulated PSUs of the simulated BMC (a CRPS550N2 and a CRPS800N2W).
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
// Goal: status-tick transfers within 1.25x of the floor. The Parts' own
// sequence reads READ_VIN twice (probe, then reading) and the revision's
// length apart from its block: 11 transfers for a floor of 9.
#include "hwsim/control.hpp"
#include "psu_table.h"
#include "psu_timer.h"

#include <bench/goal.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr int kBus = 7;
constexpr uint16_t kPsus[] = {0x58, 0x59};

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
constexpr double kGoal = 1.25;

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

void reexecWithPreload(char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libtarnelhwsim") != nullptr)
    {
        return;
    }
    ::setenv("LD_PRELOAD", hwsim::libraryPath().c_str(), 1);
    ::execve("/proc/self/exe", argv, environ);
    std::perror("psu_bench: re-exec");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    reexecWithPreload(argv);
    const bench::Args args = bench::parseArgs(argc, argv, {});
    const int ticks = args.smoke           ? 5
                      : !args.rest.empty() ? std::atoi(args.rest[0].c_str())
                                           : 600;
    if (ticks < 5 || args.rest.size() > 1)
    {
        std::fprintf(stderr, "usage: psu_bench [TICKS >= 5] [--smoke]\n");
        return 1;
    }

    testbench::TempRoot root;
    testbench::TempDir dir("psu-bench");
    hwsim::Control hw(dir.path());
    hw.addDevice(kBus, {{"addr", kPsus[0]},
                        {"kind", "pmbus_psu"},
                        {"preset", "greatwall-crps550n2"}});
    hw.addDevice(kBus, {{"addr", kPsus[1]},
                        {"kind", "pmbus_psu"},
                        {"preset", "greatwall-crps800n2w"}});
    hw.writeDescription();
    ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
    ::unsetenv("TARNEL_HWSIM_LOG");
    const std::string source = testbench::sourceDir();
    testbench::writeFile(
        root.at("/etc/default/obmc/psu/config.json"),
        testbench::readFile(source + "/daemons/powerunitd/config/config.json"));
    testbench::writeFile(
        root.at("/etc/default/obmc/psu/driver.json"),
        testbench::readFile(source + "/daemons/powerunitd/config/driver.json"));
    testbench::makeDirs(root.at("/var/log"));
    // The report keeps the original output; the black box's messages go
    // to /dev/null.
    FILE* report = ::fdopen(::dup(1), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
    {
        return 1;
    }

    std::memset(&psu_table, 0, sizeof(psu_table));
    if (psu_config_load() != 0 || psu_runtime_load() != 0 ||
        psu_table.count != 2)
    {
        std::fprintf(report, "psu_bench: configuration failed\n");
        return 1;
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

    std::fprintf(report, "psu_bench: 2 PSUs, %d simulated seconds\n", ticks);
    std::fprintf(report, "%-34s %10s %10s\n", "", "psu 0x58", "psu 0x59");
    std::fprintf(report, "%-34s %10d %10d\n", "transfers per status tick",
                 steady.at(kPsus[0]).transfers, steady.at(kPsus[1]).transfers);
    std::fprintf(report, "%-34s %10d %10d\n",
                 "  floor: what the check must learn", kFloorTransfers,
                 kFloorTransfers);
    std::fprintf(report, "%-34s %10d %10d\n", "  open/bind/flag ioctls",
                 steady.at(kPsus[0]).setup, steady.at(kPsus[1]).setup);
    std::fprintf(report, "%-34s %10.1f %10.1f\n",
                 "transfers per tick, all timers",
                 window.at(kPsus[0]).transfers / 25.0,
                 window.at(kPsus[1]).transfers / 25.0);
    std::fprintf(report, "%-34s %10.1f\n", "status tick wall time (ms)",
                 tickMs);
    std::fprintf(report, "%-34s %10.3f\n", "CPU seconds per simulated hour",
                 cpu / ticks * 3600.0);
    std::fprintf(report, "floor per PSU and status tick:");
    for (const char* needed : kNeeded)
    {
        std::fprintf(report, " %s;", needed);
    }
    std::fprintf(report, "\n");
    std::fflush(report);

    // The goal lines go to the report too.
    std::fflush(stdout);
    if (::dup2(::fileno(report), 1) < 0)
    {
        return 1;
    }
    bench::Goals goals(args);
    for (uint16_t psu : kPsus)
    {
        char what[48];
        std::snprintf(what, sizeof what, "status transfers / floor, psu %#x",
                      psu);
        goals.atMost(what,
                     static_cast<double>(steady.at(psu).transfers) /
                         kFloorTransfers,
                     kGoal);
    }
    std::fflush(stdout);
    return goals.exitCode();
}
