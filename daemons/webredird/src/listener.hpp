// The listening socket on port 80: accepts each waiting client and starts
// its connection. Accepts with plain accept4 calls (the new socket comes
// non-blocking), a batch at a time so that connections already waiting on
// the event loop get their turn; waits on the event loop only when no
// client is waiting.
#pragma once

#include "deadlines.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace webredir
{

class Listener
{
public:
    // Opens, binds and listens; throws boost::system::system_error named
    // after the failed step ("open", "set_option", "bind", "listen").
    Listener(boost::asio::io_context& io,
             const boost::asio::ip::tcp::endpoint& endpoint);

    // Starts accepting.
    void accept();

private:
    void acceptBatch();
    void waitForClients();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp protocol_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Deadlines deadlines_;
};

} // namespace webredir
