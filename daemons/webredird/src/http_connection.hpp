// One accepted connection: one request read within the deadline, one
// answer, then the send side is shut down. Whatever the client has already
// sent is read and answered at once; the connection waits on the event
// loop only when the client is slower than that, and then reads (or
// writes) again each time the loop finds its socket ready.
#pragma once

#include "client_socket.hpp"
#include "deadlines.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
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

class HttpConnection :
    public std::enable_shared_from_this<HttpConnection>,
    public EventLoop::Watcher
{
public:
    // Takes over `fd`, a non-blocking accepted socket.
    HttpConnection(Deadlines& deadlines, EventLoop& loop, int fd);

    // Starts the deadline, then reads (and answers) what has arrived.
    void start();

    // The deadline has passed: closes the socket.
    void expire();

    // The socket is ready: goes on reading or writing.
    void onReady(std::uint32_t events) override;

private:
    void readRequest();
    void buildResponse();
    void writeResponse();
    void finish();
    void close();
    void dropDeadline();

    Deadlines& deadlines_;
    std::optional<Deadlines::Entry> deadline_; // while the deadline holds it
    ClientSocket socket_;
    boost::beast::flat_buffer buffer_{8192};
    boost::beast::http::request_parser<boost::beast::http::dynamic_body>
        parser_;
    std::string answer_;
    std::size_t written_ = 0;
    bool writing_ = false; // the answer is being written
};

} // namespace webredir
