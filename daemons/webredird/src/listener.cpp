#include "listener.hpp"

#include "http_connection.hpp"

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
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

// An accept4 error that lasts until something is freed: no descriptor
// (of the process or of the system) or no memory for the new socket.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS ||
           error == ENOMEM;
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
            if (errno == EINTR || errno == ECONNABORTED)
            {
                // A failed accept is skipped.
                continue;
            }
            if (outOfResources(errno))
            {
                again_.setAt(EventLoop::Clock::now() + acceptPause);
            }
            // Else no client is waiting: the next one makes the socket
            // ready again.
            return;
        }
        std::make_shared<HttpConnection>(deadlines_, loop_, fd)->start();
    }
    // Maybe more waiting: on the loop's next turn, after the connections
    // that are ready.
    again_.setAt(EventLoop::Clock::now());
}

} // namespace webredir
