// The answers: 307 to the address the client used, 404 for a foreign Host,
// through curl and raw requests.
#include "webredird_fixture.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <gmock/gmock.h>
#include <iterator>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace webredird_test
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string hostName()
{
    char name[128] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string upper(std::string text)
{
    for (auto& c : text)
    {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The response header curl prints for a GET of http://<target>/ with
// `headerArg` (e.g. "Host: x", or "Host:" to send none).
std::string curlHead(const std::string& target, const std::string& headerArg)
{
    std::string command = "curl -s -g -o /dev/null -D - --max-time 60 -H '" +
                          headerArg + "' 'http://" + target + "/' 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        std::array<char, 512> buffer;
        while (fgets(buffer.data(), buffer.size(), p))
        {
            out += buffer.data();
        }
        pclose(p);
    }
    return out;
}

TEST_F(Webredird, HostDecidesTheLocation)
{
    struct Case
    {
        std::string target;
        std::string host;     // "-" sends no Host field
        std::string expected; // a Location, or "404"
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5", "https://10.0.0.5:443"},
        {"10.0.0.5", "-", "https://10.0.0.5:443"},
        {"10.0.0.5", "10.0", "10.0"},
        {"10.0.0.5", "10.0.0.5:80", "404"},
        {"10.0.0.5", "example.org", "404"},
        {"127.0.0.1", "127.0.0.1", "https://127.0.0.1:443"},
        {"[::1]", "[::1]", "https://[::1]:443"},
        {"[::1]", "-", "https://[::1]:443"},
        {"10.0.0.5", upper(hostName()),
         "https://" + upper(hostName()) + ":443"},
    };
    for (const auto& c : cases)
    {
        std::string head =
            curlHead(c.target, c.host == "-" ? "Host:" : "Host: " + c.host);
        SCOPED_TRACE(c.target + " Host " + c.host + ":\n" + head);
        if (c.expected == "404")
        {
            EXPECT_THAT(head, StartsWith("HTTP/1.1 404 Not Found\r\n"));
            EXPECT_THAT(head, HasSubstr("Content-Type: text/plain\r\n"));
            EXPECT_THAT(head, Not(HasSubstr("Location")));
        }
        else
        {
            EXPECT_THAT(head,
                        StartsWith("HTTP/1.1 307 Temporary Redirect\r\n"));
            EXPECT_THAT(head, HasSubstr("Location: " + c.expected + "\r\n"));
        }
        EXPECT_THAT(head, HasSubstr("Connection: close\r\n"));
        EXPECT_THAT(head, HasSubstr("Content-Length: 0\r\n"));
    }
}

TEST_F(Webredird, RawRequestsOfEveryVersionAndMethod)
{
    struct Case
    {
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.0 307 Temporary Redirect\r\n"
         "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n"},
        {"POST /x?y HTTP/1.1\r\nHost: 10.0.0.5\r\nContent-Length: 3\r\n\r\n"
         "abc",
         "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n"},
        {"PUT / HTTP/1.1\r\nHost: 10.0.0.5\r\nTransfer-Encoding: chunked\r\n"
         "\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n"},
        {"DELETE * HTTP/1.1\r\nhost: nowhere\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
        // A second request on the connection is not read.
        {"GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n"
         "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n",
         "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(exchange("10.0.0.5", c.request), c.expected) << c.request;
    }
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

// Versions the parser takes: 1.0 and 1.1 only. Any other (0.0, which no
// status line could carry, 0.9, 1.2, 2.0) is a bad request: no answer, the
// connection closed at its deadline (let go at once when the client ends
// its stream: ClientsThatHangUpAreLetGoBeforeTheDeadline).
TEST_F(Webredird, VersionsOtherThan10And11GetNoAnswer)
{
    std::vector<int> clients;
    for (const char* version : {"0.0", "0.9", "1.2", "2.0"})
    {
        int fd = connectTo("10.0.0.5");
        ASSERT_GE(fd, 0);
        const std::string request =
            std::string("GET / HTTP/") + version + "\r\nHost: 10.0.0.5\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        clients.push_back(fd);
    }
    for (int fd : clients)
    {
        EXPECT_EQ(readAll(fd), std::optional<std::string>(""));
        close(fd);
    }
    EXPECT_THAT(exchange("10.0.0.5", "GET / HTTP/1.0\r\n\r\n").value_or(""),
                StartsWith("HTTP/1.0 307"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

TEST_F(Webredird, BadOrSilentClientsAreDroppedWithoutAnAnswer)
{
    const std::string cases[] = {
        "", // connects, sends nothing
        "GET / HTTP/1.1\r\nHost: " + std::string(9000, 'a') + "\r\n\r\n",
        "NOT HTTP AT ALL\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n", // never ends its header
        "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab",      // short body
        "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", // over 1 MiB
    };
    for (const auto& request : cases)
    {
        auto answer = exchange("10.0.0.5", request);
        ASSERT_TRUE(answer.has_value()) << request;
        EXPECT_THAT(*answer, Not(HasSubstr("HTTP/"))) << request;
    }
    // Still serving.
    EXPECT_THAT(
        exchange("127.0.0.1", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            .value_or(""),
        StartsWith("HTTP/1.1 307"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

// The daemon's peak resident memory in kB.
long peakResidentKb(int pid)
{
    const std::string status =
        testbench::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Sends all of `data`; false when the connection fails.
bool sendAll(int fd, const std::string& data)
{
    for (std::size_t sent = 0; sent < data.size();)
    {
        ssize_t n =
            send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

TEST_F(Webredird, AChunkedBodyEndingInPiecesIsAnswered)
{
    // A chunked body sent in pieces after the header, each piece read by
    // the server before the next is sent: the parser needs more bytes at
    // each, and the request is answered. The last chunk ("0" CRLF) and the
    // empty line after it are split in every way that matters. Where the
    // body is that last chunk alone and exactly one byte follows it in a
    // read of its own, Beast's parser asserts (it counts on five bytes and
    // holds four): the marked rows.
    const std::string head = "PUT / HTTP/1.1\r\nHost: 10.0.0.5\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::string> splits[] = {
        {"0\r\n", "\r\n"},
        {"0\r\n", "\r", "\n"},           // asserts
        {"0", "\r\n", "\r", "\n"},       // asserts
        {"0\r\n", "X", "-T: 1\r\n\r\n"}, // asserts (a trailer)
        {"0", "\r\n\r\n"},
        {"0;x=1\r\n", "\r", "\n"},
        {"3\r\nabc\r\n0\r\n", "\r\n"},
        {"3\r\nabc\r\n0\r", "\n", "\r", "\n"},
    };
    for (const auto& pieces : splits)
    {
        std::string described;
        for (const auto& piece : pieces)
        {
            described += "[";
            for (char c : piece)
            {
                described += c == '\r'   ? "\\r"
                             : c == '\n' ? "\\n"
                                         : std::string(1, c);
            }
            described += "]";
        }
        SCOPED_TRACE(described);
        int fd = connectTo("10.0.0.5");
        ASSERT_GE(fd, 0);
        std::vector<std::string> sent{head};
        sent.insert(sent.end(), pieces.begin(), pieces.end());
        for (std::size_t i = 0; i + 1 < sent.size(); ++i)
        {
            ASSERT_TRUE(sendAll(fd, sent[i]));
            EXPECT_TRUE(testbench::waitUntil([&] {
                int queued = -1;
                return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0 &&
                       unreadByServer(fd) == 0;
            })) << "the server has not read piece "
                << i;
        }
        ASSERT_TRUE(sendAll(fd, sent.back()));
        EXPECT_EQ(readAll(fd),
                  "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
                  "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n"
                  "\r\n");
        close(fd);
        ASSERT_TRUE(daemon->running()) << daemon->output();
    }
}

TEST_F(Webredird, RequestBodiesAreReadButNotKept)
{
    constexpr std::size_t bodyLimit = 1 << 20;
    const std::string header = "POST / HTTP/1.1\r\nHost: 10.0.0.5\r\n"
                               "Content-Length: " +
                               std::to_string(bodyLimit) + "\r\n\r\n";
    const std::string body(bodyLimit, 'x');

    // Clients that post a body of 1 MiB but its last byte: each is held to
    // its deadline with all the rest of its body read.
    const int pid = daemon->pid();
    const long before = peakResidentKb(pid);
    std::vector<int> clients;
    for (int i = 0; i < 32; ++i)
    {
        int fd = connectTo("10.0.0.5");
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(sendAll(fd, header + body.substr(1)));
        clients.push_back(fd);
    }
    for (int fd : clients)
    {
        EXPECT_EQ(readAll(fd), std::optional<std::string>(""));
        close(fd);
    }
    EXPECT_LT(peakResidentKb(pid) - before, 4096)
        << "kB more at the peak for " << clients.size() << " bodies of 1 MiB";

    // The whole body is read, and the answer is the same.
    EXPECT_THAT(exchange("10.0.0.5", header + body).value_or(""),
                StartsWith("HTTP/1.1 307 Temporary Redirect\r\n"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

TEST_F(Webredird, ManyOpenConnectionsDoNotStopIt)
{
    // Clients that connect and go away at once, mid-request.
    for (int i = 0; i < 200; ++i)
    {
        int fd = connectTo("::1");
        ASSERT_GE(fd, 0);
        send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
        close(fd);
    }
    EXPECT_THAT(exchange("::1", "HEAD / HTTP/1.1\r\n\r\n").value_or(""),
                HasSubstr("Location: https://[::1]:443\r\n"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

// True once the server has ended the connection of client `fd`.
bool endedByServer(int fd)
{
    char byte = 0;
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(Webredird, ClientsThatHangUpAreLetGoBeforeTheDeadline)
{
    const std::string request = "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n";
    struct Case
    {
        std::string what;
        std::string sent;
        bool reset; // ends with a reset (SO_LINGER 0), else with its stream
    };
    const Case cases[] = {
        {"connects, then ends its stream", "", false},
        {"sends half a request, then ends its stream", request.substr(0, 20),
         false},
        {"connects, then resets", "", true},
        {"sends half a request, then resets", request.substr(0, 20), true},
        {"sends a whole request, then ends its stream", request, false},
        {"sends a bad request, then ends its stream", "NOT HTTP AT ALL\r\n\r\n",
         false},
        {"sends a bad request, then resets", "NOT HTTP AT ALL\r\n\r\n", true},
        {"sends a header over the limit, then ends its stream",
         "GET / HTTP/1.1\r\nHost: " + std::string(9000, 'a') + "\r\n\r\n",
         false},
        {"sends a request of version 0.0, then ends its stream",
         "GET / HTTP/0.0\r\n\r\n", false},
        {"sends a request of version 0.9, then ends its stream",
         "GET / HTTP/0.9\r\n\r\n", false},
        {"sends a request of version 1.2, then ends its stream",
         "GET / HTTP/1.2\r\n\r\n", false},
        {"sends a request of version 2.0, then ends its stream",
         "GET / HTTP/2.0\r\n\r\n", false},
    };
    constexpr int clientsPerCase = 60;

    // A silent client, accepted before the others: its deadline comes
    // first, and it must still be held when all the others are gone.
    const int pid = daemon->pid();
    int silent = connectTo("10.0.0.5");
    ASSERT_GE(silent, 0);
    std::vector<std::vector<int>> halfClosed(std::size(cases));
    for (std::size_t c = 0; c < std::size(cases); ++c)
    {
        for (int i = 0; i < clientsPerCase; ++i)
        {
            int fd = connectTo("10.0.0.5");
            ASSERT_GE(fd, 0) << cases[c].what;
            send(fd, cases[c].sent.data(), cases[c].sent.size(), MSG_NOSIGNAL);
            if (cases[c].reset)
            {
                linger abort{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(fd);
            }
            else
            {
                shutdown(fd, SHUT_WR);
                halfClosed[c].push_back(fd);
            }
        }
    }

    bool silentEnded = false;
    long held = 0;
    testbench::waitUntil([&] {
        silentEnded = endedByServer(silent);
        held = heldConnections(pid);
        return silentEnded || held == 1;
    });
    EXPECT_FALSE(endedByServer(silent))
        << "the silent client's deadline came first; " << held
        << " connections still held";
    EXPECT_EQ(held, 1);

    for (std::size_t c = 0; c < std::size(cases); ++c)
    {
        const bool answered = cases[c].sent == request;
        for (int fd : halfClosed[c])
        {
            EXPECT_EQ(
                readAll(fd)
                        .value_or("(read failed)")
                        .rfind("HTTP/1.1 307 Temporary Redirect\r\n", 0) == 0,
                answered)
                << cases[c].what;
            close(fd);
        }
    }
    // The silent client is still dropped at its deadline, without an
    // answer.
    EXPECT_EQ(readAll(silent), std::optional<std::string>(""));
    close(silent);
    EXPECT_TRUE(testbench::waitUntil([&] { return heldConnections(pid) == 0; }))
        << heldConnections(pid) << " connections held";
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

TEST_F(Webredird, RequestsArrivingInPiecesAreAnswered)
{
    // The first piece is read before the rest has been sent, so each
    // connection waits for its client at least once.
    const std::string request = "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n";
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i)
    {
        int fd = connectTo("10.0.0.5");
        ASSERT_GE(fd, 0);
        send(fd, request.data(), 10, MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int fd : clients)
    {
        send(fd, request.data() + 10, request.size() - 10, MSG_NOSIGNAL);
    }
    for (int fd : clients)
    {
        EXPECT_THAT(readAll(fd).value_or(""), StartsWith("HTTP/1.1 307 "));
        close(fd);
    }
}

TEST_F(Webredird, AClientSendingMoreThanItsRequestGetsTheAnswer)
{
    // More than the server reads: it closes with data unread.
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n" + std::string(100000, 'x');
    EXPECT_THAT(exchange("10.0.0.5", request).value_or(""),
                StartsWith("HTTP/1.1 307 Temporary Redirect\r\n"));
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

TEST_F(Webredird, APipeliningClientGetsItsAnswerWhole)
{
    // The next request comes in a write of its own, so it often arrives
    // after the server has read the first and before it closes: closing
    // with input unread resets the connection, which must not cost the
    // answer that was sent before.
    const std::string request = "GET / HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n";
    const std::string expected =
        "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
        "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n";
    int lost = 0;
    std::string lastLost;
    for (int i = 0; i < 300; ++i)
    {
        int fd = connectTo("10.0.0.5");
        ASSERT_GE(fd, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        auto answer = readAll(fd);
        close(fd);
        if (answer != expected)
        {
            ++lost;
            lastLost = answer.value_or("(read failed)");
        }
    }
    EXPECT_EQ(lost, 0) << "of 300; the last one lost got: " << lastLost;
    EXPECT_TRUE(daemon->running()) << daemon->output();
}

TEST_F(Webredird, EachConnectionHasItsOwnDeadline)
{
    // A silent client is closed at its deadline; one that connected two
    // seconds later is still served then.
    int silent = connectTo("10.0.0.5");
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int later = connectTo("10.0.0.5");
    ASSERT_GE(later, 0);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    send(later, request.data(), 5, MSG_NOSIGNAL);

    EXPECT_EQ(readAll(silent), std::optional<std::string>(""));
    close(silent);
    send(later, request.data() + 5, request.size() - 5, MSG_NOSIGNAL);
    EXPECT_THAT(readAll(later).value_or(""), StartsWith("HTTP/1.0 307 "));
    close(later);
}

TEST_F(Webredird, ASilentClientsDeadlineRunsFromItsConnect)
{
    // A client that sends nothing is taken at its connect like any other:
    // it is closed before one that connected half a second later and
    // stopped mid-request.
    int silent = connectTo("10.0.0.5");
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int stalled = connectTo("10.0.0.5");
    ASSERT_GE(stalled, 0);
    send(stalled, "GET", 3, MSG_NOSIGNAL);

    EXPECT_EQ(readAll(stalled), std::optional<std::string>(""));
    EXPECT_TRUE(endedByServer(silent))
        << "the silent client is still held after the later one's deadline";
    EXPECT_EQ(readAll(silent), std::optional<std::string>(""));
    close(stalled);
    close(silent);
}

} // namespace
} // namespace webredird_test
