// webredird against nginx answering `return 307 https://$host:443;`, both
// on loopback in a network namespace of the benchmark's own (so no port of
// the machine is taken), loaded by the same wrk command, one wrk run each
// in turn. Judges the server's CPU time per request in two layouts (all
// processes on all the cores the benchmark may use; wrk on one core and
// the servers on another) and its memory (PSS); prints the requests per
// second beside them.
//   webredird_bench [--smoke] [--calls N] [--runs N] [--seconds N]
//                   [--connections N] [--threads N]
//                   [--layout both|unpinned|pinned]
// --calls: wrk runs per server and run; --seconds: length of one wrk run;
// --threads: wrk's threads. Run it under `taskset -c A,B` to choose the
// cores.
// Exits 77 (skipped) when nginx or wrk is not installed or no network
// namespace may be made here.
#include "bench/goal.hpp"
#include "testbench/testbench.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int skipped = 77; // meson's exit status for a skipped test
constexpr int webredirdPort = 80;
constexpr int nginxPort = 8080;

// The full path of `name` in PATH or the system's sbin folders (nginx sits
// in /usr/sbin, which a user's PATH may lack); empty when it is nowhere.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path ? path : "/usr/bin:/bin") +
                               ":/usr/sbin:/sbin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
        {
            return candidate;
        }
    }
    return {};
}

// nginx as the reference: one worker beside the master, no access log,
// every request answered with the same redirect webredird gives. Its
// listening socket has webredird's options: every IPv6 and IPv4 address
// on one socket, SO_REUSEADDR (nginx sets it on every listening socket)
// and a backlog of 4096.
std::string nginxConfig(const std::string& dir)
{
    return "worker_processes 1;\n"
           "daemon off;\n"
           "pid " +
           dir + "/nginx.pid;\n" + "error_log stderr;\n" +
           "events {}\n"
           "http {\n"
           "    access_log off;\n"
           "    server {\n"
           "        listen [::]:" +
           std::to_string(nginxPort) +
           " ipv6only=off backlog=4096;\n"
           "        return 307 https://$host:443;\n"
           "    }\n"
           "}\n";
}

