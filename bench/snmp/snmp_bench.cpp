// snmp_bench: libsnmpcore's reads against the bare work they stand for.
//
//   build/bench/snmp/snmp_bench [--calls N] [--runs N] [--smoke]
//
// - getSensorProperty for the temperature type with 64 sensors, alternated
//   call by call with the bare D-Bus calls it makes on the same bus: one
//   object-mapper GetSubTree and one GetAll per sensor (sd-bus, replies
//   received, not decoded). Goal: within 1.3x.
// - getServerEventLogInfo reading 500 events (open, prepare, 500 rows into
//   records, close) against the same query in the sqlite3 command-line
//   program on the same file (one program running it N times, less the
//   program's start and end; the median of 5 such samples per run, taken
//   between blocks of the library's calls). Goal: within 1.5x.
//
// It starts its own private bus with the platform stand-in (object mapper
// and a sensor service) and a temporary root with the event database.
#include "platform/standin.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/sdbus_handles.hpp"
#include "tarnel/sel_db_function.h"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <bench/goal.hpp>
#include <bench/same_core.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using nlohmann::json;

constexpr int sensorCount = 64;
constexpr int eventCount = 600;
constexpr const char* sensorService = "xyz.openbmc_project.HwmonTempSensor";
constexpr const char* tempPrefix = "/xyz/openbmc_project/sensors/temperature/";

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "snmp_bench: %s\n", what.c_str());
    std::exit(1);
}

using tarnel::sd::BusPtr;
using tarnel::sd::MessagePtr;

json sensorDescriptions()
{
    json objects = json::object();
    for (int i = 0; i < sensorCount; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "Temp_%02d", i);
        auto d = [](double v) { return json{{"sig", "d"}, {"value", v}}; };
        json sensor = json::object();
        sensor["xyz.openbmc_project.Sensor.Value"]["properties"] = {
            {"Value", d(20.0 + i)},
            {"MaxValue", d(127.0)},
            {"MinValue", d(-20.0)}};
        sensor["xyz.openbmc_project.Sensor.Threshold.Critical"]["properties"] =
            {{"CriticalHigh", d(90.0)},
             {"CriticalLow", d(0.0)},
             {"CriticalAlarmHigh", false},
             {"CriticalAlarmLow", false}};
        sensor["xyz.openbmc_project.State.Decorator.OperationalStatus"]
              ["properties"] = {{"Functional", true}};
        objects[std::string(tempPrefix) + name] = sensor;
    }
    return {{"service", sensorService}, {"objects", objects}};
}

// The bare calls of one sensor read: GetSubTree, then GetAll per object.
void bareSensorRead(sd_bus* bus)
{
    sd_bus_message* raw = nullptr;
    tarnel::sd::Error error;
    if (sd_bus_call_method(bus, "xyz.openbmc_project.ObjectMapper",
                           "/xyz/openbmc_project/object_mapper",
                           "xyz.openbmc_project.ObjectMapper", "GetSubTree",
                           &error, &raw, "sias", "/xyz/openbmc_project/sensors",
                           0, 1, "xyz.openbmc_project.Sensor.Value") < 0)
    {
        die(std::string("GetSubTree: ") + error.message);
    }
    MessagePtr reply(raw);
    std::vector<std::pair<std::string, std::string>> sensors;
    sd_bus_message_enter_container(raw, 'a', "{sa{sas}}");
    while (sd_bus_message_enter_container(raw, 'e', "sa{sas}") > 0)
    {
        const char* path = nullptr;
        sd_bus_message_read(raw, "s", &path);
        std::string p = path;
        sd_bus_message_enter_container(raw, 'a', "{sas}");
        while (sd_bus_message_enter_container(raw, 'e', "sas") > 0)
        {
            const char* service = nullptr;
            sd_bus_message_read(raw, "s", &service);
            sensors.emplace_back(service, p);
            sd_bus_message_skip(raw, "as");
            sd_bus_message_exit_container(raw);
        }
        sd_bus_message_exit_container(raw);
        sd_bus_message_exit_container(raw);
    }
    for (const auto& [service, path] : sensors)
    {
        sd_bus_message* all = nullptr;
        int r = sd_bus_call_method(bus, service.c_str(), path.c_str(),
                                   "org.freedesktop.DBus.Properties", "GetAll",
                                   &error, &all, "s", "");
        MessagePtr properties(all); // the call is what is measured
        if (r < 0)
        {
            die(std::string("GetAll: ") + error.message);
        }
    }
}

