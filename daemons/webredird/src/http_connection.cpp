#include "http_connection.hpp"

#include "http_answer.hpp"
#include "redirect_rules.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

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

// True when a failed read means the client has ended its stream (before
// its request was whole) or reset the connection.
bool endedByClient(const boost::system::error_code& ec)
{
    return ec == http::error::end_of_stream ||
           ec == http::error::partial_message ||
           ec == boost::asio::error::eof ||
           ec == boost::asio::error::connection_reset;
}

} // namespace

std::string localAddressText(boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& ec)
{
    auto endpoint = socket.local_endpoint(ec);
    if (ec)
    {
        return {};
    }
    return endpoint.address().to_string(ec);
}

HttpConnection::HttpConnection(Deadlines& deadlines,
                               boost::asio::ip::tcp::socket socket) :
    deadlines_(deadlines),
    socket_(std::move(socket))
{}

void HttpConnection::start()
{
    deadline_ = deadlines_.add(shared_from_this());
    readRequest();
}

void HttpConnection::readRequest()
{
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](
                         const boost::system::error_code& ec,
                         std::size_t /*bytes*/) { self->onRequestRead(ec); });
}

void HttpConnection::onRequestRead(const boost::system::error_code& ec)
{
    if (!ec)
    {
        buildResponse();
    }
    else if (endedByClient(ec))
    {
        // Nobody left to answer: the descriptor is freed now rather than
        // at the deadline.
        close();
    }
    else if (socket_.is_open())
    {
        // A bad request is not answered.
        discardUntilEnd();
    }
    // Else the deadline has closed the socket.
}

void HttpConnection::discardUntilEnd()
{
    buffer_.clear();
    socket_.async_read_some(
        buffer_.prepare(buffer_.max_size()),
        [self = shared_from_this()](const boost::system::error_code& ec,
                                    std::size_t /*bytes*/) {
            if (!ec)
            {
                self->discardUntilEnd();
            }
            else if (endedByClient(ec))
            {
                self->close();
            }
        });
}

void HttpConnection::buildResponse()
{
    try
    {
        const auto& request = parser_.get();
        std::string host(request[http::field::host]);
        boost::system::error_code ec;
        std::string local = localAddressText(socket_, ec);
        if (ec)
        {
            // The socket is no longer connected: nobody to answer.
            close();
            return;
        }
        auto location = locationForAddress(host, local);
        if (!location)
        {
            location = locationForHostName(host, hostName());
        }
        // A status line carries versions 1 to 99: "HTTP/0.0" is answered as
        // HTTP/1.0.
        unsigned version = request.version();
        answer_ = answerText(version == 0 ? 10 : version, location);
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
    // The answer is the last the connection sends: held back (MSG_MORE)
    // until the shutdown ends the stream, it leaves in one segment with the
    // end of the stream.
    socket_.async_send(
        boost::asio::buffer(answer_) + written_, MSG_MORE,
        [self = shared_from_this()](const boost::system::error_code& ec,
                                    std::size_t sent) {
            self->written_ += sent;
            if (!ec && self->written_ < self->answer_.size())
            {
                self->writeResponse();
            }
            else
            {
                // Sent, or failed: either way the exchange is over.
                self->finish();
            }
        });
}

void HttpConnection::finish()
{
    // The shutdown sends the held answer with the end of the stream, in one
    // segment. Closing alone would too, but only while nothing is left
    // unread: a client may send more (its next request) at any moment, and
    // closing with input unread resets the connection and drops the answer
    // still held. After the shutdown the answer is on its way whatever the
    // close does.
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    close();
}

void HttpConnection::expire()
{
    deadline_.reset();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void HttpConnection::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
    dropDeadline();
}

void HttpConnection::dropDeadline()
{
    if (deadline_)
    {
        deadlines_.drop(*std::exchange(deadline_, std::nullopt));
    }
}

} // namespace webredir
