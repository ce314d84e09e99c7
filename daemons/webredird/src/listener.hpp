// The listening socket on port 80: accepts each waiting client and starts
// its connection. An Asio acceptor; accepts with plain accept4 calls (the
// new socket comes non-blocking) a batch at a time, so that connections
// already waiting on the event loop get their turn, and waits on the event
// loop only when no client is waiting. Out of descriptors or memory, it
// rests a moment before it accepts again (the clients wait in the backlog
// meanwhile): the listening socket stays readable, and waiting on it would
// retry at once, over and over.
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
    void acceptBatch();
    void waitForClients();
    void pauseAccepting();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp protocol_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;
    Deadlines deadlines_;
};

} // namespace webredir
