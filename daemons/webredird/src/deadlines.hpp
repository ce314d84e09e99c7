// The deadlines of all open connections, kept by one timer: a connection
// is held from its accept until it is done or, connectionDeadline after
// the accept, expired (its socket closed). Deadlines are added in accept
// order, so the oldest is always first and the timer only ever waits for
// that one.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>

namespace webredir
{

class HttpConnection;

// The whole exchange (read and write) must end within this time.
inline constexpr std::chrono::seconds connectionDeadline{3};

class Deadlines
{
    struct Held
    {
        std::chrono::steady_clock::time_point expiry;
        std::shared_ptr<HttpConnection> connection;
    };

public:
    using Entry = std::list<Held>::iterator;

    explicit Deadlines(const boost::asio::any_io_executor& executor);

    // Holds `connection` until drop(entry), or calls its expire() at its
    // deadline, connectionDeadline from now, and then lets it go.
    Entry add(std::shared_ptr<HttpConnection> connection);

    // Lets go of a connection that is done (it may be destroyed here).
    void drop(Entry entry);

private:
    void arm();
    void onTimer(const boost::system::error_code& ec);

    std::list<Held> held_; // oldest (earliest expiry) first
    boost::asio::steady_timer timer_;
    bool armed_ = false;
};

} // namespace webredir
