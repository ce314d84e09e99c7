// What a connection reads is freed, not kept: in the simulated BMC (whose
// bus lets any user in), a user who is neither root nor a daemon's own
// sends every bus connection of every process a full queue of signals
// addressed to it (120 MiB), in three rounds. Each process is held still
// (SIGSTOP) while its connections are sent theirs, so that a connection
// read only during its own calls finds the whole queue at its next call,
// as one that calls seldom does; then the processes work on: arrayd's cycle
// (its property reads, the execSql calls of a changed card, its event
// reports), and a process of the test that calls the IPMI host, reports
// events and reads a property through the libraries' kept connections. A
// connection that reads only during its own calls must drop what it reads
// besides their replies, and give the memory back: after each round each
// process, with the default allocator, is no larger than before the first
// but for a margin, and each goes on working. Then a slow peer: the
// platform's stand-in is held still while the daemons that call it from
// their loops wait in those calls, which read every flood sent to them
// meanwhile (large signals, a full queue, large ones again); once it
// answers, each loop works its flood off and gives the memory back,
// whatever its heap kept of the floods before.
#include "tarnel/file_replacement.hpp"
#include "tarnel/json_parse.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/bus_connections.hpp"
#include "testbench/child.hpp"
#include "testbench/process_memory.hpp"
#include "testbench/simulated_bmc.hpp"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int rounds = 3;
constexpr int signalsPerConnection = testbench::fullQueueSignals;
constexpr std::size_t signalSize = testbench::fullQueueSignalBytes;

// Under the address sanitizer only the work is judged (sizes tell nothing).
constexpr bool sizesTell = testbench::sizesTellWhatIsKept;

constexpr const char* dataCenter = "xyz.openbmc_project.data_center";

// The floods a slow peer's callers read in their calls, one after the
// other: 30 signals of 4 MiB stay below a count of 32 messages and reuse
// what the heap kept of the floods before.
const testbench::Flood slowPeerFloods[] = {
    {30, std::size_t{4} << 20},
    {signalsPerConnection, signalSize},
    {30, std::size_t{4} << 20},
};

// The daemons that call the stand-in from their loop at least once a
// second (thermwatchd once its period is 1 s): each is in such a call a
// moment after the stand-in was held still.
const char* const slowPeerCallers[] = {"histrecd", "thermwatchd"};

// The card arrayd reads at every cycle (the simulated vendor library reads
// this file at every call): a change makes the next cycle write the
// tables (execSql) and raise or clear the logical drive's event (a report).
class SimulatedCard
{
public:
    explicit SimulatedCard(std::string path) : path_(std::move(path))
    {
        scenario_ = tarnel::parseJson(testbench::readFile(path_)).document;
    }

    void set(int temperature, const std::string& state)
    {
        auto& card = scenario_["cards"][0];
        card["temperature"] = temperature;
        card["arrays"][0]["state"] = state;
        EXPECT_TRUE(tarnel::replaceFileContent(path_, scenario_.dump()));
    }

private:
    std::string path_;
    nlohmann::json scenario_;
};

// The state of the card's first logical drive in arrayd's tables of dbhubd
// (empty while it cannot be read).
std::string firstArrayState(testbench::BusClient& bus)
{
    try
    {
        auto m = bus.methodCall(dataCenter, "/xyz/openbmc_project/data_center",
                                "xyz.openbmc_project.data_center.db_operate",
                                "select");
        const char* columns[] = {"vid", "state", nullptr};
        sd_bus_message_append(m.get(), "ss", "memery", "tbl_array_info");
        sd_bus_message_append_strv(m.get(), const_cast<char**>(columns));
        sd_bus_message_append(m.get(), "s", "");
        auto reply = bus.call(m);
        const char* text = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &text) < 0)
        {
            return "";
        }
        const auto parsed = tarnel::parseJson(text);
        for (const auto& row : parsed.document.value("data", nlohmann::json{}))
        {
            if (row.value("vid", -1) == 0)
            {
                return row.value("state", "");
            }
        }
    }
    catch (const std::exception&)
    {}
    return "";
}

