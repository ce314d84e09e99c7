// Goals a benchmark can fail, and the timing that judges them fairly.
//
//   auto args = bench::parseArgs(argc, argv, {.calls = 2000, .runs = 5});
//   bench::Goals goals(args);
//   std::vector<double> ratios;
//   for (int run = 0; run < args.runs; ++run)
//   {
//       ratios.push_back(
//           bench::alternate(args.calls, measured, floor).ratio());
//   }
//   goals.atMost("Commit / insert", ratios, 2.0);
//   return goals.exitCode();
//
// A benchmark run as one (`meson test --benchmark`) exits 1 when a goal is
// missed; with --smoke (its smoke test in `meson test`) it only has to run,
// so it prints the same lines and exits 0 whatever the figures.
#pragma once

#include <algorithm>
#include <bench/rounds.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench
{

struct Args
{
    int calls = 1000;   // measured calls per run (--calls N)
    int runs = 5;       // runs, each giving one ratio (--runs N)
    bool smoke = false; // --smoke: a tiny run that only has to work
    std::vector<std::string> rest = {}; // arguments left to the benchmark
};

// Reads --calls N, --runs N and --smoke; `defaults` gives the full run's
// figures. A smoke run that names no counts gets tiny ones. First sets the
// tree's folders for the test bench (defaultTreeDirs()), so a benchmark
// runs from any folder.
inline Args parseArgs(int argc, char** argv, Args defaults)
{
    defaultTreeDirs();
    Args args = defaults;
    bool callsGiven = false;
    bool runsGiven = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string_view a = argv[i];
        auto number = [&](int& into, bool& given) {
            if (i + 1 >= argc || std::atoi(argv[i + 1]) < 1)
            {
                std::fprintf(stderr, "%s needs a count of 1 or more\n",
                             argv[i]);
                std::exit(2);
            }
            into = std::atoi(argv[++i]);
            given = true;
        };
        if (a == "--smoke")
        {
            args.smoke = true;
        }
        else if (a == "--calls")
        {
            number(args.calls, callsGiven);
        }
        else if (a == "--runs")
        {
            number(args.runs, runsGiven);
        }
        else
        {
            args.rest.emplace_back(a);
        }
    }
    if (args.smoke)
    {
        args.calls = callsGiven ? args.calls : 20;
        args.runs = runsGiven ? args.runs : 1;
    }
    return args;
}

// Per-call times of a measured call and its floor, taken side by side.
struct Paired
{
    std::vector<double> measuredUs;
    std::vector<double> floorUs;

    double measured() const
    {
        return measuredUs.empty() ? 0 : median(measuredUs);
    }
    double floor() const
    {
        return floorUs.empty() ? 0 : median(floorUs);
    }
    // Median measured call over median floor call.
    double ratio() const
    {
        return floor() > 0 ? measured() / floor() : 0;
    }
};

// Microseconds one call of `call(i)` takes.
inline double timeOne(const std::function<void(int)>& call, int i)
{
    auto start = std::chrono::steady_clock::now();
    call(i);
    std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count();
}

// `calls` calls of each, alternated call by call (the one that goes first
// swaps every call), so that a busy moment of the machine, a cache or a
// background flush falls on both alike. A tenth of the calls, alternated
// too, warm both up first; their times are dropped. `i` counts on from the
// warm-up, so a call that needs fresh names per call gets them.
inline Paired alternate(int calls, const std::function<void(int)>& measured,
                        const std::function<void(int)>& floor)
{
    const int warm = calls / 10 + 1;
    for (int i = 0; i < warm; ++i)
    {
        measured(i);
        floor(i);
    }
    Paired p;
    p.measuredUs.reserve(calls);
    p.floorUs.reserve(calls);
    for (int i = warm; i < warm + calls; ++i)
    {
        if (i % 2)
        {
            p.measuredUs.push_back(timeOne(measured, i));
            p.floorUs.push_back(timeOne(floor, i));
        }
        else
        {
            p.floorUs.push_back(timeOne(floor, i));
            p.measuredUs.push_back(timeOne(measured, i));
        }
    }
    return p;
}

// The goals of one benchmark: each ratio is printed against its aim, and a
// missed one makes the exit code 1 unless this is a smoke run.
class Goals
{
public:
    explicit Goals(const Args& args) : smoke_(args.smoke)
    {}

    // Met when the median over the runs is at most `aim`. Prints min /
    // median / max over the runs.
    bool atMost(std::string_view what, const std::vector<double>& ratios,
                double aim)
    {
        if (ratios.empty())
        {
            std::printf("goal %.*s: no figures: MISSED\n",
                        static_cast<int>(what.size()), what.data());
            ++missed_;
            return false;
        }
        auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        const double mid = median(ratios);
        return report(what, *lo, mid, *hi, aim, mid <= aim);
    }

    bool atMost(std::string_view what, double ratio, double aim)
    {
        return atMost(what, std::vector<double>{ratio}, aim);
    }

    bool allMet() const
    {
        return missed_ == 0;
    }

    // 0 when every goal was met or this is a smoke run, else 1.
    int exitCode() const
    {
        if (missed_ > 0 && smoke_)
        {
            std::printf("smoke run: %d goal(s) missed, figures not judged\n",
                        missed_);
        }
        return missed_ > 0 && !smoke_ ? 1 : 0;
    }

private:
    bool report(std::string_view what, double lo, double mid, double hi,
                double aim, bool met)
    {
        std::printf("goal %-32.*s %6.2fx (min %.2fx, max %.2fx) aim <= "
                    "%.2fx: %s\n",
                    static_cast<int>(what.size()), what.data(), mid, lo, hi,
                    aim, met ? "met" : "MISSED");
        std::fflush(stdout);
        missed_ += met ? 0 : 1;
        return met;
    }

    bool smoke_;
    int missed_ = 0;
};

} // namespace bench
