// webredird as a process in a network namespace of the test's own (so
// port 80 of the machine is never taken), with loopback up and 10.0.0.5
// added to it. Where namespaces are not permitted the tests are skipped.
#pragma once

#include "testbench/testbench.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace webredird_test
{

// A connected TCP socket to port 80 of `address` (IPv4 or IPv6 text);
// -1 when the connection fails.
inline int connectTo(const std::string& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(80);
        length = sizeof *v4;
    }
    else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(80);
        length = sizeof *v6;
    }
    else
    {
        return -1;
    }
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    // Only a safety net for a server that never answers.
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it ends the stream; nullopt when the
// read fails (or the safety timeout passes).
inline std::optional<std::string> readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;)
    {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0)
        {
            return out;
        }
        if (n < 0)
        {
            return errno == ECONNRESET ? std::optional(out) : std::nullopt;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

// The connections the daemon with `pid` holds: its sockets but the
// listening one (its other descriptors are no sockets).
inline long heldConnections(int pid)
{
    long sockets = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/fd", ec))
    {
        std::error_code gone; // closed while it was being listed
        if (std::filesystem::read_symlink(fd.path(), gone)
                .string()
                .starts_with("socket:"))
        {
            ++sockets;
        }
    }
    return sockets - 1;
}

// The bytes client `fd` has sent that the server has not read yet (the
// receive queue of the server's end of the connection, from the
// namespace's /proc/net/tcp6: the server's socket is IPv6); -1 while that
// end is not found.
inline long unreadByServer(int fd)
{
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0)
    {
        return -1;
    }
    const unsigned port =
        ntohs(own.ss_family == AF_INET
                  ? reinterpret_cast<sockaddr_in*>(&own)->sin_port
                  : reinterpret_cast<sockaddr_in6*>(&own)->sin6_port);
    char remotePort[8];
    std::snprintf(remotePort, sizeof remotePort, ":%04X", port);
    std::istringstream table(testbench::readFile("/proc/net/tcp6"));
    for (std::string line; std::getline(table, line);)
    {
        // "sl local_address rem_address st tx_queue:rx_queue ...", the
        // addresses as hexadecimal address:port.
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.ends_with(":0050") && remote.ends_with(remotePort) &&
            state == "01" && queues.find(':') != std::string::npos)
        {
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

// Sends `request` to port 80 of `address` and answers all that comes back.
inline std::optional<std::string> exchange(const std::string& address,
                                           const std::string& request)
{
    int fd = connectTo(address);
    if (fd < 0)
    {
        return std::nullopt;
    }
    if (!request.empty())
    {
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    auto answer = readAll(fd);
    close(fd);
    return answer;
}

class Webredird : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (unshare(CLONE_NEWNET) != 0)
        {
            skipReason() = std::string("no network namespace here (unshare: ") +
                           std::strerror(errno) + ")";
            return;
        }
        if (std::system("ip link set lo up && "
                        "ip addr add 10.0.0.5/32 dev lo") != 0)
        {
            skipReason() = "cannot bring loopback up in the namespace";
            return;
        }
        namespaced() = true;
    }

    void SetUp() override
    {
        if (!namespaced())
        {
            GTEST_SKIP() << skipReason();
        }
        ASSERT_TRUE(startDaemon({program()}));
    }

    static std::string program()
    {
        return testbench::built("daemons/webredird/webredird");
    }

    // Starts `command` (webredird, or a program that becomes it) in place
    // of the daemon running, and waits until it listens; fails with the
    // reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        startDaemon(std::vector<std::string> command)
    {
        daemon.reset();
        daemon = std::make_unique<testbench::Process>(std::move(command));
        int fd = -1;
        const bool settled = testbench::waitUntil([&] {
            fd = connectTo("127.0.0.1");
            return fd >= 0 || !daemon->running();
        });
        if (!settled)
        {
            return ::testing::AssertionFailure()
                   << "webredird does not listen:\n"
                   << daemon->output();
        }
        if (fd < 0)
        {
            return ::testing::AssertionFailure() << "webredird exited:\n"
                                                 << daemon->output();
        }
        close(fd);
        return ::testing::AssertionSuccess();
    }

    static bool& namespaced()
    {
        static bool value = false;
        return value;
    }
    static std::string& skipReason()
    {
        static std::string value;
        return value;
    }

    std::unique_ptr<testbench::Process> daemon;
};

} // namespace webredird_test
