// The listening socket on port 80 and one TCP socket that each accept
// fills: on_accept hands the accepted socket to a new http_connection and
// starts the next accept. Out of descriptors or memory, the next accept
// waits a moment on a timer (the clients wait in the backlog meanwhile):
// the listening socket stays readable, and accepting at once would fail
// again, over and over.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace webredir
{

// How long accepting waits after running out of descriptors or memory.
inline constexpr std::chrono::milliseconds accept_pause{100};

class listener
{
public:
    // Opens an IPv6 or IPv4 TCP socket as `endpoint` is, sets SO_REUSEADDR,
    // binds and listens (backlog 4096); throws boost::system::system_error
    // named after the failed step ("open", "set_option", "bind",
    // "listen").
    listener(boost::asio::io_context& io,
             const boost::asio::ip::tcp::endpoint& endpoint);

    // Starts the asynchronous accept into `socket`, on_accept its
    // completion.
    void start_accept();

private:
    void on_accept(const boost::system::error_code& ec);

    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer pause;
};

} // namespace webredir
