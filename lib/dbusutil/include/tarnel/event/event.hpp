// RAII for sd-event: the loop, its sources and a monotonic timer.
//
//   auto event = tarnel::event::Event::defaultLoop();
//   tarnel::event::Timer tick(event.get(), std::chrono::seconds(1),
//                             [] { /* every second */ });
//   return event.loop();
//
// Constructors throw std::system_error when sd-event refuses.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <systemd/sd-event.h>

namespace tarnel::event
{

// Owns one reference to an sd_event loop.
class Event
{
public:
    // The calling thread's default loop (sd_event_default).
    static Event defaultLoop();
    // A new loop of its own (sd_event_new).
    static Event create();

    // Takes over a reference the caller holds.
    explicit Event(sd_event* adopted) noexcept : event_(adopted)
    {}
    ~Event();
    Event(Event&& other) noexcept;
    Event& operator=(Event&& other) noexcept;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    sd_event* get() const
    {
        return event_;
    }

    // Runs until exit(); returns the exit code, or a negative errno.
    int loop();
    // Runs one iteration, waiting at most `timeout`; see sd_event_run().
    int run(std::chrono::microseconds timeout);
    // Makes loop() return `code` after the current iteration.
    int exit(int code);
    // The loop's CLOCK_MONOTONIC time of the current iteration.
    std::chrono::microseconds now() const;

private:
    sd_event* event_ = nullptr;
};

// Owns an event source; destruction disables and releases it.
class EventSource
{
public:
    EventSource() = default;
    explicit EventSource(sd_event_source* adopted) noexcept : source_(adopted)
    {}
    ~EventSource();
    EventSource(EventSource&& other) noexcept;
    EventSource& operator=(EventSource&& other) noexcept;
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    sd_event_source* get() const
    {
        return source_;
    }
    explicit operator bool() const
    {
        return source_ != nullptr;
    }
    // SD_EVENT_OFF, SD_EVENT_ON or SD_EVENT_ONESHOT.
    void setEnabled(int enabled);
    void reset();

private:
    sd_event_source* source_ = nullptr;
};

// A CLOCK_MONOTONIC timer that calls `callback` `interval` after it was
// started, and then every `interval` when periodic. Runs once started.
class Timer
{
public:
    using Callback = std::function<void()>;

    Timer(sd_event* event, std::chrono::microseconds interval,
          Callback callback, bool periodic = true);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts counting `interval` from now.
    void start();
    void stop();
    bool running() const;
    // Changes the interval and restarts the count.
    void setInterval(std::chrono::microseconds interval);
    std::chrono::microseconds interval() const
    {
        return interval_;
    }

private:
    static int onElapsed(sd_event_source* source, uint64_t usec,
                         void* userdata);

    sd_event* event_;
    std::chrono::microseconds interval_;
    Callback callback_;
    bool periodic_;
    EventSource source_;
};

} // namespace tarnel::event