// What a server on `port` of 127.0.0.1 answers to one request; nullopt
// when nothing listens there (yet).
std::optional<std::string> ask(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return std::nullopt;
    }
    // Only a safety net for a server that never answers.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return std::nullopt;
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
    {
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// Waits until the server on `port` answers, then checks that the answer is
// the redirect both must give; exits the benchmark when it is not.
void expectRedirect(testbench::Process& server, const std::string& name,
                    int port)
{
    std::optional<std::string> answer;
    testbench::waitUntil(
        [&] {
            answer = ask(port);
            return answer || !server.running();
        },
        std::chrono::seconds(30));
    if (!answer)
    {
        std::fprintf(stderr, "%s did not start:\n%s\n", name.c_str(),
                     server.output().c_str());
        std::exit(2);
    }
    if (answer->rfind("HTTP/1.1 307 ", 0) != 0 ||
        answer->find("\r\nLocation: https://127.0.0.1:443\r\n") ==
            std::string::npos)
    {
        std::fprintf(stderr, "%s gave no redirect:\n%s\n", name.c_str(),
                     answer->c_str());
        std::exit(2);
    }
}

// The pids of a process's children (nginx's workers).
std::vector<int> childrenOf(int pid)
{
    const std::string p = std::to_string(pid);
    std::istringstream list(
        testbench::readFile("/proc/" + p + "/task/" + p + "/children"));
    std::vector<int> pids;
    for (int child = 0; list >> child;)
    {
        pids.push_back(child);
    }
    return pids;
}

// CPU time (user and system, in clock ticks) the processes have used.
long cpuTicks(const std::vector<int>& pids)
{
    long ticks = 0;
    for (int pid : pids)
    {
        ticks += testbench::cpuTicks(pid);
    }
    return ticks;
}

// A process's proportional set size in kB (each page it shares counted
// in part, by the number of processes sharing it), so that the pages
// nginx's master and worker share are counted once between them; -1 when
// it cannot be read.
long pssKb(int pid)
{
    const std::string rollup =
        testbench::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    const auto at = rollup.find("\nPss:");
    return at == std::string::npos
               ? -1
               : std::atol(rollup.c_str() + at + std::strlen("\nPss:"));
}

// What one wrk run made a server do.
struct Served
{
    double requestsPerSecond = 0;
    double cpuUsPerRequest = 0; // the server's CPU time over its requests
    double cpuShare = 0;        // the server's CPU time over the run's time
};

// The load: one wrk run against `port`. Every request closes its
// connection, as webredird answers one request per connection by design;
// nginx would otherwise keep connections alive and do less work per
// request. wrk has more threads than the server: a connection per
// request costs the client more than the server, and one wrk thread
// cannot keep a server busy.
class Load
{
public:
    Load(std::string wrk, int seconds, int connections, int threads) :
        wrk_(std::move(wrk)), seconds_(seconds), connections_(connections),
        threads_(threads)
    {}

    // One run against the server on `port`, whose processes are `server`;
    // exits the benchmark when wrk fails or an answer is not a redirect.
    Served run(int port, const std::vector<int>& server) const
    {
        std::string url = "http://127.0.0.1";
        // The default port stays out of the URL, and so out of the Host
        // field: webredird only redirects a Host that names its address.
        if (port != 80)
        {
            url += ":" + std::to_string(port);
        }
        const long ticksBefore = cpuTicks(server);
        const auto start = std::chrono::steady_clock::now();
        testbench::Process wrk({wrk_, "--threads", std::to_string(threads_),
                                "--connections", std::to_string(connections_),
                                "--duration", std::to_string(seconds_) + "s",
                                "--header", "Connection: close", url + "/"});
        auto status = wrk.wait(std::chrono::seconds(seconds_ + 60));
        const std::chrono::duration<double> passed =
            std::chrono::steady_clock::now() - start;
        const double cpuSeconds =
            static_cast<double>(cpuTicks(server) - ticksBefore) /
            static_cast<double>(sysconf(_SC_CLK_TCK));
        const std::string out = wrk.output();
        const auto rps = out.find("Requests/sec:");
        const auto requests = out.find(" requests in ");
        if (!status || *status != 0 || rps == std::string::npos ||
            requests == std::string::npos ||
            out.find("Non-2xx or 3xx responses") != std::string::npos)
        {
            std::fprintf(stderr, "wrk against %s failed:\n%s\n", url.c_str(),
                         out.c_str());
            std::exit(2);
        }
        if (auto errors = out.find("Socket errors");
            errors != std::string::npos)
        {
            std::printf("  %s: %s", url.c_str(),
                        out.substr(errors, out.find('\n', errors) - errors + 1)
                            .c_str());
        }
        // "  17012 requests in 2.00s, ...": the count is the first word of
        // its line.
        const double count =
            std::atof(out.c_str() + out.find_last_of('\n', requests) + 1);
        Served served;
        served.requestsPerSecond =
            std::atof(out.c_str() + rps + std::strlen("Requests/sec:"));
        served.cpuUsPerRequest = count > 0 ? 1e6 * cpuSeconds / count : 0;
        served.cpuShare = cpuSeconds / passed.count();
        return served;
    }

    int threads() const
    {
        return threads_;
    }

private:
    std::string wrk_;
    int seconds_;
    int connections_;
    int threads_;
};

int optionOr(const std::vector<std::string>& rest, const std::string& name,
             int fallback)
{
    for (std::size_t i = 0; i + 1 < rest.size(); ++i)
    {
        if (rest[i] == name)
        {
            return std::max(1, std::atoi(rest[i + 1].c_str()));
        }
    }
    return fallback;
}

std::string textOr(const std::vector<std::string>& rest,
                   const std::string& name, const std::string& fallback)
{
    for (std::size_t i = 0; i + 1 < rest.size(); ++i)
    {
        if (rest[i] == name)
        {
            return rest[i + 1];
        }
    }
    return fallback;
}

// Where the processes run. `unpinned`: wrk and both servers on all the
// cores the benchmark may use, scheduled as the kernel likes. `pinned`:
// wrk on the first of them, the servers on the second, as on a BMC whose
// server sits idle until a remote client connects: every request then
// wakes the server (the one under load; the other idles).
struct Layout
{
    std::string name;
    std::string where; // printed
    cpu_set_t generator;
    cpu_set_t servers;
    // The most CPU per request webredird may use, in nginx's.
    double cpuAim;
};

std::vector<int> allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
    {
        if (CPU_ISSET(core, &set))
        {
            cores.push_back(core);
        }
    }
    return cores;
}

