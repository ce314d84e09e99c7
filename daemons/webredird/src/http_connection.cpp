#include "http_connection.hpp"

#include "redirect_rules.hpp"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>
#include <unistd.h>

namespace webredir
{

namespace http = boost::beast::http;

namespace
{

// The BMC's host name, read when a request needs it (it may change while
// the server runs).
std::string hostName()
{
    char name[128] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

} // namespace

std::string localAddressText(const boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& ec)
{
    auto endpoint = socket.local_endpoint(ec);
    if (ec)
    {
        return {};
    }
    return endpoint.address().to_string(ec);
}

HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket) :
    socket_(std::move(socket)), deadline_(socket_.get_executor())
{
    deadline_.expires_after(connectionDeadline);
}

void HttpConnection::start()
{
    readRequest();
    deadline_.async_wait(
        [self = shared_from_this()](const boost::system::error_code& ec) {
            self->onDeadline(ec);
        });
}

void HttpConnection::readRequest()
{
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](
                         const boost::system::error_code& ec, std::size_t) {
                         if (!ec)
                         {
                             self->buildResponse();
                         }
                     });
}

void HttpConnection::buildResponse()
{
    try
    {
        // The serializer takes versions 1 to 99: "HTTP/0.0" is answered as
        // HTTP/1.0.
        unsigned version = request_.version();
        response_.version(version == 0 ? 10 : version);
        response_.keep_alive(false);

        std::string host(request_[http::field::host]);
        boost::system::error_code ec;
        std::string local = localAddressText(socket_, ec);
        if (ec)
        {
            // The deadline closed the socket after the read: nobody to
            // answer.
            close();
            return;
        }
        auto location = locationForAddress(host, local);
        if (!location)
        {
            location = locationForHostName(host, hostName());
        }
        if (location)
        {
            response_.result(http::status::temporary_redirect);
            response_.set(http::field::location, *location);
        }
        else
        {
            response_.result(http::status::not_found);
            response_.set(http::field::content_type, "text/plain");
        }
        response_.prepare_payload();
        writeResponse();
    }
    catch (const std::exception&)
    {
        // A request the answer cannot be built for: the connection is
        // dropped, the server goes on.
        close();
    }
}

void HttpConnection::writeResponse()
{
    http::async_write(
        socket_, response_,
        [self = shared_from_this()](const boost::system::error_code&,
                                    std::size_t) {
            boost::system::error_code ignored;
            self->socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send,
                                   ignored);
            self->deadline_.cancel();
        });
}

void HttpConnection::onDeadline(const boost::system::error_code& ec)
{
    if (!ec)
    {
        close();
    }
}

void HttpConnection::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
    deadline_.cancel();
}

} // namespace webredir
