// faultlog_bench: commits per second and latency of faultlogd's Commit over
// the bus, beside the same inserts made directly with SQLite on the same
// database file in the same run.
//
//   build/bench/faultlog/faultlog_bench [COUNT]     (default 1000)
//
// Needs the built faultlogd (TARNEL_BUILD_DIR, default: the build dir this
// program sits in). Runs under a temporary root in $TMPDIR.
#include "testbench/testbench.hpp"

#include <algorithm>
#include <array>
#include <bench/rounds.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct Stats
{
    double perSecond;
    double p50Ms;
    double p99Ms;
};

// Latencies of one path, gathered over the rounds.
struct Samples
{
    std::vector<double> ms;
    double seconds = 0;
};

Stats summarize(std::vector<double> ms, double totalSeconds)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * ms.size()))];
    };
    return {ms.size() / totalSeconds, at(0.50), at(0.99)};
}

// Commit calls over the bus, each with a new sensor name (a new record).
void benchBus(int count, int firstName, Samples& out)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
    {
        std::fprintf(stderr, "no bus\n");
        std::exit(1);
    }
    std::vector<double> ms;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        std::string name = "Raid1_Array_" + std::to_string(firstName + i);
        const char* params[] = {name.c_str(), nullptr};
        auto t0 = Clock::now();
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(
            bus, &m, "xyz.openbmc_project.Idl",
            "/xyz/openbmc_project/idl/internal/manager",
            "xyz.openbmc_project.Idl.Internal.Manager", "Commit");
        sd_bus_message_append(m, "usssb", 2849u, "Slot / Connector",
                              name.c_str(), "Warning", 0);
        sd_bus_message_append_strv(m, const_cast<char**>(params));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        uint32_t id = 0;
        if (sd_bus_call(bus, m, 0, &error, &reply) < 0 ||
            sd_bus_message_read(reply, "u", &id) < 0 || id == 0)
        {
            std::fprintf(stderr, "Commit failed: %s\n",
                         error.message ? error.message : "answer 0");
            std::exit(1);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0)
                .count());
    }
    out.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    out.ms.insert(out.ms.end(), ms.begin(), ms.end());
    sd_bus_flush_close_unref(bus);
}

// The same records inserted directly: open, insert, close per record, as
// the fault log manager's store does.
void benchDirect(const std::string& dbFile, int count, uint32_t firstId,
                 Samples& out)
{
    std::vector<double> ms;
    std::array<char, 1200> data{};
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        std::string name = "Direct_" + std::to_string(i);
        std::snprintf(data.data(), 200, "%s", name.c_str());
        auto t0 = Clock::now();
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        bool ok =
            sqlite3_open_v2(dbFile.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_SHAREDCACHE,
                            nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "insert into tblidl values(?, ?, ?, ?, ?, ?, "
                               "?, ?)",
                               -1, &stmt, nullptr) == SQLITE_OK;
        if (ok)
        {
            sqlite3_bind_int64(stmt, 1, firstId + i);
            sqlite3_bind_int64(stmt, 2, 1700000000000LL + i);
            sqlite3_bind_int64(stmt, 3, 2849);
            sqlite3_bind_text(stmt, 4, "Slot / Connector", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 5, name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 6, "Warning", -1, SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 7, 0);
            sqlite3_bind_blob(stmt, 8, data.data(), data.size(), SQLITE_STATIC);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (!ok)
        {
            std::fprintf(stderr, "direct insert failed\n");
            std::exit(1);
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0)
                .count());
    }
    out.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    out.ms.insert(out.ms.end(), ms.begin(), ms.end());
}

void print(const char* what, const Stats& s)
{
    std::printf("%-8s %10.1f commits/s   p50 %7.3f ms   p99 %7.3f ms\n", what,
                s.perSecond, s.p50Ms, s.p99Ms);
}

} // namespace

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (count < 10)
    {
        std::fprintf(stderr, "usage: faultlog_bench [COUNT>=10]\n");
        return 2;
    }
    bench::defaultBuildDir();

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::writeFile(
        root.at("/var/lib/phosphor-logging/idl_msg_config.json"),
        R"({"idlcap": 100000, "logtype": "idl", "idl": []})");
    std::string dbFile = root.at("/var/lib/phosphor-logging/idls.db");
    std::printf("fault log bench: %d records each way in 10 alternating "
                "rounds, database %s\n",
                count, dbFile.c_str());

    // Both paths in alternating rounds, so that a busy moment of the
    // machine falls on both alike.
    constexpr int rounds = 10;
    int perRound = count / rounds;
    Samples busSamples;
    Samples directSamples;
    {
        // The daemon's stderr echo goes to a file, as under systemd.
        testbench::Process faultlogd(
            {testbench::built("daemons/faultlogd/faultlogd")});
        if (!bus.waitForName("xyz.openbmc_project.Idl"))
        {
            std::fprintf(stderr, "faultlogd did not start:\n%s\n",
                         faultlogd.output().c_str());
            return 1;
        }
        Samples warmUp;
        benchBus(50, 0, warmUp);
        benchDirect(dbFile, 50, 1000000, warmUp);
        for (int r = 0; r < rounds; ++r)
        {
            benchBus(perRound, 50 + r * perRound, busSamples);
            benchDirect(dbFile, perRound, 1000050 + r * perRound,
                        directSamples);
        }
    }
    Stats bus_ = summarize(busSamples.ms, busSamples.seconds);
    Stats direct = summarize(directSamples.ms, directSamples.seconds);
    print("bus", bus_);
    print("direct", direct);
    std::printf("ratio bus/direct: time per commit %.2fx, p50 %.2fx, "
                "p99 %.2fx\n",
                direct.perSecond / bus_.perSecond, bus_.p50Ms / direct.p50Ms,
                bus_.p99Ms / direct.p99Ms);
    return 0;
}
