// Timing rows of calls in interleaved rounds, for the round-trip
// benchmarks: each row's calls are timed once per round, so that a busy
// moment of the machine does not fall on one row alone, and the serving
// process's CPU time is read from /proc around each batch.
//
//   std::vector<bench::Row> rows = {{"echo", 5000, [&](int i) {...}, pid}};
//   bench::runRounds(rows, 5);
//   bench::printRows(rows);   // each row against its floor row ("vs floor")
#pragma once

#include "testbench/testbench.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench
{

struct Row
{
    std::string name;
    int calls; // over all rounds
    std::function<void(int)> call;
    int server = 0;              // the serving process, when there is one
    std::size_t floor = 0;       // the row this one is compared with
    std::vector<double> us = {}; // per round
    long serverTicks = 0;        // its CPU time over all rounds
    long timedCalls = 0;
};

// Microseconds per call of `call(i)` over `calls` calls, after a warm-up of
// a tenth.
inline double timeCalls(int calls, const std::function<void(int)>& call)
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

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe");
}

// TARNEL_BUILD_DIR and TARNEL_SOURCE_DIR for the test bench when run by
// hand, from any folder: the build dir this program sits in
// (<build>/bench/<name>/<program>) and the source dir meson recorded
// there. Those already set (meson test sets both) are kept.
inline void defaultTreeDirs()
{
    const auto build = std::filesystem::path(selfPath())
                           .parent_path()
                           .parent_path()
                           .parent_path();
    if (std::getenv("TARNEL_BUILD_DIR") == nullptr)
    {
        setenv("TARNEL_BUILD_DIR", build.c_str(), 1);
    }
    if (std::getenv("TARNEL_SOURCE_DIR") == nullptr)
    {
        std::ifstream info(build / "meson-info" / "meson-info.json");
        const auto json = nlohmann::json::parse(info, nullptr, false);
        const auto dirs = json.is_object()
                              ? json.value("directories", nlohmann::json())
                              : nlohmann::json();
        const std::string source =
            dirs.is_object() ? dirs.value("source", std::string()) : "";
        if (!source.empty())
        {
            setenv("TARNEL_SOURCE_DIR", source.c_str(), 1);
        }
    }
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); 0 when the
// process or the field is not there.
inline long statusKb(int pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind(field + ":", 0) == 0)
        {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return 0;
}

inline void runRounds(std::vector<Row>& rows, int rounds)
{
    for (int round = 0; round < rounds; ++round)
    {
        for (auto& r : rows)
        {
            const int n = std::max(1, r.calls / rounds);
            const long before = r.server ? testbench::cpuTicks(r.server) : 0;
            r.us.push_back(timeCalls(n, r.call));
            if (r.server)
            {
                r.serverTicks += testbench::cpuTicks(r.server) - before;
                r.timedCalls += n + n / 10 + 1; // with the warm-up
            }
        }
    }
}

// One line per row: median round, calls/s, best and worst round, ratio to
// its floor row (the first row unless it names another), the server's CPU
// time per call.
inline void printRows(const std::vector<Row>& rows)
{
    std::printf("  %-22s %10s %10s %10s %10s %9s %12s\n", "", "us/call",
                "calls/s", "best us", "worst us", "vs floor", "server CPU");
    for (const auto& r : rows)
    {
        const double floor = median(rows.at(r.floor).us);
        double us = median(r.us);
        auto [best, worst] = std::minmax_element(r.us.begin(), r.us.end());
        std::string cpu = "-";
        if (r.server && r.timedCalls > 0)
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
}

} // namespace bench
