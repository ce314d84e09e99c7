#include "listener.hpp"

#include "http_connection.hpp"

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace webredir
{

namespace
{

// Connections accepted before the others waiting on the event loop are
// served.
constexpr int acceptBatchSize = 16;

// How long accepting rests after running out of descriptors or memory.
constexpr std::chrono::milliseconds acceptPause{100};

// An accept4 error of one client's connection only (interrupted, or the
// connection failed before or while it was taken): the next client is
// accepted at once. Any other error (no descriptor of the process or of
// the system, no memory for the new socket: EMFILE, ENFILE, ENOBUFS,
// ENOMEM) may last until something is freed.
bool failedClient(int error)
{
    switch (error)
    {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

void check(bool done, const char* step)
{
    if (!done)
    {
        throw boost::system::system_error(
            errno, boost::system::system_category(), step);
    }
}

} // namespace

Listener::Listener(EventLoop& loop,
                   const boost::asio::ip::tcp::endpoint& endpoint) :
    loop_(loop),
    socket_(::socket(endpoint.protocol().family(),
                     SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
    again_(loop, [this] { acceptBatch(); }), deadlines_(loop)
{
    check(socket_.valid(), "open");
    const int one = 1;
    check(::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &one,
                       sizeof one) == 0,
          "set_option");
    check(::bind(socket_.get(), endpoint.data(),
                 static_cast<socklen_t>(endpoint.size())) == 0,
          "bind");
    // A client is handed over once its first bytes arrive, so the read
    // right after the accept finds them: one wake and no registration per
    // request. One that sends nothing is handed over after a second (the
    // kernel's next SYN-ACK), and its deadline runs from there.
    const int deferSeconds = 1;
    check(::setsockopt(socket_.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT,
                       &deferSeconds, sizeof deferSeconds) == 0,
          "set_option");
    check(::listen(socket_.get(), 4096) == 0, "listen");
}

void Listener::accept()
{
    check(loop_.watch(socket_.get(), EPOLLIN, *this), "epoll_ctl");
    acceptBatch();
}

void Listener::onReady(std::uint32_t /*events*/)
{
    if (!again_.isSet())
    {
        acceptBatch();
    }
    // Else a batch or a pause is pending, and goes on accepting in its
    // turn.
}

void Listener::acceptBatch()
{
    for (int i = 0; i < acceptBatchSize; ++i)
    {
        int fd = accept4(socket_.get(), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                // No client is waiting: the next one makes the socket
                // ready again.
                return;
            }
            if (failedClient(errno))
            {
                // A failed accept is skipped.
                continue;
            }
            // Out of resources, or an error that may last: rather than
            // trying again at once, over and over.
            again_.setAt(EventLoop::Clock::now() + acceptPause);
            return;
        }
        std::make_shared<HttpConnection>(deadlines_, loop_, fd)->start();
    }
    // Maybe more waiting: on the loop's next turn, after the connections
    // that are ready.
    again_.setAt(EventLoop::Clock::now());
}

} // namespace webredir
