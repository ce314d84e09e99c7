// The daemon's event loop: one epoll instance on one thread, and timers.
// A descriptor is registered once, edge-triggered, for as long as it is
// open: closing it ends the registration, so nothing is re-armed or
// removed per operation (each of those is a system call per connection).
// The loop sleeps until a registered descriptor becomes ready or the
// earliest timer is due.
#pragma once

#include "tarnel/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace webredir
{

class EventLoop
{
public:
    using Clock = std::chrono::steady_clock;

    // What a registered descriptor calls when it becomes ready.
    class Watcher
    {
    public:
        // `events`: the epoll events that became ready (EPOLLIN, EPOLLOUT,
        // EPOLLRDHUP, EPOLLERR, EPOLLHUP).
        virtual void onReady(std::uint32_t events) = 0;

    protected:
        ~Watcher() = default;
    };

    // A one-shot timer of the loop, fired on the loop's thread; it lives as
    // long as the loop and is set again as often as needed.
    class Timer
    {
    public:
        Timer(EventLoop& loop, std::function<void()> fire);
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

        // Fires at `when` (now or in the past: on the loop's next turn);
        // replaces an earlier setting.
        void setAt(Clock::time_point when)
        {
            due_ = when;
        }
        void cancel()
        {
            due_.reset();
        }
        bool isSet() const
        {
            return due_.has_value();
        }

    private:
        friend class EventLoop;
        std::optional<Clock::time_point> due_;
        std::function<void()> fire_;
    };

    // Throws boost::system::system_error ("epoll_create1: ...") when no
    // epoll instance can be made.
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Registers `fd` for `events` (EPOLLET is added), `watcher` to be
    // called; returns false (errno set) when epoll refuses it.
    bool watch(int fd, std::uint32_t events, Watcher& watcher);
    // Changes the events `fd` is registered for.
    bool rewatch(int fd, std::uint32_t events, Watcher& watcher);

    // Runs until an error of epoll_wait other than EINTR (thrown as
    // boost::system::system_error); in normal operation never returns.
    void run();

private:
    // The earliest timer's due time, if one is set.
    std::optional<Clock::time_point> nextDue() const;
    void fireDueTimers();

    tarnel::UniqueFd epoll_;
    std::vector<Timer*> timers_;
};

} // namespace webredir
