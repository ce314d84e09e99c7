// The listener out of descriptors: webredird started with a small limit of
// open files, and more clients than it can hold.
#include "webredird_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <iterator>
#include <thread>
#include <vector>

namespace webredird_test
{
namespace
{

using ::testing::StartsWith;

// The daemon's limit of open files: its own few descriptors (standard
// streams, listener, event loop) and room for some connections.
constexpr int fileLimit = 16;

long openDescriptors(int pid)
{
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) +
                                            "/fd");
    return std::distance(std::filesystem::begin(fds),
                         std::filesystem::end(fds));
}

TEST_F(Webredird, OutOfDescriptorsItRestsThenServesAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime in the daemon needs descriptors of its own: a
    // check of an object's type probes memory through a pipe, and a report
    // opens its log file. With none left it reports a fault that is not
    // there and stops the daemon.
    GTEST_SKIP() << "a sanitizer build's daemon cannot run out of "
                    "descriptors";
#endif
    ASSERT_TRUE(
        startDaemon({"/usr/bin/prlimit",
                     "--nofile=" + std::to_string(fileLimit), program()}));
    const int pid = daemon->pid();

    // Silent clients, more than it can hold: it takes what it can, the
    // others wait in the backlog and keep the listener readable.
    std::vector<int> clients;
    for (int i = 0; i < fileLimit; ++i)
    {
        int fd = connectTo("127.0.0.1");
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    ASSERT_TRUE(testbench::waitUntil([&] {
        return openDescriptors(pid) == fileLimit;
    })) << openDescriptors(pid)
        << " descriptors open";

    // Until the held connections' deadline frees descriptors (3 s after
    // their accept), every accept fails. A listener that tries again at
    // once spins a whole core (about as many CPU ticks as ticks pass); one
    // that rests between tries uses almost none.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long before = testbench::cpuTicks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long used = testbench::cpuTicks(pid) - before;
    const std::chrono::duration<double> passed =
        std::chrono::steady_clock::now() - start;
    EXPECT_LT(static_cast<double>(used),
              passed.count() * static_cast<double>(ticksPerSecond) / 4)
        << used << " CPU ticks in " << passed.count() << " s";

    // Once the clients are gone and their connections dropped, it serves
    // again.
    for (int fd : clients)
    {
        close(fd);
    }
    EXPECT_THAT(
        exchange("127.0.0.1", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            .value_or(""),
        StartsWith("HTTP/1.1 307 Temporary Redirect\r\n"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

} // namespace
} // namespace webredird_test
