// The listening socket on port 80: accepts each client and starts its
// connection, one asynchronous accept after the other. Out of descriptors
// or memory, it rests a moment before it accepts again (the clients wait
// in the backlog meanwhile): the listening socket stays readable, and
// accepting again at once would fail over and over.
#pragma once

#include "deadlines.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace webredir
{

class Listener
{
public:
    // Opens, sets SO_REUSEADDR, binds and listens (backlog 4096); throws
    // boost::system::system_error named after the failed step ("open",
    // "set_option", "bind", "listen").
    Listener(boost::asio::io_context& io,
             const boost::asio::ip::tcp::endpoint& endpoint);

    // Starts accepting.
    void accept();

private:
    void onAccept(const boost::system::error_code& ec);

    boost::asio::ip::tcp::acceptor acceptor_;
    // Each client is accepted into it, then moved into its connection.
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer pause_;
    Deadlines deadlines_;
};

} // namespace webredir