cpu_set_t coreSet(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
    {
        CPU_SET(core, &set);
    }
    return set;
}

std::string coreList(const std::vector<int>& cores)
{
    std::string text;
    for (int core : cores)
    {
        text += (text.empty() ? "" : ",") + std::to_string(core);
    }
    return text;
}

// The layouts asked for (`which`: "both", "unpinned" or "pinned"); the
// pinned one needs two cores, and is left out with a line saying so when
// the benchmark may use only one.
std::vector<Layout> layouts(const std::string& which)
{
    const std::vector<int> cores = allowedCores();
    std::vector<Layout> chosen;
    if (which != "pinned")
    {
        chosen.push_back({"unpinned",
                          "wrk and both servers on cores " + coreList(cores),
                          coreSet(cores), coreSet(cores), 1.3});
    }
    if (which != "unpinned")
    {
        if (cores.size() < 2)
        {
            std::printf("pinned layout left out: only core %s may be "
                        "used\n",
                        coreList(cores).c_str());
        }
        else
        {
            chosen.push_back({"pinned",
                              "wrk on core " + std::to_string(cores[0]) +
                                  ", both servers on core " +
                                  std::to_string(cores[1]),
                              coreSet({cores[0]}), coreSet({cores[1]}), 1.6});
        }
    }
    return chosen;
}

