// One accepted connection: one request read within the deadline, one
// answer, then the send side is shut down and the socket closed. Whatever
// the client has already sent is read and answered at once; the
// connection waits on the event loop only when the client is slower than
// that.
#pragma once

#include "client_socket.hpp"
#include "counted_body.hpp"
#include "deadlines.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>
#include <string>

namespace webredir
{

// The text of the socket's local address, or an empty text with `ec` set
// when the socket is no longer connected.
std::string localAddressText(int fd, boost::system::error_code& ec);
std::string localAddressText(boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& ec);

class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    // Takes over `fd`, a non-blocking accepted socket of `protocol`.
    HttpConnection(Deadlines& deadlines,
                   const boost::asio::any_io_executor& executor,
                   const boost::asio::ip::tcp& protocol, int fd);

    // Starts the deadline, then reads (and answers) what has arrived.
    void start();

    // The deadline has passed: closes the socket, which ends a pending
    // wait.
    void expire();

private:
    void readRequest();
    // Reads and drops what the client sends, until it ends the connection
    // (then closes the socket) or the deadline closes it.
    void discardUntilEnd();
    void buildResponse();
    void writeResponse();
    void finish();
    void close();
    void dropDeadline();

    Deadlines& deadlines_;
    std::optional<Deadlines::Entry> deadline_; // while the deadline holds it
    ClientSocket socket_;
    boost::beast::flat_buffer buffer_{8192};
    boost::beast::http::request_parser<CountedBody> parser_;
    std::string answer_;
    std::size_t written_ = 0;
};

} // namespace webredir
