// sd-event RAII: timers against the loop's own clock, exit codes and
// source ownership.
#include "tarnel/event/event.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using tarnel::event::Event;
using tarnel::event::EventSource;
using tarnel::event::Timer;

// The callback stops the timer on the third tick and exits the loop with 7, which loop() returns.
TEST(EventTest, PeriodicTimerTicksAtItsIntervalUntilStopped)
{
    auto event = Event::create();
    std::vector<std::chrono::microseconds> ticks;
    auto start = event.now();
    std::optional<Timer> timer;
    timer.emplace(event.get(), 20ms, [&] {
        ticks.push_back(event.now());
        if (ticks.size() == 3)
        {
            timer->stop();
            event.exit(7);
        }
    });
    EXPECT_TRUE(timer->running());
    EXPECT_EQ(event.loop(), 7);
    ASSERT_EQ(ticks.size(), 3U);
    for (std::size_t i = 0; i < ticks.size(); ++i)
    {
        // Tick i comes at least i+1 intervals after start on the loop's own clock; for example,
        // the third tick is at least 60ms after start.
        EXPECT_GE(ticks[i] - start, 20ms * static_cast<int>(i + 1));
    }
    EXPECT_FALSE(timer->running());
}

TEST(EventTest, OneShotTimerFiresOnceAndCanBeRestarted)
{
    auto event = Event::create();
    int fired = 0;
    // The final false makes the timer one-shot.
    Timer timer(
        event.get(), 5ms, [&] { ++fired; }, false);
    while (fired == 0)
    {
        // Each run waits at most 10s for one iteration; a negative result is a loop error.
        ASSERT_GE(event.run(10s), 0);
    }
    EXPECT_FALSE(timer.running());

    // Setting a new interval starts a stopped one-shot timer again.
    timer.setInterval(1ms);
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(timer.interval(), 1ms);
    while (fired == 1)
    {
        ASSERT_GE(event.run(10s), 0);
    }
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(timer.running());
}

TEST(EventTest, TimerCanDestroyItselfFromItsCallback)
{
    auto event = Event::create();
    std::optional<Timer> timer;
    timer.emplace(event.get(), 1ms, [&] {
        // The Timer is destroyed from inside its own callback; the loop still ends normally with
        // 0.
        timer.reset();
        event.exit(0);
    });
    EXPECT_EQ(event.loop(), 0);
    EXPECT_FALSE(timer.has_value());
}

TEST(EventTest, SourcesAreDisabledWhenTheirOwnerGoes)
{
    auto event = Event::create();
    int fired = 0;
    auto handler = [](sd_event_source*, void* count) {
        ++*static_cast<int*>(count);
        return 0;
    };
    sd_event_source* raw = nullptr;
    ASSERT_GE(sd_event_add_defer(event.get(), &raw, handler, &fired), 0);
    EventSource kept(raw);
    ASSERT_GE(sd_event_add_defer(event.get(), &raw, handler, &fired), 0);
    {
        // Destroying this owner disables its defer source, so the source never runs.
        EventSource dropped(raw);
    }
    EventSource moved = std::move(kept);
    // The moved-from source no longer owns anything.
    EXPECT_FALSE(kept);
    ASSERT_TRUE(moved);
    moved.setEnabled(SD_EVENT_ONESHOT);

    // The defer source of `moved` runs once; the dropped one never.
    for (int i = 0; i < 3; ++i)
    {
        // Three iterations, yet `fired` ends at 1: the ONESHOT source of `moved` runs once, and
        // the dropped source never runs.
        event.run(0us);
    }
    EXPECT_EQ(fired, 1);
}

TEST(EventTest, DefaultLoopIsSharedOnAThread)
{
    auto first = Event::defaultLoop();
    auto second = Event::defaultLoop();
    // Both calls return the same loop on this thread, while create() makes a separate one.
    EXPECT_EQ(first.get(), second.get());
    auto own = Event::create();
    EXPECT_NE(own.get(), first.get());
}

} // namespace
