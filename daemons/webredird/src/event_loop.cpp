/*
 * Runs an edge-triggered epoll loop with timers that are scanned each turn. run() sleeps until the
 * earliest due time, calls the Watcher stored in each ready event's data pointer, then fires
 * timers whose time has passed. Each Timer adds its own address to timers_ on construction, and
 * nothing shown removes it.
 */
#include "event_loop.hpp"

#include <array>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <climits>
#include <sys/epoll.h>

namespace webredir
{

namespace
{

[[noreturn]] void throwErrno(const char* step)
{
    throw boost::system::system_error(errno, boost::system::system_category(),
                                      step);
}

// epoll_wait's timeout in milliseconds until `due`, rounded up so that the
// loop never wakes before it: -1 (no timer), 0 when due already.
int timeoutUntil(const std::optional<EventLoop::Clock::time_point>& due)
{
    if (!due)
    {
        return -1;
    }
    const auto left = *due - EventLoop::Clock::now();
    if (left <= EventLoop::Clock::duration::zero())
    {
        return 0;
    }
    // Rounded up because of the 1 ms granularity: with 1.2 ms left the wait is 2 ms, whereas 1 ms
    // would wake early and turn again. Values above INT_MAX are clamped.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

EventLoop::Timer::Timer(EventLoop& loop, std::function<void()> fire) :
    fire_(std::move(fire))
{
    loop.timers_.push_back(this);
}

EventLoop::EventLoop() : epoll_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (!epoll_)
    {
        throwErrno("epoll_create1");
    }
}

bool EventLoop::watch(int fd, std::uint32_t events, Watcher& watcher)
{
    epoll_event event{};
    // With EPOLLET, readiness is reported once per change, so a watcher must read or write until
    // would_block.
    event.events = events | EPOLLET;
    event.data.ptr = &watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::rewatch(int fd, std::uint32_t events, Watcher& watcher)
{
    epoll_event event{};
    event.events = events | EPOLLET;
    event.data.ptr = &watcher;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

std::optional<EventLoop::Clock::time_point> EventLoop::nextDue() const
{
    std::optional<Clock::time_point> next;
    for (const Timer* timer : timers_)
    {
        // Unset timers are skipped. With none set the result is empty, and epoll_wait blocks with
        // no timeout.
        if (timer->due_ && (!next || *timer->due_ < *next))
        {
            next = timer->due_;
        }
    }
    return next;
}

void EventLoop::fireDueTimers()
{
    const auto now = Clock::now();
    for (Timer* timer : timers_)
    {
        if (timer->due_ && *timer->due_ <= now)
        {
            // The timer is cleared before its callback, so fire_ can set it again without that
            // setting being wiped.
            timer->due_.reset();
            timer->fire_();
        }
    }
}

void EventLoop::run()
{
    std::array<epoll_event, 128> events{};
    for (;;)
    {
        const int timeout = timeoutUntil(nextDue());
        const int ready =
            ::epoll_wait(epoll_.get(), events.data(),
                         static_cast<int>(events.size()), timeout);
        if (ready < 0)
        {
            // A signal interrupted the wait; the timeout is recomputed before waiting again.
            if (errno == EINTR)
            {
                continue;
            }
            throwErrno("epoll_wait");
        }
        for (int i = 0; i < ready; ++i)
        {
            static_cast<Watcher*>(events[i].data.ptr)
                ->onReady(events[i].events);
        }
        // Timers are checked after every wakeup, whether it came from events or from the timeout.
        fireDueTimers();
    }
}

} // namespace webredir
