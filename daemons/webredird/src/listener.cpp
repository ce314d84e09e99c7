#include "listener.hpp"

#include "http_connection.hpp"

#include <boost/asio/error.hpp>
#include <cstddef>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <utility>

namespace webredir
{

namespace
{

// TCP_CORK, as a socket option of Asio's: held on, a socket sends only
// full segments until the option is taken off or the send direction is
// shut down. Accepted sockets take it from the listening socket.
class tcp_cork
{
public:
    explicit tcp_cork(bool on) : value(on ? 1 : 0)
    {}

    template <class protocol>
    int level(const protocol& /*p*/) const
    {
        return IPPROTO_TCP;
    }

    template <class protocol>
    int name(const protocol& /*p*/) const
    {
        return TCP_CORK;
    }

    template <class protocol>
    const int* data(const protocol& /*p*/) const
    {
        return &value;
    }

    template <class protocol>
    std::size_t size(const protocol& /*p*/) const
    {
        return sizeof value;
    }

private:
    int value;
};

// An accept error that may last until something is freed: no descriptor
// left in the process or the system, no memory for the new socket. Any
// other error is one client's failed connection.
bool out_of_resources(const boost::system::error_code& ec)
{
    return ec == boost::asio::error::no_descriptors ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::asio::error::no_buffer_space ||
           ec == boost::asio::error::no_memory;
}

} // namespace

listener::listener(boost::asio::io_context& io,
                   const boost::asio::ip::tcp::endpoint& endpoint) :
    acceptor(io),
    socket(io), pause(io)
{
    acceptor.open(endpoint.protocol());
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    // Every connection is corked: its answer leaves in one segment with
    // the end of the stream (write_response shuts the send direction down
    // right after the write), not in a segment of its own before it.
    acceptor.set_option(tcp_cork(true));
    acceptor.bind(endpoint);
    acceptor.listen(4096);
}

void listener::start_accept()
{
    acceptor.async_accept(
        socket, [this](const boost::system::error_code& ec) { on_accept(ec); });
}

void listener::on_accept(const boost::system::error_code& ec)
{
    bool rest = out_of_resources(ec);
    if (!ec)
    {
        try
        {
            std::make_shared<http_connection>(std::move(socket))->start();
        }
        catch (const std::bad_alloc&)
        {
            // This client is dropped (at once, or at its deadline when its
            // connection was made but its read could not start); the next
            // ones wait a moment.
            boost::system::error_code ignored;
            socket.close(ignored);
            rest = true;
        }
    }
    if (rest)
    {
        pause.expires_after(accept_pause);
        pause.async_wait([this](const boost::system::error_code& wait_ec) {
            if (!wait_ec)
            {
                start_accept();
            }
        });
        return;
    }
    // A failed accept is skipped: one client's connection failed.
    start_accept();
}

} // namespace webredir
