// fanmoded round trips beside the D-Bus floor.
//
// Starts a private bus, the platform stand-ins (the PID daemon's zones and
// the systemd unit), fanmoded with 16 fans under a temporary root, and a
// bare sdbus-c++ echo server (this program again, with --echo-server), then
// times, on one client connection:
//   echo               a method taking and answering one short string (the
//                      cost of D-Bus alone, the floor of the reads);
//   echo write         a privileged string property of the echo server set
//                      to a short string kept in memory (the floor of the
//                      writes: fanmoded's writable properties are
//                      privileged, so sd-bus asks the bus for the caller's
//                      credentials on each write to either service);
//   minSetRate         a property read answered from memory by fanmoded;
//   fanMode manual     a fanMode write between two manual modes: systemd
//                      asked, the zones listed, 16 PWM files and the history
//                      written;
//   fanMode auto<->man a fanMode write that also switches the two zones;
//   16 x valueRate     every fan's rate, one property read per fan;
//   AllFanRate         every fan's rate in one read.
// The rows are timed in interleaved rounds; each row reports its median
// round against its floor. Goals, each timed call by call against the echo
// (property reads are open to every caller, as the echo is): a property read
// answered from memory within 1.5x of the echo, and every fan's rate in one
// AllFanRate read (16 PWM files read) within 3x.
//
// The temporary root is on /dev/shm: sysfs PWM files live in memory, and a
// disk under load would otherwise set the figures of the fanMode rows
// (each write truncates and rewrites 17 files). --disk keeps $TMPDIR.
//
// Usage: fanmode_bench [--calls N] [--runs N] [--disk] [--smoke]
//        (default 2000 calls per row, 5 runs of the goals)
#include <algorithm>
#include <bench/floor_access.hpp>
#include <bench/goal.hpp>
#include <bench/rounds.hpp>
#include <bench/same_core.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <platform/standin.hpp>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <testbench/daemon.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

constexpr const char* echoName = "xyz.openbmc_project.bench.fanecho";
constexpr const char* echoPath = "/xyz/openbmc_project/bench/echo";
constexpr const char* echoIface = "xyz.openbmc_project.bench.Echo";

constexpr const char* fanService = "xyz.openbmc_project.tarnel.fanMode";
constexpr const char* modePath = "/xyz/openbmc_project/tarnel/fanMode";
constexpr const char* modeIface = "xyz.openbmc_project.fanMode";
constexpr const char* fanIface = "xyz.openbmc_project.fan";

constexpr int fanCount = 16;
constexpr int rounds = 5;

int echoServer()
{
    auto bus = sdbus::createSystemBusConnection(echoName);
    auto object = sdbus::createObject(*bus, echoPath);
    object->registerMethod("echo").onInterface(echoIface).implementedAs(
        [](const std::string& text) { return text; });
    // Privileged, as fanmoded's writable properties are.
    std::string text;
    object->registerProperty("text")
        .onInterface(echoIface)
        .withGetter([&text] { return text; })
        .withSetter([&text](const std::string& v) { text = v; })
        .markAsPrivileged();
    object->finishRegistration();
    bus->enterEventLoop();
    return 0;
}

// `fans` fans whose PWM files sit under the root, found through "**".
void writeConfiguration(const testbench::TempRoot& root, int fans = fanCount)
{
    nlohmann::json table = nlohmann::json::array();
    const std::string dir = "/sys/devices/platform/pwm-fan/hwmon/";
    for (int i = 1; i <= fans; ++i)
    {
        std::string file = "pwm" + std::to_string(i);
        testbench::writeFile(root.at(dir + "hwmon0/" + file), "128");
        table.push_back({{"name", "fan" + std::to_string(i)},
                         {"path", dir + "**/" + file}});
    }
    testbench::writeFile(root.at("/usr/share/swampd/manu_config.json"),
                         nlohmann::json{{"fans", table}}.dump());
    testbench::writeFile(root.at("/run/pidbuildRunEnd"), "ok");
    testbench::makeDirs(root.at("/var/lib"));
    testbench::makeDirs(root.at("/etc"));
}

std::unique_ptr<platform::Standin> startStandin()
{
    return std::make_unique<platform::Standin>(platform::Descriptions{
        .files = {platform::serviceFile("pid-control"),
                  platform::serviceFile("systemd-units")}});
}

// Another fanmoded with `fans` fans on a bus and root of its own, for the
// scaling rows. Its bus and root stay exported while it lives.
struct OtherFanmoded
{
    explicit OtherFanmoded(int fans) : fans(fans)
    {
        writeConfiguration(root, fans);
        standin = startStandin();
        daemon = std::make_unique<testbench::Daemon>(
            testbench::built("daemons/fanmoded/fanmoded"), fanService);
        if (auto started = daemon->start(); !started)
        {
            std::fprintf(stderr, "fanmode_bench: %s\n", started.message());
            std::exit(1);
        }
        bench::pinToServiceCore({daemon->pid()});
        connection = sdbus::createSystemBusConnection();
        mode = sdbus::createProxy(*connection, fanService, modePath);
    }

    void allFanRate()
    {
        std::string v = mode->getProperty("AllFanRate").onInterface(modeIface);
    }

    int fans;
    testbench::PrivateBus bus;
    testbench::TempRoot root;
    std::unique_ptr<platform::Standin> standin;
    std::unique_ptr<testbench::Daemon> daemon;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> mode;
};

} // namespace

