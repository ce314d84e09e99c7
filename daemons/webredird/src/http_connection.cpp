#include "http_connection.hpp"

#include "redirect_rules.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <optional>
#include <unistd.h>
#include <utility>

namespace webredir
{

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{

// The BMC's host name, read when a request needs it (it may change while
// the server runs).
std::string host_name()
{
    char name[128] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// True when a failed read means the client has ended its stream (before
// its request was whole) or reset the connection.
bool ended_by_client(const boost::system::error_code& ec)
{
    return ec == http::error::end_of_stream ||
           ec == http::error::partial_message ||
           ec == boost::asio::error::eof ||
           ec == boost::asio::error::connection_reset;
}

} // namespace

std::string local_address_text(const tcp::socket& socket,
                               boost::system::error_code& ec)
{
    const tcp::endpoint endpoint = socket.local_endpoint(ec);
    if (ec)
    {
        return {};
    }
    return endpoint.address().to_string();
}

http_connection::http_connection(tcp::socket accepted) :
    socket(std::move(accepted)),
    deadline(socket.get_executor(), connection_deadline)
{}

void http_connection::start()
{
    // The deadline first: a read started before a wait that cannot be
    // armed (out of memory) would hold the connection for good.
    deadline.async_wait(
        [self = shared_from_this()](const boost::system::error_code& ec) {
            self->on_deadline(ec);
        });
    read_request();
}

void http_connection::read_request()
{
    http::async_read(socket, buffer, request,
                     [self = shared_from_this()](
                         const boost::system::error_code& ec,
                         std::size_t /*size*/) { self->on_read(ec); });
}

void http_connection::on_read(const boost::system::error_code& ec)
{
    if (!ec)
    {
        build_response();
    }
    else if (!socket.is_open())
    {
        // Closed by the deadline: nothing left to do.
    }
    else if (ended_by_client(ec))
    {
        // Nobody left to answer: the descriptor is freed now rather than
        // at the deadline.
        let_go();
    }
    else
    {
        // A bad request is not answered.
        discard_input();
    }
}

void http_connection::discard_input()
{
    buffer.clear();
    socket.async_read_some(
        buffer.prepare(buffer.max_size()),
        [self = shared_from_this()](const boost::system::error_code& ec,
                                    std::size_t /*size*/) {
            if (!ec)
            {
                self->discard_input();
            }
            else if (self->socket.is_open() && ended_by_client(ec))
            {
                self->let_go();
            }
        });
}

void http_connection::build_response()
{
    try
    {
        const auto& message = request.get();
        const std::string host(message[http::field::host]);
        boost::system::error_code ec;
        const std::string local = local_address_text(socket, ec);
        if (ec)
        {
            // The socket is gone: nobody to answer.
            let_go();
            return;
        }
        std::optional<std::string> location = location_for_address(host, local);
        if (!location)
        {
            location = location_for_host_name(host, host_name());
        }
        fill_response(response, message.version(), location);
    }
    catch (const std::exception&)
    {
        // A request the answer cannot be built for: the connection is
        // dropped, the server goes on.
        let_go();
        return;
    }
    write_response();
}

void http_connection::write_response()
{
    http::async_write(
        socket, response,
        [self = shared_from_this()](const boost::system::error_code& /*ec*/,
                                    std::size_t /*size*/) {
            // Whatever the outcome.
            boost::system::error_code ignored;
            self->socket.shutdown(tcp::socket::shutdown_send, ignored);
            self->deadline.cancel();
        });
}

void http_connection::on_deadline(const boost::system::error_code& ec)
{
    if (!ec)
    {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
}

void http_connection::let_go()
{
    boost::system::error_code ignored;
    socket.close(ignored);
    deadline.cancel();
}

} // namespace webredir
