// The listening socket on port 80: accepts each waiting client and starts
// its connection. Registered with the event loop once; on each readiness
// it accepts with plain accept4 calls (the new socket comes non-blocking)
// until no client is left waiting, a batch at a time so that connections
// already waiting on the event loop get their turn between batches. Out of
// descriptors or memory, it pauses a moment before it tries again (the
// clients wait in the backlog meanwhile): the listening socket stays
// readable, and trying again at once would fail over and over.
#pragma once

#include "deadlines.hpp"
#include "event_loop.hpp"
#include "tarnel/unique_fd.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace webredir
{

class Listener : public EventLoop::Watcher
{
public:
    // Opens, binds and listens; throws boost::system::system_error named
    // after the failed step ("open", "set_option", "bind", "listen").
    Listener(EventLoop& loop, const boost::asio::ip::tcp::endpoint& endpoint);

    // Starts accepting.
    void accept();

    void onReady(std::uint32_t events) override;

private:
    void acceptBatch();

    EventLoop& loop_;
    tarnel::UniqueFd socket_;
    // Set to go on after a full batch (at once) or after running out of
    // descriptors (later).
    EventLoop::Timer again_;
    Deadlines deadlines_;
};

} // namespace webredir
