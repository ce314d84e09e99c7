#include "deadlines.hpp"

#include "http_connection.hpp"

namespace webredir
{

Deadlines::Deadlines(EventLoop& loop) : timer_(loop, [this] { onTimer(); })
{}

Deadlines::Entry Deadlines::add(std::shared_ptr<HttpConnection> connection)
{
    held_.push_back(
        {EventLoop::Clock::now() + connectionDeadline, std::move(connection)});
    if (!timer_.isSet())
    {
        timer_.setAt(held_.front().expiry);
    }
    return std::prev(held_.end());
}

void Deadlines::drop(Entry entry)
{
    // Keeps the connection alive until the list is consistent again.
    auto connection = std::move(entry->connection);
    held_.erase(entry);
}

void Deadlines::onTimer()
{
    const auto now = EventLoop::Clock::now();
    while (!held_.empty() && held_.front().expiry <= now)
    {
        auto connection = std::move(held_.front().connection);
        held_.pop_front();
        connection->expire();
    }
    if (!held_.empty())
    {
        timer_.setAt(held_.front().expiry);
    }
}

} // namespace webredir
