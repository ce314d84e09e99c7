// One accepted connection: one request read, one answer, the send
// direction shut down; the whole exchange within 3 seconds of the accept.
#pragma once

#include "counted_body.hpp"
#include "redirect_response.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace webredir
{

// The whole exchange (read and write) must end within this time of the
// accept.
inline constexpr std::chrono::seconds connection_deadline{3};

// The text of the socket's local address (the address the client reached),
// or an empty text with `ec` set when the socket is gone.
std::string local_address_text(const boost::asio::ip::tcp::socket& socket,
                               boost::system::error_code& ec);

// Lives as long as one of its asynchronous operations (read, write,
// deadline wait) is pending: each holds a shared reference, nothing else
// does. Its destruction closes the socket.
class http_connection : public std::enable_shared_from_this<http_connection>
{
public:
    // Takes the accepted socket; the deadline runs from here.
    explicit http_connection(boost::asio::ip::tcp::socket accepted);

    // Arms the deadline wait, then starts read_request. Throws
    // std::bad_alloc when either cannot be started; a connection whose read
    // could not start is still closed at its deadline.
    void start();

private:
    // Reads one whole request (header and body) into `request`.
    void read_request();
    void on_read(const boost::system::error_code& ec);
    // After a bad request: reads and drops what the client sends until it
    // ends the connection (let go then) or the deadline closes it.
    void discard_input();
    // Decides and fills the response, then calls write_response.
    void build_response();
    // Writes the response; then the send direction is shut down and the
    // deadline cancelled.
    void write_response();
    // The deadline wait's end: closes the socket when the timer expired.
    void on_deadline(const boost::system::error_code& ec);
    // Nobody left to answer: the socket is closed and the deadline
    // cancelled now.
    void let_go();

    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer{8192};
    boost::beast::http::request_parser<counted_body> request;
    response_type response;
    boost::asio::steady_timer deadline;
};

} // namespace webredir
