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

// An accept4 error that lasts until something is freed: no descriptor
// (of the process or of the system) or no memory for the new socket.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS ||
           error == ENOMEM;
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
            if (errno == EINTR || errno == ECONNABORTED)
            {
                // A failed accept is skipped.
                continue;
            }
            if (outOfResources(errno))
            {
                pauseAccepting();
                return;
            }
            // No client waiting (or only one whose connection failed).
            waitForClients();
            return;
        }
        std::make_shared<HttpConnection>(deadlines_, io_.get_executor(),
                                         protocol_, fd)
            ->start();
    }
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