// The lines of the worker's output that start with `head`.
int linesStartingWith(const std::string& output, const std::string& head)
{
    int count = 0;
    for (std::size_t at = 0; at < output.size();)
    {
        count += output.compare(at, head.size(), head) == 0 ? 1 : 0;
        const auto end = output.find('\n', at);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return count;
}

// The program a process runs (its file name).
std::string program(pid_t pid)
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : exe.filename().string();
}

std::string command(pid_t pid)
{
    std::string name =
        testbench::readFile("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n')
    {
        name.pop_back();
    }
    return name;
}

// A process of the walk: its connections, its services, its size after
// each round.
struct Walked
{
    pid_t pid;
    std::string command;
    std::vector<std::string> connections;
    std::vector<std::string> services;
    std::vector<testbench::ProcessMemory> sizes;
};

std::string describe(const Walked& p)
{
    std::string text = p.command + " (pid " + std::to_string(p.pid) + ",";
    for (const auto& name : p.connections)
    {
        text += " " + name;
    }
    return text + ")";
}

bool pings(testbench::BusClient& bus, const std::string& service)
{
    tarnel::sd::Error error;
    return sd_bus_call_method(bus.get(), service.c_str(), "/",
                              "org.freedesktop.DBus.Peer", "Ping", &error,
                              nullptr, "") >= 0;
}

// The system call the main thread of process `pid` waits in; -1 while it
// runs.
long waitingIn(pid_t pid)
{
    std::istringstream in(
        testbench::readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    return (in >> number) ? number : -1;
}

// True while the main thread of process `pid` waits in a synchronous
// D-Bus call: sd-bus waits for the reply in ppoll(), where the system's
// loops (sd-event, asio) wait in epoll.
bool waitsInACall(pid_t pid)
{
    return waitingIn(pid) == SYS_ppoll;
}

// True while the main thread of process `pid` waits in its loop for
// something to do: it has worked off all that its connections read.
bool waitsInItsLoop(pid_t pid)
{
    const long call = waitingIn(pid);
    return call == SYS_epoll_wait || call == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
           || call == SYS_epoll_pwait2
#endif
        ;
}

// The names of `processes`.
std::string commands(const std::vector<Walked*>& processes)
{
    std::string text;
    for (const auto* p : processes)
    {
        text += (text.empty() ? "" : ", ") + p->command;
    }
    return text;
}

// True once every connection of `processes` has read what it was sent
// (the bus daemon holds less than one signal of `bytes` for it); with
// `oneEach`, once one connection of each has.
bool readTheirFloods(testbench::BusClient& bus,
                     const std::vector<Walked*>& processes, std::size_t bytes,
                     bool oneEach)
{
    for (const auto* p : processes)
    {
        const auto read = [&](const std::string& name) {
            return testbench::queuedBytes(bus, name).value_or(0) < bytes;
        };
        if (oneEach ? std::none_of(p->connections.begin(), p->connections.end(),
                                   read)
                    : !std::all_of(p->connections.begin(), p->connections.end(),
                                   read))
        {
            return false;
        }
    }
    return true;
}

// A process held still while it lives: none of its threads runs, so none
// of its connections reads what the bus daemon holds for it.
class Stopped
{
public:
    explicit Stopped(pid_t pid) : pid_(pid)
    {
        EXPECT_EQ(::kill(pid_, SIGSTOP), 0) << pid_;
    }
    ~Stopped()
    {
        ::kill(pid_, SIGCONT);
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

private:
    pid_t pid_;
};

TEST(BusFlood, WhatEachConnectionReadsIsFreedAndTheWorkGoesOn)
{
    testbench::SimulatedBmc bmc;
    ASSERT_TRUE(bmc.started()) << bmc.startOutput();
    SimulatedCard card(bmc.at("/usr/share/raid/sim_scenario.json"));
    testbench::Process worker({testbench::built("sim/bus_worker")});
    testbench::BusClient bus;
    // thermwatchd reads the host state once a second (from the next
    // period on), as histrecd samples, so that both call the stand-in
    // soon after it is held still.
    tarnel::sd::Error periodError;
    ASSERT_GE(sd_bus_set_property(bus.get(),
                                  "xyz.openbmc_project.tarnel.thermwatchd",
                                  "/xyz/openbmc_project/thermwatchd",
                                  "xyz.openbmc_project.thermwatchd.status",
                                  "TimerInterval", &periodError, "u", 1U),
              0);

    // Every kept connection is made before the walk lists them: the
    // worker's first calls answered, arrayd raised its first event.
    card.set(53, "DEGRADED");
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return firstArrayState(bus) == "DEGRADED"; }));
    ASSERT_TRUE(testbench::waitUntil([&] {
        return linesStartingWith(worker.output(), "ok ") > 0;
    })) << worker.output();

    std::vector<Walked> walked;
    pid_t standin = 0;
    auto services = testbench::wellKnownNamesByProcess(bus);
    for (auto& [pid, connections] : testbench::connectionsByProcess(bus))
    {
        // The platform's stand-ins are the simulation's, not the system's
        // (one process, a connection for each of the 17 services): flooding
        // them would double the test's traffic and judge none of its code.
        if (program(pid) == "platform-standin")
        {
            standin = pid;
        }
        else if (pid != getpid())
        {
            walked.push_back(
                {pid, command(pid), connections, services[pid], {}});
        }
    }
    ASSERT_TRUE(std::any_of(walked.begin(), walked.end(), [&](const auto& p) {
        return p.pid == worker.pid();
    }));
    ASSERT_NE(standin, 0);

    // Each process's size before the floods.
    std::map<pid_t, std::uint64_t> before;
    for (const auto& p : walked)
    {
        const auto size = testbench::processMemory(p.pid);
        ASSERT_TRUE(size) << describe(p) << " is gone";
        before[p.pid] = size->privateDirtyKb;
    }
    // What a process may hold after a flood; no bound where sizes tell
    // nothing.
    const auto limitKb = [&](pid_t pid) {
        return sizesTell ? before[pid] + testbench::floodMarginKb
                         : std::numeric_limits<std::uint64_t>::max();
    };

    // The state of the first logical drive each round leaves (it starts
    // degraded).
    const char* states[] = {"OPTIMAL", "DEGRADED"};
    for (int round = 0; round < rounds; ++round)
    {
        // One process after the other, so that the bus daemon holds the
        // queues of one process at a time (those of the connections that
        // call seldom stay until their next call).
        for (const auto& p : walked)
        {
            const Stopped still(p.pid);
            testbench::runAsOtherUser([&] {
                for (const auto& name : p.connections)
                {
                    EXPECT_NO_THROW(testbench::sendAddressedSignals(
                        name, signalsPerConnection, signalSize))
                        << describe(p) << " " << name;
                }
            });
        }
        // Work for arrayd's next cycle: its execSql connection, idle since
        // the last change, reads its whole queue at its first call.
        const int answered = linesStartingWith(worker.output(), "ok ");
        card.set(54 + round, states[round % 2]);
        // Each connection has read what it was sent.
        std::vector<std::string> unread;
        EXPECT_TRUE(testbench::waitUntil(
            [&] {
                unread.clear();
                for (const auto& p : walked)
                {
                    for (const auto& name : p.connections)
                    {
                        if (testbench::queuedBytes(bus, name).value_or(0) >=
                            signalSize)
                        {
                            unread.push_back(p.command + " " + name);
                        }
                    }
                }
                return unread.empty();
            },
            std::chrono::seconds(180)))
            << "round " << round + 1
            << ", unread by: " << ::testing::PrintToString(unread);
        // arrayd's cycle has run since, and the worker's calls.
        EXPECT_TRUE(testbench::waitUntil(
            [&] { return firstArrayState(bus) == states[round % 2]; }));
        EXPECT_TRUE(testbench::waitUntil([&] {
            return linesStartingWith(worker.output(), "ok ") > answered;
        })) << worker.output();
        for (auto& p : walked)
        {
            // What a call read is dropped once it returns: a process is
            // measured until it is back within the margin (or for the
            // bench's bound).
            const auto size =
                testbench::processMemoryOnceWithin(p.pid, limitKb(p.pid));
            EXPECT_TRUE(size) << describe(p) << " is gone";
            p.sizes.push_back(size.value_or(testbench::ProcessMemory{}));
        }
    }

    for (const auto& p : walked)
    {
        std::printf("%-20s pid %-7d %zu connections: private dirty %llu kB "
                    "before, after each round:",
                    p.command.c_str(), p.pid, p.connections.size(),
                    static_cast<unsigned long long>(before[p.pid]));
        for (const auto& size : p.sizes)
        {
            std::printf(" %llu kB",
                        static_cast<unsigned long long>(size.privateDirtyKb));
        }
        std::printf("\n");
        if (sizesTell)
        {
            for (std::size_t round = 0; round < p.sizes.size(); ++round)
            {
                EXPECT_LE(p.sizes[round].privateDirtyKb,
                          before[p.pid] + testbench::floodMarginKb)
                    << describe(p) << " kept what it read in round "
                    << round + 1;
            }
        }
    }

    // A slow peer: the stand-in held still while its callers wait in their
    // calls, which read each flood sent to them meanwhile.
    for (const auto& flood : slowPeerFloods)
    {
        std::vector<Walked*> callers;
        {
            const Stopped still(standin);
            // Those in a call now (the test's worker aside: its kept
            // connections are the libraries', judged above).
            EXPECT_TRUE(testbench::waitUntil([&] {
                callers.clear();
                for (auto& p : walked)
                {
                    if (p.pid != worker.pid() && waitsInACall(p.pid))
                    {
                        callers.push_back(&p);
                    }
                }
                return std::all_of(std::begin(slowPeerCallers),
                                   std::end(slowPeerCallers),
                                   [&](const std::string& name) {
                                       return commands(callers).find(name) !=
                                              std::string::npos;
                                   });
            })) << "in a call: "
                << commands(callers);
            testbench::runAsOtherUser([&] {
                for (const auto* p : callers)
                {
                    for (const auto& name : p->connections)
                    {
                        EXPECT_NO_THROW(testbench::sendAddressedSignals(
                            name, flood.signals, flood.bytes))
                            << describe(*p) << " " << name;
                    }
                }
            });
            // Each caller's call has read its flood ahead of its reply.
            EXPECT_TRUE(testbench::waitUntil([&] {
                return readTheirFloods(bus, callers, flood.bytes, true);
            })) << "unread by the calls of "
                << commands(callers);
        }
        // Their other connections read theirs as they read otherwise.
        EXPECT_TRUE(testbench::waitUntil(
            [&] { return readTheirFloods(bus, callers, flood.bytes, false); },
            std::chrono::seconds(180)))
            << "unread by " << commands(callers);
        for (const auto* p : callers)
        {
            // Measured once its loop has worked the flood off.
            EXPECT_TRUE(testbench::waitUntil([&] {
                return waitsInItsLoop(p->pid);
            })) << describe(*p)
                << " does not wait in its loop";
            const auto size =
                testbench::processMemoryOnceWithin(p->pid, limitKb(p->pid));
            EXPECT_TRUE(size) << describe(*p) << " is gone";
            const std::uint64_t kb = size ? size->privateDirtyKb : 0;
            std::printf("%-20s pid %-7d private dirty %llu kB before, %llu kB "
                        "after %d signals of %zu bytes read by a call to a "
                        "slow peer\n",
                        p->command.c_str(), p->pid,
                        static_cast<unsigned long long>(before[p->pid]),
                        static_cast<unsigned long long>(kb), flood.signals,
                        flood.bytes);
            if (sizesTell)
            {
                EXPECT_LE(kb, limitKb(p->pid))
                    << describe(*p) << " kept " << flood.signals
                    << " signals of " << flood.bytes
                    << " bytes that a call read while its peer was still";
            }
        }
    }

    // Each goes on working: its services answer from the same process...
    for (const auto& p : walked)
    {
        for (const auto& service : p.services)
        {
            EXPECT_EQ(testbench::ownerPid(bus, service), p.pid) << service;
            EXPECT_TRUE(pings(bus, service)) << service;
        }
    }
    // ...arrayd's cycle writes what changed...
    const char* last = states[rounds % 2];
    card.set(60, last);
    EXPECT_TRUE(
        testbench::waitUntil([&] { return firstArrayState(bus) == last; }));
    // ...and the worker's calls answer.
    const int answered = linesStartingWith(worker.output(), "ok ");
    EXPECT_TRUE(testbench::waitUntil([&] {
        return linesStartingWith(worker.output(), "ok ") > answered;
    })) << worker.output();
}

} // namespace
