/*
 * Holds connections in a list ordered by expiry, with one timer for the head. add() arms the timer
 * when it is idle. onTimer() expires every due connection and then re-arms for the next one.
 */
#include "deadlines.hpp"

#include "http_connection.hpp"

namespace webredir
{

Deadlines::Deadlines(const boost::asio::any_io_executor& executor) :
    timer_(executor)
{}

Deadlines::Entry Deadlines::add(std::shared_ptr<HttpConnection> connection)
{
    held_.push_back({std::chrono::steady_clock::now() + connectionDeadline,
                     std::move(connection)});
    // A new entry never expires before the front, so an armed timer already waits for an earlier
    // or equal expiry.
    if (!armed_)
    {
        arm();
    }
    return std::prev(held_.end());
}

void Deadlines::drop(Entry entry)
{
    // Keeps the connection alive until the list is consistent again.
    auto connection = std::move(entry->connection);
    held_.erase(entry);
}

void Deadlines::arm()
{
    armed_ = true;
    timer_.expires_at(held_.front().expiry);
    timer_.async_wait(
        [this](const boost::system::error_code& ec) { onTimer(ec); });
}

void Deadlines::onTimer(const boost::system::error_code& ec)
{
    armed_ = false;
    if (ec)
    {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    while (!held_.empty() && held_.front().expiry <= now)
    {
        // The connection is moved out before pop_front, so expire() runs on a connection that is
        // alive and no longer listed.
        auto connection = std::move(held_.front().connection);
        held_.pop_front();
        connection->expire();
    }
    if (!held_.empty())
    {
        arm();
    }
}

} // namespace webredir
