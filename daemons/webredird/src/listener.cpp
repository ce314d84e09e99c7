#include "listener.hpp"

#include "http_connection.hpp"

#include <boost/asio/error.hpp>
#include <memory>
#include <new>
#include <utility>

namespace webredir
{

namespace
{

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
            // This client is dropped; the next ones wait a moment.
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
