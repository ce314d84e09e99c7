#include "listener.hpp"

#include "http_connection.hpp"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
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

} // namespace

Listener::Listener(boost::asio::io_context& io,
                   const boost::asio::ip::tcp::endpoint& endpoint) :
    io_(io),
    protocol_(endpoint.protocol()), acceptor_(io), pause_(io),
    deadlines_(io.get_executor())
{
    acceptor_.open(protocol_);
    acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(4096);
    acceptor_.non_blocking(true);
}

void Listener::accept()
{
    acceptBatch();
}

void Listener::acceptBatch()
{
    for (int i = 0; i < acceptBatchSize; ++i)
    {
        int fd = accept4(acceptor_.native_handle(), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                waitForClients();
                return;
            }
            if (failedClient(errno))
            {
                // A failed accept is skipped.
                continue;
            }
            // Out of resources, or an error that may last: rather than
            // trying again at once, over and over.
            pauseAccepting();
            return;
        }
        std::make_shared<HttpConnection>(deadlines_, io_.get_executor(),
                                         protocol_, fd)
            ->start();
    }
    // Maybe more waiting: after the connections that are ready.
    boost::asio::post(io_, [this] { acceptBatch(); });
}

void Listener::waitForClients()
{
    acceptor_.async_wait(boost::asio::ip::tcp::acceptor::wait_read,
                         [this](const boost::system::error_code& ec) {
                             if (ec != boost::asio::error::operation_aborted)
                             {
                                 acceptBatch();
                             }
                         });
}

void Listener::pauseAccepting()
{
    pause_.expires_after(acceptPause);
    pause_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec)
        {
            acceptBatch();
        }
    });
}

} // namespace webredir