void fillEventLog(const std::string& file)
{
    if (dbCreat() != 1)
    {
        die("cannot create the event database");
    }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into tblsel values(?,1700000000000,"
                       "'UpperCriticalThreshold',0,?,'',NULL,?,'Temperature',"
                       "'CPU0_Temp','81','80',?)",
                       -1, &stmt, nullptr);
    for (int id = 1; id <= eventCount; ++id)
    {
        sqlite3_bind_int(stmt, 1, id);
        sqlite3_bind_int(stmt, 2, id % 7);
        sqlite3_bind_int(stmt, 3, id % 3 == 0 ? 1 : 0);
        sqlite3_bind_text(stmt, 4, id % 2 ? "0x01" : "0x02", -1, SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db,
                 "insert into tblselmsg values('0x01','%s reading %s above "
                 "%s','');insert into tblselmsg values('0x02','Event','');"
                 "COMMIT",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Microseconds the sqlite3 program takes to run `script` (on standard
// input) on `file`, its output discarded.
double cliRun(const std::string& file, const std::string& script)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>("sqlite3"),
                               const_cast<char*>("-readonly"),
                               const_cast<char*>(file.c_str()), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(),
                     environ) != 0)
    {
        die("cannot run sqlite3");
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        die("sqlite3 failed");
    }
    return spent.count();
}

// The floor of the event-log read: microseconds one run of the query takes
// in the sqlite3 program. A sample runs one program that runs the query
// `calls` times and one that runs nothing (its start and end), and divides
// the difference by the calls; the two go first in turn.
class CliFloor
{
public:
    CliFloor(const std::string& dir, const std::string& file,
             const std::string& query, int calls) :
        file_(file),
        empty_(dir + "/empty.sql"), script_(dir + "/query.sql"), calls_(calls)
    {
        testbench::writeFile(empty_, "");
        std::string text;
        for (int i = 0; i < calls; ++i)
        {
            text += query + "\n";
        }
        testbench::writeFile(script_, text);
    }

    double sample(int i) const
    {
        double bare = 0;
        double all = 0;
        if (i % 2)
        {
            all = cliRun(file_, script_);
            bare = cliRun(file_, empty_);
        }
        else
        {
            bare = cliRun(file_, empty_);
            all = cliRun(file_, script_);
        }
        return std::max(0.0, all - bare) / calls_;
    }

private:
    std::string file_;
    std::string empty_;
    std::string script_;
    int calls_;
};

// The library's diagnostics go to /dev/null while it is measured, as an
// agent's would go to its log; our own lines stay on standard output.
void quietStderr()
{
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
    {
        dup2(null, 2);
        close(null);
    }
}

} // namespace

int main(int argc, char** argv)
{
    auto args = bench::parseArgs(argc, argv, {.calls = 200, .runs = 5});
    bench::Goals goals(args);

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    testbench::TempDir tmp("snmp-bench");
    platform::Standin standin(
        {.inlined = {
             sensorDescriptions(),
             {{"service", "xyz.openbmc_project.ObjectMapper"},
              {"objectMapper", "/xyz/openbmc_project/object_mapper"}}}});

    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
    {
        die("cannot connect to the private bus");
    }
    BusPtr bare(raw);

    testbench::makeDirs(root.at("/var/lib/phosphor-logging"));
    std::string file = root.at(SEL_DB_PATH);
    fillEventLog(file);
    char query[EVENT_LOG_SQL_SIZE];
    getSqlStrFromLogType(EVENT_LOG_ALL, query);

    quietStderr();
    auto list = std::make_unique<SensorPropertyList>();
    list->count = 0;
    getSensorProperty(list.get(), 3);
    ServerEventLogInfo info{};
    if (list->count != sensorCount ||
        getServerEventLogInfo(EVENT_LOG_ALL, &info) != 0 ||
        info.count != EVENT_LOG_MAX_NUM)
    {
        die("the library does not read the fixture");
    }
    std::free(info.entries);

    std::vector<double> sensorRatios;
    std::vector<double> eventRatios;
    // Samples of the sqlite3 program per run, each of eventCalls queries.
    constexpr int floorSamples = 5;
    const int eventCalls = std::max(floorSamples, args.calls / 4);
    const CliFloor cliFloor(tmp.path(), file, query, eventCalls);
    for (int run = 0; run < args.runs; ++run)
    {
        auto sensors = bench::alternate(
            args.calls,
            [&](int) {
                list->count = 0;
                getSensorProperty(list.get(), 3);
            },
            [&](int) { bareSensorRead(bare.get()); });
        // The program runs its calls in one go: its samples alternate with
        // blocks of the library's calls, and the floor is their median.
        // Both run on one core (the programs inherit it).
        const bench::OnServiceCore oneCore;
        bench::Paired events;
        for (int block = 0; block < floorSamples; ++block)
        {
            events.floorUs.push_back(cliFloor.sample(run + block));
            for (int i = 0; i < eventCalls / floorSamples; ++i)
            {
                events.measuredUs.push_back(bench::timeOne(
                    [&](int) {
                        ServerEventLogInfo read{};
                        getServerEventLogInfo(EVENT_LOG_ALL, &read);
                        std::free(read.entries);
                    },
                    i));
            }
        }
        std::printf("run %d: getSensorProperty(64) %.0f us, bare calls %.0f "
                    "us; 500 events %.0f us, the query in sqlite3 %.0f us\n",
                    run + 1, sensors.measured(), sensors.floor(),
                    events.measured(), events.floor());
        std::fflush(stdout);
        sensorRatios.push_back(sensors.ratio());
        eventRatios.push_back(events.ratio());
    }
    goals.atMost("getSensorProperty / bare calls", sensorRatios, 1.3);
    goals.atMost("event log read / sqlite3 query", eventRatios, 1.5);
    return goals.exitCode();
}