int main(int argc, char** argv)
{
    bool disk = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--echo-server")
        {
            return echoServer();
        }
    }
    const bench::Args args =
        bench::parseArgs(argc, argv, {.calls = 2000, .runs = 5});
    for (const auto& arg : args.rest)
    {
        if (arg != "--disk")
        {
            std::fprintf(stderr, "usage: fanmode_bench [--calls N] [--runs N] "
                                 "[--disk] [--smoke]\n");
            return 2;
        }
        disk = true;
    }
    const int calls = args.calls;
    if (!disk && std::filesystem::is_directory("/dev/shm"))
    {
        setenv("TMPDIR", "/dev/shm", 1);
    }

    testbench::PrivateBus bus;
    testbench::TempRoot root;
    writeConfiguration(root);
    auto standin = startStandin();
    testbench::Daemon fanmoded(testbench::built("daemons/fanmoded/fanmoded"),
                               fanService);
    testbench::Daemon echo(bench::selfPath(), echoName);
    auto started = testbench::startAll({{fanmoded}, {echo, {"--echo-server"}}});
    if (!started)
    {
        std::fprintf(stderr, "fanmode_bench: %s\n", started.message());
        return 1;
    }
    bench::pinToServiceCore({fanmoded.pid(), echo.pid()});
    using Kind = testbench::BusMember::Kind;
    if (!bench::guardedAlike(
            bus, "fanMode",
            {fanService, {modePath, modeIface, "fanMode", Kind::property, "s"}},
            {echoName, {echoPath, echoIface, "text", Kind::property, "s"}}))
    {
        return 1;
    }

    auto connection = sdbus::createSystemBusConnection();
    auto echoProxy = sdbus::createProxy(*connection, echoName, echoPath);
    auto mode = sdbus::createProxy(*connection, fanService, modePath);
    std::vector<std::unique_ptr<sdbus::IProxy>> fans;
    for (int i = 1; i <= fanCount; ++i)
    {
        fans.push_back(sdbus::createProxy(*connection, fanService,
                                          "/xyz/openbmc_project/tarnel/fan" +
                                              std::to_string(i)));
    }
    auto setMode = [&](const std::string& value) {
        mode->setProperty("fanMode").onInterface(modeIface).toValue(value);
    };

    // The rows by their place in the table: the floors of the reads and of
    // the writes first.
    enum RowIndex : std::size_t
    {
        echoRow,
        echoWriteRow,
        minSetRateRow,
        manualRow,
        autoRow,
        valueRateRow,
        allFanRateRow,
    };
    std::vector<bench::Row> rows = {
        {"echo (read floor)", calls,
         [&](int) {
             std::string reply;
             echoProxy->callMethod("echo")
                 .onInterface(echoIface)
                 .withArguments(std::string("manuAlls:40"))
                 .storeResultsTo(reply);
         }},
        {"echo write (floor)", calls,
         [&](int i) {
             echoProxy->setProperty("text").onInterface(echoIface).toValue(
                 std::string(i % 2 ? "manuAlls:40" : "manuAlls:60"));
         }},
        {"minSetRate read", calls,
         [&](int) {
             int32_t v = mode->getProperty("minSetRate").onInterface(modeIface);
             (void)v;
         }},
        {"fanMode manual", calls,
         [&](int i) { setMode(i % 2 ? "manuAlls:40" : "manuAlls:60"); }},
        {"fanMode auto<->man", calls,
         [&](int i) { setMode(i % 2 ? "manuAlls:40" : "autoMode:stand"); }},
        {"16 x valueRate", calls,
         [&](int) {
             for (auto& fan : fans)
             {
                 int32_t v =
                     fan->getProperty("valueRate").onInterface(fanIface);
                 (void)v;
             }
         }},
        {"AllFanRate read", calls,
         [&](int) {
             std::string v =
                 mode->getProperty("AllFanRate").onInterface(modeIface);
         }},
    };

    for (size_t i = 0; i < rows.size(); ++i)
    {
        rows[i].server = i <= echoWriteRow ? echo.pid() : fanmoded.pid();
    }
    rows[manualRow].floor = echoWriteRow;
    rows[autoRow].floor = echoWriteRow;
    bench::runRounds(rows, rounds);

    std::printf("fanmoded round trips with %d fans (root in %s): %d rounds "
                "of %d calls per row, median round\n",
                fanCount, root.path().c_str(), rounds,
                std::max(1, calls / rounds));
    bench::printRows(rows);

    // The goals, call by call against the echo.
    std::vector<double> memoryRead;
    std::vector<double> allFanRate;
    std::vector<double> allFanRateUs;
    for (int run = 0; run < args.runs; ++run)
    {
        memoryRead.push_back(bench::alternate(calls, rows[minSetRateRow].call,
                                              rows[echoRow].call)
                                 .ratio());
        auto all = bench::alternate(calls, rows[allFanRateRow].call,
                                    rows[echoRow].call);
        allFanRate.push_back(all.ratio());
        allFanRateUs.push_back(all.measured());
    }
    // Scaling: AllFanRate as the fans grow, each call alternated with the
    // echo; 4 and 64 fans from a fanmoded of their own.
    std::printf("  %-28s %12s %10s\n", "AllFanRate read", "us/call", "vs echo");
    std::printf("  %-28s %12.1f %9.2fx\n", "16 fans (the goal's)",
                bench::median(allFanRateUs), bench::median(allFanRate));
    for (int fans : {4, 64})
    {
        OtherFanmoded other(fans);
        auto p = bench::alternate(
            calls, [&](int) { other.allFanRate(); }, rows[echoRow].call);
        std::printf("  %-28s %12.1f %9.2fx\n",
                    (std::to_string(fans) + " fans").c_str(), p.measured(),
                    p.ratio());
    }

    bench::Goals goals(args);
    goals.atMost("minSetRate read / echo", memoryRead, 1.5);
    goals.atMost("AllFanRate read (16 fans) / echo", allFanRate, 3.0);
    return goals.exitCode();
}
