/*
 * Wraps sd-event's C calls. Event and EventSource each hold one reference, release it in their
 * destructor, and leave the moved-from object empty. Timer sits on a relative CLOCK_MONOTONIC time
 * source with `this` as userdata and reschedules itself from its callback when periodic.
 * Constructors, now(), setEnabled() and start() turn failures into std::system_error through
 * check(); loop(), run() and exit() return sd-event's result instead.
 */
#include "tarnel/event/event.hpp"

#include <system_error>
#include <utility>

namespace tarnel::event
{

namespace
{

void check(int result, const char* what)
{
    if (result < 0)
    {
        // sd-event reports errors as negative errno values, so negating one gives the errno for
        // generic_category; for example, -EINVAL becomes EINVAL.
        throw std::system_error(-result, std::generic_category(), what);
    }
}

// Timers fire within a microsecond of their time, not within sd-event's
// default 250 ms window.
constexpr uint64_t timerAccuracy = 1;

} // namespace

Event Event::defaultLoop()
{
    sd_event* event = nullptr;
    check(sd_event_default(&event), "sd_event_default");
    return Event(event);
}

Event Event::create()
{
    sd_event* event = nullptr;
    check(sd_event_new(&event), "sd_event_new");
    return Event(event);
}

Event::~Event()
{
    // A moved-from Event holds nullptr, which sd_event_unref accepts.
    sd_event_unref(event_);
}

Event::Event(Event&& other) noexcept :
    event_(std::exchange(other.event_, nullptr))
{}

Event& Event::operator=(Event&& other) noexcept
{
    if (this != &other)
    {
        sd_event_unref(event_);
        event_ = std::exchange(other.event_, nullptr);
    }
    return *this;
}

int Event::loop()
{
    return sd_event_loop(event_);
}

int Event::run(std::chrono::microseconds timeout)
{
    return sd_event_run(event_, static_cast<uint64_t>(timeout.count()));
}

int Event::exit(int code)
{
    return sd_event_exit(event_, code);
}

std::chrono::microseconds Event::now() const
{
    uint64_t usec = 0;
    check(sd_event_now(event_, CLOCK_MONOTONIC, &usec), "sd_event_now");
    return std::chrono::microseconds(usec);
}

EventSource::~EventSource()
{
    reset();
}

EventSource::EventSource(EventSource&& other) noexcept :
    source_(std::exchange(other.source_, nullptr))
{}

EventSource& EventSource::operator=(EventSource&& other) noexcept
{
    if (this != &other)
    {
        reset();
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

void EventSource::setEnabled(int enabled)
{
    check(sd_event_source_set_enabled(source_, enabled),
          "sd_event_source_set_enabled");
}

void EventSource::reset()
{
    // sd_event_source_disable_unref disables the source before dropping the reference and returns
    // NULL. That clears source_, so reset() can run again and the destructor can follow a move.
    source_ = sd_event_source_disable_unref(source_);
}

Timer::Timer(sd_event* event, std::chrono::microseconds interval,
             Callback callback, bool periodic) :
    event_(event),
    interval_(interval), callback_(std::move(callback)), periodic_(periodic)
{
    sd_event_source* source = nullptr;
    // The source gets `this` as userdata, so a Timer must stay where it is. Copying is deleted,
    // and no move is declared.
    check(sd_event_add_time_relative(event_, &source, CLOCK_MONOTONIC,
                                     static_cast<uint64_t>(interval_.count()),
                                     timerAccuracy, &Timer::onElapsed, this),
          "sd_event_add_time_relative");
    source_ = EventSource(source);
    // SD_EVENT_ONESHOT makes sd-event turn the source off after one firing.
    source_.setEnabled(periodic_ ? SD_EVENT_ON : SD_EVENT_ONESHOT);
}

void Timer::start()
{
    // Re-enabling is needed because a one-shot timer is off after it fires, and any timer is off
    // after stop().
    check(sd_event_source_set_time_relative(
              source_.get(), static_cast<uint64_t>(interval_.count())),
          "sd_event_source_set_time_relative");
    source_.setEnabled(periodic_ ? SD_EVENT_ON : SD_EVENT_ONESHOT);
}

void Timer::stop()
{
    source_.setEnabled(SD_EVENT_OFF);
}

bool Timer::running() const
{
    // Any positive result (on or one-shot) counts as running; off or an error counts as stopped.
    return sd_event_source_get_enabled(source_.get(), nullptr) > 0;
}

void Timer::setInterval(std::chrono::microseconds interval)
{
    interval_ = interval;
    start();
}

int Timer::onElapsed(sd_event_source* source, uint64_t usec, void* userdata)
{
    auto* timer = static_cast<Timer*>(userdata);
    if (timer->periodic_)
    {
        // Keep the period; after a stall, skip the missed ticks.
        auto interval = static_cast<uint64_t>(timer->interval_.count());
        // usec is the time the timer was due. With interval 1000 and due at 5000, handling at 5400
        // gives next = 6000, which keeps the period. Handling at 8200 after a stall finds 6000
        // already past, so the next tick is 9200, skipping 7000 and 8000. If sd_event_now fails,
        // now stays at usec.
        uint64_t now = usec;
        sd_event_now(sd_event_source_get_event(source), CLOCK_MONOTONIC, &now);
        uint64_t next = usec + interval;
        sd_event_source_set_time(source, next > now ? next : now + interval);
    }
    // The callback may stop, restart or destroy the timer.
    timer->callback_();
    // Returning 0 leaves the source as it is; a negative value would make sd-event disable it.
    return 0;
}

} // namespace tarnel::event