// Runs every thread of the processes `pids` on `cores`.
void pin(const std::vector<int>& pids, const cpu_set_t& cores)
{
    for (int pid : pids)
    {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(pid) + "/task", ec))
        {
            const int tid = std::atoi(task.path().filename().c_str());
            if (sched_setaffinity(tid, sizeof cores, &cores) != 0)
            {
                std::fprintf(stderr, "cannot pin %d: %s\n", tid,
                             std::strerror(errno));
                std::exit(2);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    auto args = bench::parseArgs(argc, argv, {.calls = 10, .runs = 3});
    if (args.smoke)
    {
        // A wrk run lasts a second at least: two per server (one of them
        // the warm-up) are enough to show the benchmark works.
        args.calls = 1;
    }
    const int seconds = optionOr(args.rest, "--seconds", args.smoke ? 1 : 2);
    const int connections = optionOr(args.rest, "--connections", 32);
    const int threads = optionOr(args.rest, "--threads", 4);
    const std::string which = textOr(args.rest, "--layout", "both");
    if (which != "both" && which != "unpinned" && which != "pinned")
    {
        std::fprintf(stderr, "--layout is both, unpinned or pinned\n");
        return 2;
    }

    const std::string nginx = findProgram("nginx");
    const std::string wrk = findProgram("wrk");
    if (nginx.empty() || wrk.empty())
    {
        std::printf("skipped: %s not installed\n",
                    nginx.empty() ? "nginx" : "wrk");
        return skipped;
    }
    // A network namespace of our own with only loopback: the servers and
    // wrk, started from here, live in it and go with it.
    if (unshare(CLONE_NEWNET) != 0)
    {
        std::printf("skipped: no network namespace here (unshare: %s)\n",
                    std::strerror(errno));
        return skipped;
    }
    if (std::system("ip link set lo up") != 0)
    {
        std::printf("skipped: cannot bring loopback up in the namespace\n");
        return skipped;
    }

    const std::vector<Layout> chosen = layouts(which);
    const testbench::TempDir dir("webredird-bench");
    testbench::writeFile(dir.path() + "/nginx.conf", nginxConfig(dir.path()));
    testbench::Process webredird(
        {testbench::built("daemons/webredird/webredird")});
    testbench::Process reference({nginx, "-e", "stderr", "-p", dir.path(), "-c",
                                  dir.path() + "/nginx.conf"});
    expectRedirect(webredird, "webredird", webredirdPort);
    expectRedirect(reference, "nginx", nginxPort);
    std::vector<int> nginxProcesses = childrenOf(reference.pid());
    nginxProcesses.push_back(reference.pid());

    const Load load(wrk, seconds, connections, threads);
    bench::Goals goals(args);
    std::printf("wrk, %d threads, %d connections, %d s per run, a new "
                "connection per request; medians of each layout's last "
                "run:\n",
                load.threads(), connections, seconds);
    struct CpuGoal
    {
        std::string what;
        std::vector<double> ratios;
        double aim;
    };
    std::vector<CpuGoal> cpuGoals;
    for (const Layout& layout : chosen)
    {
        // wrk, started from here, inherits the benchmark's cores.
        pin({getpid()}, layout.generator);
        pin({webredird.pid()}, layout.servers);
        pin(nginxProcesses, layout.servers);

        std::vector<double> cpuRatios;
        std::vector<double> speedRatios;
        // The medians of the last run.
        bench::Paired cpu;
        bench::Paired time;
        std::vector<double> webredirdShare;
        std::vector<double> nginxShare;
        for (int run = 0; run < args.runs; ++run)
        {
            // The figures of each wrk run, kept apart from the warm-up's
            // runs that alternate() makes first.
            cpu = {};
            time = {};
            webredirdShare.clear();
            nginxShare.clear();
            auto record = [&](std::vector<double>& cpuUs,
                              std::vector<double>& timeUs,
                              std::vector<double>& share, int i, int port,
                              const std::vector<int>& server) {
                const Served served = load.run(port, server);
                if (i > args.calls / 10)
                {
                    cpuUs.push_back(served.cpuUsPerRequest);
                    timeUs.push_back(1e6 / served.requestsPerSecond);
                    share.push_back(served.cpuShare);
                }
            };
            bench::alternate(
                args.calls,
                [&](int i) {
                    record(cpu.measuredUs, time.measuredUs, webredirdShare, i,
                           webredirdPort, {webredird.pid()});
                },
                [&](int i) {
                    record(cpu.floorUs, time.floorUs, nginxShare, i, nginxPort,
                           nginxProcesses);
                });
            cpuRatios.push_back(cpu.ratio());
            speedRatios.push_back(time.ratio());
        }

        std::printf("%s: %s\n", layout.name.c_str(), layout.where.c_str());
        std::printf("  webredird %8.0f requests/s, %5.1f us CPU per request "
                    "(%3.0f %% of a core)\n",
                    1e6 / time.measured(), cpu.measured(),
                    100 * bench::median(webredirdShare));
        std::printf("  nginx     %8.0f requests/s, %5.1f us CPU per request "
                    "(%3.0f %% of a core)\n",
                    1e6 / time.floor(), cpu.floor(),
                    100 * bench::median(nginxShare));
        // Requests per second are wrk's as much as the server's: shown,
        // not judged.
        auto [fastest, slowest] =
            std::minmax_element(speedRatios.begin(), speedRatios.end());
        std::printf("  time per request / nginx %.2fx (min %.2fx, max "
                    "%.2fx), not judged\n",
                    bench::median(speedRatios), *fastest, *slowest);
        cpuGoals.push_back({"CPU per request / nginx, " + layout.name,
                            cpuRatios, layout.cpuAim});
    }

    const long webredirdKb = pssKb(webredird.pid());
    const long masterKb = pssKb(reference.pid());
    long workersKb = 0;
    for (int worker : childrenOf(reference.pid()))
    {
        workersKb += pssKb(worker);
    }
    std::printf("memory after the load (PSS): webredird %ld kB, nginx %ld kB "
                "(master %ld kB + worker %ld kB)\n",
                webredirdKb, masterKb + workersKb, masterKb, workersKb);
    for (const auto& goal : cpuGoals)
    {
        goals.atMost(goal.what, goal.ratios, goal.aim);
    }
    goals.atMost("memory (PSS) / nginx",
                 static_cast<double>(webredirdKb) /
                     static_cast<double>(masterKb + workersKb),
                 1.0);
    return goals.exitCode();
}
