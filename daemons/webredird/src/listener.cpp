#include "listener.hpp"

#include "http_connection.hpp"

#include <cerrno>
#include <chrono>
#include <memory>

namespace webredir
{

namespace
{

// How long accepting rests after running out of descriptors or memory.
constexpr std::chrono::milliseconds acceptPause{100};

// An accept error of one client's connection only (the connection failed
// before or while it was taken): the next client is accepted at once. Any
// other error (no descriptor of the process or of the system, no memory
// for the new socket: EMFILE, ENFILE, ENOBUFS, ENOMEM) may last until
// something is freed.
bool failedClient(const boost::system::error_code& ec)
{
    if (ec.category() != boost::system::system_category())
    {
        return false;
    }
    switch (ec.value())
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
    acceptor_(io),
    socket_(io), pause_(io), deadlines_(io.get_executor())
{
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(4096);
}

void Listener::accept()
{
    acceptor_.async_accept(
        socket_, [this](const boost::system::error_code& ec) { onAccept(ec); });
}

void Listener::onAccept(const boost::system::error_code& ec)
{
    if (!ec)
    {
        std::make_shared<HttpConnection>(deadlines_, std::move(socket_))
            ->start();
    }
    else if (!failedClient(ec))
    {
        // Out of resources, or an error that may last: rather than trying
        // again at once, over and over.
        pause_.expires_after(acceptPause);
        pause_.async_wait([this](const boost::system::error_code& waited) {
            if (!waited)
            {
                accept();
            }
        });
        return;
    }
    // A failed accept is skipped.
    accept();
}

} // namespace webredir
