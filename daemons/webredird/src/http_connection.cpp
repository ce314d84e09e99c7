#include "http_connection.hpp"

#include "http_answer.hpp"
#include "redirect_rules.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cerrno>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace webredir
{

namespace http = boost::beast::http;
using Wait = ClientSocket::Wait;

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

std::string localAddressText(int fd, boost::system::error_code& ec)
{
    boost::asio::ip::tcp::endpoint endpoint;
    socklen_t size = static_cast<socklen_t>(endpoint.capacity());
    if (getsockname(fd, endpoint.data(), &size) != 0)
    {
        ec = {errno, boost::system::system_category()};
        return {};
    }
    endpoint.resize(size);
    return endpoint.address().to_string(ec);
}

std::string localAddressText(boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& ec)
{
    return localAddressText(socket.native_handle(), ec);
}

HttpConnection::HttpConnection(Deadlines& deadlines,
                               const boost::asio::any_io_executor& executor,
                               const boost::asio::ip::tcp& protocol, int fd) :
    deadlines_(deadlines),
    socket_(executor, protocol, fd)
{}

void HttpConnection::start()
{
    deadline_ = deadlines_.add(shared_from_this());
    readRequest();
}

void HttpConnection::readRequest()
{
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser_, ec);
    if (ec == boost::asio::error::would_block)
    {
        socket_.asyncWait(
            Wait::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (!ec)
                {
                    self->readRequest();
                }
            });
        return;
    }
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
    else
    {
        // A bad request is not answered.
        discardUntilEnd();
    }
}

void HttpConnection::discardUntilEnd()
{
    // One read each time the socket is ready, so that a client sending
    // without a pause cannot keep the loop from the other connections.
    boost::system::error_code ec;
    buffer_.clear();
    socket_.read_some(buffer_.prepare(buffer_.max_size()), ec);
    if (endedByClient(ec))
    {
        close();
    }
    else if (!ec || ec == boost::asio::error::would_block)
    {
        socket_.asyncWait(
            Wait::wait_read,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (!ec)
                {
                    self->discardUntilEnd();
                }
            });
    }
}

void HttpConnection::buildResponse()
{
    try
    {
        const auto& request = parser_.get();
        std::string host(request[http::field::host]);
        boost::system::error_code ec;
        std::string local = localAddressText(socket_.nativeHandle(), ec);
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
    boost::system::error_code ec;
    while (written_ < answer_.size() && !ec)
    {
        written_ += socket_.sendLast(answer_.data() + written_,
                                     answer_.size() - written_, ec);
    }
    if (ec == boost::asio::error::would_block)
    {
        socket_.asyncWait(
            Wait::wait_write,
            [self = shared_from_this()](const boost::system::error_code& ec) {
                if (ec)
                {
                    self->finish();
                }
                else
                {
                    self->writeResponse();
                }
            });
        return;
    }
    // Sent, or failed: either way the exchange is over.
    finish();
}

void HttpConnection::finish()
{
    // The shutdown sends the held answer with the end of the stream, in one
    // segment. Closing alone would too, but only while nothing is left
    // unread: a client may send more (its next request) at any moment, and
    // closing with input unread resets the connection and drops the answer
    // still held. After the shutdown the answer is on its way whatever the
    // close does.
    socket_.shutdownSend();
    close();
}

void HttpConnection::expire()
{
    deadline_.reset();
    socket_.close();
}

void HttpConnection::close()
{
    socket_.close();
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
