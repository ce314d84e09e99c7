// large_message_bench: what a large message costs a daemon that reads it
// on its own, as a large call or signal comes among ordinary traffic.
// faultlogd is sent signals of 256 KiB and of 1 MiB one at a time (each
// answered by a Ping before the next); its CPU time and minor page faults
// per message are read from outside it, with glibc's allocator as it comes
// against the same daemon whose allocator maps every block of 128 KiB or
// more apart (a fixed bound, set through GLIBC_TUNABLES), run by run.
//
//   build/bench/large_messages/large_message_bench [--calls N] [--runs N]
//                                                  [--smoke]
//
// Goals, at each size: a few minor faults per message (at most 4), and at
// most half the CPU per message of the fixed bound. Needs the built
// faultlogd (TARNEL_BUILD_DIR, default: the build dir this program sits
// in).
#include "tarnel/sdbus_handles.hpp"
#include "testbench/daemon.hpp"
#include "testbench/message_cost.hpp"
#include "testbench/testbench.hpp"

#include <bench/goal.hpp>
#include <bench/rounds.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace
{

constexpr const char* busName = "xyz.openbmc_project.Idl";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "large_message_bench: %s\n", what.c_str());
    std::exit(1);
}

// One faultlogd on its own private bus and root, started with `env`, and a
// client connection to it.
class Reader
{
public:
    explicit Reader(const std::map<std::string, std::string>& env)
    {
        auto all = env;
        all["DBUS_SYSTEM_BUS_ADDRESS"] = bus_.address();
        all["TARNEL_ROOT"] = root_.path();
        daemon_ = std::make_unique<testbench::Daemon>(
            testbench::built("daemons/faultlogd/faultlogd"), busName, all);
        if (auto started = daemon_->start(); !started)
        {
            die(started.message());
        }
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0)
        {
            die("sd_bus_new");
        }
        client_.reset(raw);
        if (sd_bus_set_address(raw, bus_.address().c_str()) < 0 ||
            sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
        {
            die("cannot connect to " + bus_.address());
        }
    }

    testbench::MessageCost cost(int messages, std::size_t bytes)
    {
        const auto cost = testbench::costPerMessage(
            client_.get(), daemon_->pid(), busName, messages, bytes);
        if (!cost)
        {
            die("faultlogd did not read the signals\n" + daemon_->output());
        }
        return *cost;
    }

private:
    testbench::PrivateBus bus_;
    testbench::TempDir root_{"large-message-bench"};
    std::unique_ptr<testbench::Daemon> daemon_;
    tarnel::sd::BusPtr client_;
};

struct Row
{
    std::size_t bytes;
    std::vector<double> faults = {};      // per message, glibc's defaults
    std::vector<double> cpuUs = {};       // per message, glibc's defaults
    std::vector<double> fixedFaults = {}; // per message, the fixed bound
    std::vector<double> fixedCpuUs = {};  // per message, the fixed bound
    std::vector<double> vsFixed = {};     // CPU against the fixed bound
};

} // namespace

int main(int argc, char** argv)
{
    auto args = bench::parseArgs(argc, argv, {.calls = 1000, .runs = 5});
    if (!args.rest.empty())
    {
        std::fprintf(stderr, "usage: large_message_bench [--calls N] "
                             "[--runs N] [--smoke]\n");
        return 2;
    }

    Reader defaults(std::map<std::string, std::string>{});
    Reader fixedBound(std::map<std::string, std::string>{
        {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:"
                           "glibc.malloc.trim_threshold=131072"}});
    std::printf("large message bench: faultlogd reads %d signals one at a "
                "time per size in each of %d runs\n",
                args.calls, args.runs);

    std::vector<Row> rows = {{std::size_t{256} << 10}, {std::size_t{1} << 20}};
    for (int run = 0; run < args.runs; ++run)
    {
        for (auto& row : rows)
        {
            const auto ours = defaults.cost(args.calls, row.bytes);
            const auto fixed = fixedBound.cost(args.calls, row.bytes);
            row.faults.push_back(ours.minorFaults);
            row.cpuUs.push_back(ours.cpuUs);
            row.fixedFaults.push_back(fixed.minorFaults);
            row.fixedCpuUs.push_back(fixed.cpuUs);
            row.vsFixed.push_back(fixed.cpuUs > 0 ? ours.cpuUs / fixed.cpuUs
                                                  : 0);
        }
    }

    std::printf("  %-10s %14s %14s %18s %18s %10s\n", "signal", "faults/msg",
                "CPU us/msg", "fixed faults/msg", "fixed CPU us/msg",
                "vs fixed");
    for (const auto& row : rows)
    {
        std::printf("  %-10zu %14.1f %14.1f %18.1f %18.1f %9.2fx\n", row.bytes,
                    bench::median(row.faults), bench::median(row.cpuUs),
                    bench::median(row.fixedFaults),
                    bench::median(row.fixedCpuUs), bench::median(row.vsFixed));
    }

    bench::Goals goals(args);
    for (const auto& row : rows)
    {
        const std::string size = std::to_string(row.bytes >> 10) + " KiB";
        goals.atMost("minor faults per message of " + size, row.faults, 4.0);
        goals.atMost("CPU per message of " + size + " / fixed bound",
                     row.vsFixed, 0.5);
    }
    return goals.exitCode();
}
