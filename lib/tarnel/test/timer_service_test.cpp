// Timers are checked against the sd-event loop's own clock (the scheduled
// expiry times and sd_event_now), never against sleeps.
#include "tarnel/dbus_service.h"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <time.h>
#include <vector>

namespace
{

using testbench::runInChild;
using ::testing::HasSubstr;

// Both values are in microseconds, the unit of monotonicNow and of the sd-event clock values
// compared against it.
constexpr uint64_t msec = 1000;
constexpr uint64_t sec = 1000000;

uint64_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds become microseconds, and nanoseconds are truncated to microseconds: 2 s and
    // 1,500 ns give 2,000,001.
    return static_cast<uint64_t>(ts.tv_sec) * sec +
           static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

// sd_event_now gives the loop's timestamp of its last wake-up rather than a fresh reading, which
// is the clock the scheduled times are compared with.
uint64_t loopNow(sd_event* event)
{
    uint64_t now = 0;
    EXPECT_GE(sd_event_now(event, CLOCK_MONOTONIC, &now), 0);
    return now;
}

using Event = tarnel::sd::EventPtr;

Event newEvent()
{
    sd_event* e = nullptr;
    EXPECT_GE(sd_event_new(&e), 0);
    return Event(e);
}

// Ends a loop that did not finish by itself at `when`, as a failure.
void failAt(sd_event* event, uint64_t when)
{
    // No source pointer is kept, so the loop owns this source. Exiting with 0 lets sd_event_loop
    // return 0, while ADD_FAILURE has already failed the test.
    sd_event_add_time(
        event, nullptr, CLOCK_MONOTONIC, when, 1,
        [](sd_event_source* s, uint64_t, void*) {
            ADD_FAILURE() << "event loop did not finish";
            return sd_event_exit(sd_event_source_get_event(s), 0);
        },
        nullptr);
}

// --- tick timers (process-wide registry: each case in a child) ---

struct TickLog
{
    std::vector<int> ticks;
};
// These globals are written by the callbacks; each tick test runs inside runInChild, so every case
// starts from these initial values.
int tickNumber = 0;
std::vector<uint64_t> tickTimes;    // scheduled time of each tick
std::vector<uint64_t> tickEndTimes; // loop time when each tick ran
TickLog period1;
TickLog period5;
sd_event* expectedLoop = nullptr;
// countTick ends the loop on this tick; failedStartDropsRegistrations lowers it to 2 inside its
// child.
int lastTick = 11;
constexpr uint64_t tick = 20 * msec;

int countTick(sd_event_source* s, uint64_t usec, void* userdata)
{
    // The registry must hand each callback a pointer to the loop pointer it was started with.
    EXPECT_EQ(*static_cast<sd_event**>(userdata), expectedLoop);
    ++tickNumber;
    tickTimes.push_back(usec);
    tickEndTimes.push_back(loopNow(sd_event_source_get_event(s)));
    // sd_event_exit only asks the loop to stop, so later callbacks of the same tick still run, as
    // period1 recording tick 11 shows.
    if (tickNumber == lastTick)
    {
        sd_event_exit(sd_event_source_get_event(s), 0);
    }
    return 0;
}

int onPeriod1(sd_event_source*, uint64_t, void*)
{
    period1.ticks.push_back(tickNumber);
    return 0;
}

int onPeriod5(sd_event_source*, uint64_t, void*)
{
    period5.ticks.push_back(tickNumber);
    return -5; // ignored
}

TEST(TickTimerTest, periodsRunOnTheirTicks)
{
    runInChild([] {
        Event event = newEvent();
        expectedLoop = event.get();
        ASSERT_EQ(timer_register(countTick, 0), 0);
        ASSERT_EQ(timer_register(onPeriod1, 1), 0);
        ASSERT_EQ(timer_register(onPeriod5, 5), 0);
        // before and after bracket the start, so the first expiry can be checked against both.
        const uint64_t before = monotonicNow();
        ASSERT_EQ(timer_services_init_ext(event.get(), tick), 0);
        const uint64_t after = monotonicNow();
        // The deadline is measured after init, so the 60 s guard starts no earlier than the ticks
        // do.
        failAt(event.get(), after + 60 * sec);
        ASSERT_EQ(sd_event_loop(event.get()), 0);

        ASSERT_EQ(tickNumber, lastTick);
        // The lists show period callbacks running after countTick within a tick and seeing its
        // count: period 1 runs on ticks 2 to 11 (10 entries), period 5 on ticks 6 and 11, five
        // ticks apart.
        EXPECT_EQ(period1.ticks,
                  (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        EXPECT_EQ(period5.ticks, (std::vector<int>{6, 11}));
        // The first tick is due one second after the start whatever the
        // tick length; each next one a tick after the previous one ran.
        EXPECT_GE(tickTimes[0], before + sec);
        EXPECT_LE(tickTimes[0], after + sec);
        for (size_t i = 1; i < tickTimes.size(); ++i)
        {
            EXPECT_GE(tickTimes[i], tickEndTimes[i - 1] + tick) << "tick " << i;
            EXPECT_GE(tickEndTimes[i], tickTimes[i]);
        }
    });
}

int mustNotRun(sd_event_source*, uint64_t, void*)
{
    ADD_FAILURE() << "dropped registration ran";
    return 0;
}

TEST(TickTimerTest, failedStartDropsRegistrations)
{
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    runInChild([&] {
        ASSERT_EQ(timer_register(mustNotRun, 0), 0);
        // A null loop makes init fail when it reads the loop's clock, as the logged message shows.
        // mustNotRun would record a failure if its registration survived into the later start.
        EXPECT_LT(timer_services_init_ext(nullptr, tick), 0);
        EXPECT_THAT(log.text(), HasSubstr("Get event now failed.\n"));

        // Registering again after the failure works from a new registry.
        Event event = newEvent();
        expectedLoop = event.get();
        ASSERT_EQ(timer_register(countTick, 0), 0);
        // Two ticks are enough to show that the new registration runs and ends the loop.
        lastTick = 2;
        ASSERT_EQ(timer_services_init_ext(event.get(), tick), 0);
        failAt(event.get(), monotonicNow() + 60 * sec);
        ASSERT_EQ(sd_event_loop(event.get()), 0);
        EXPECT_EQ(tickNumber, 2);
    });
}

// --- stand-alone timers ---

struct Expiries
{
    timer_v2_t* timer = nullptr;
    sd_event* event = nullptr;
    std::vector<uint64_t> scheduled; // next_expiry seen in the callback
    std::vector<uint64_t> ranAt;     // loop clock in the callback
    // A value of 0 never matches, because scheduled has at least one entry when it is checked, so
    // such cases end through finishAt.
    size_t exitAfter = 0;            // expiries before the loop ends
    // The same rule applies here: 0 never stops the timer.
    size_t stopAfter = 0;
    bool deleteInCallback = false;
    // A non-zero value restarts the timer with this delay right after the stop.
    uint64_t restartDelay = 0;
    bool done = false; // ends TimerV2Test::run()
    bool overdue = false;
};

void onExpiry(void* userdata)
{
    auto* e = static_cast<Expiries*>(userdata);
    // next_expiry is read inside the callback; the periodic test expects it to equal the expiry
    // being handled.
    e->scheduled.push_back(e->timer->next_expiry);
    e->ranAt.push_back(loopNow(e->event));
    // Take most of the interval: a drifting timer would show it.
    const uint64_t busyUntil = monotonicNow() + 30 * msec;
    while (monotonicNow() < busyUntil)
    {}
    if (e->scheduled.size() == e->stopAfter)
    {
        EXPECT_EQ(timer_v2_stop(e->timer), 0);
        if (e->restartDelay != 0)
        {
            EXPECT_EQ(timer_v2_start(e->timer, e->restartDelay), 0);
        }
    }
    if (e->deleteInCallback)
    {
        EXPECT_EQ(timer_v2_delete(e->timer), 0);
        // The pointer is cleared so that TearDown does not delete the timer a second time, and so
        // the test can check that the deletion happened.
        e->timer = nullptr;
    }
    if (e->scheduled.size() == e->exitAfter)
    {
        // This only sets a flag; run() checks it after each loop iteration.
        e->done = true;
    }
}

class TimerV2Test : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the timer is deleted while its loop
        // still exists.
        if (state.timer != nullptr)
        {
            EXPECT_EQ(timer_v2_delete(state.timer), 0);
        }
    }
    timer_v2_t* create(const char* name, int oneshot, uint64_t interval)
    {
        state.event = event.get();
        // The userdata is &state, which onExpiry casts back to Expiries.
        state.timer = timer_v2_create(event.get(), name, onExpiry, oneshot,
                                      interval, &state);
        EXPECT_NE(state.timer, nullptr);
        return state.timer;
    }
    // Ends the next run() at `when` (loop clock).
    void finishAt(uint64_t when)
    {
        // No source pointer is kept, so the loop owns the source; it stays armed until it fires or
        // the loop goes away.
        sd_event_add_time(
            event.get(), nullptr, CLOCK_MONOTONIC, when, 1,
            [](sd_event_source*, uint64_t, void* e) {
                static_cast<Expiries*>(e)->done = true;
                return 0;
            },
            &state);
    }
    // Runs the loop until the case is done (bounded in case it is broken).
    void run()
    {
        sd_event_source* bound = nullptr;
        // The source is kept in bound so it can be removed when this run ends; a leftover guard
        // from an earlier run would otherwise mark a later run overdue.
        sd_event_add_time(
            event.get(), &bound, CLOCK_MONOTONIC, monotonicNow() + 30 * sec, 1,
            [](sd_event_source*, uint64_t, void* e) {
                static_cast<Expiries*>(e)->overdue = true;
                return 0;
            },
            &state);
        while (!state.done && !state.overdue)
        {
            // The loop runs one iteration at a time with no wait limit, so the flags are checked
            // between dispatches.
            ASSERT_GE(sd_event_run(event.get(), UINT64_MAX), 0);
        }
        sd_event_source_disable_unref(bound);
        EXPECT_FALSE(state.overdue) << "event loop did not finish";
        // The flag is reset so that the next run() waits for a new finish.
        state.done = false;
    }

    // event is declared before state, so it is constructed first and destroyed last; state.event
    // is filled in by create().
    Event event = newEvent();
    Expiries state;
};

TEST_F(TimerV2Test, periodicKeepsItsScheduleWhateverTheCallbackTakes)
{
    constexpr uint64_t interval = 50 * msec;
    timer_v2_t* t = create("periodic", 0, interval);
    // A created timer has no event source and reports stopped until it is started.
    EXPECT_EQ(t->source, nullptr);
    EXPECT_EQ(timer_v2_state_get(t), 0);
    const uint64_t before = monotonicNow();
    ASSERT_EQ(timer_v2_start(t, 20 * msec), 0);
    const uint64_t first = t->next_expiry;
    EXPECT_GE(first, before + 20 * msec);
    // The first expiry is the start time plus the delay, bracketed by the clock reads taken before
    // and after the start.
    EXPECT_LE(first, monotonicNow() + 20 * msec);
    EXPECT_EQ(timer_v2_state_get(t), 1);
    state.exitAfter = 6;
    run();
    ASSERT_EQ(state.scheduled.size(), 6u);
    for (size_t k = 0; k < state.scheduled.size(); ++k)
    {
        // The comparison is exact: each expiry is the previous one plus the interval, even though
        // onExpiry spends 30 ms of each 50 ms interval; the sixth is first + 250 ms.
        EXPECT_EQ(state.scheduled[k], first + k * interval) << "expiry " << k;
        EXPECT_GE(state.ranAt[k], state.scheduled[k]) << "expiry " << k;
    }
    // After the sixth callback the timer is already armed for the seventh expiry, first + 300 ms.
    EXPECT_EQ(t->next_expiry, first + 6 * interval);
}

TEST_F(TimerV2Test, startOnRunningTimerKeepsItsExpiry)
{
    timer_v2_t* t = create("twice", 0, 10 * msec);
    ASSERT_EQ(timer_v2_start(t, 40 * msec), 0);
    const uint64_t expiry = t->next_expiry;
    // Starting a running timer returns 0 but keeps the 40 ms expiry instead of taking the 1 ms
    // one.
    EXPECT_EQ(timer_v2_start(t, 1 * msec), 0);
    EXPECT_EQ(t->next_expiry, expiry);
    state.exitAfter = 1;
    run();
    ASSERT_EQ(state.scheduled.size(), 1u);
    EXPECT_EQ(state.scheduled[0], expiry);
    EXPECT_GE(state.ranAt[0], expiry);
}

TEST_F(TimerV2Test, oneShotStaysRunningUntilStopped)
{
    timer_v2_t* t = create("oneshot", 1, 0);
    ASSERT_EQ(timer_v2_start(t, 10 * msec), 0);
    const uint64_t expiry = t->next_expiry;
    // The one-shot timer has interval 0; waiting 200 ms past its expiry shows that it fires only
    // once.
    finishAt(expiry + 200 * msec);
    run();
    ASSERT_EQ(state.scheduled.size(), 1u);
    EXPECT_EQ(timer_v2_state_get(t), 1);

    // Starting again does nothing until it was stopped.
    EXPECT_EQ(timer_v2_start(t, 10 * msec), 0);
    EXPECT_EQ(t->next_expiry, expiry);
    finishAt(loopNow(event.get()) + 100 * msec);
    run();
    EXPECT_EQ(state.scheduled.size(), 1u);

    EXPECT_EQ(timer_v2_stop(t), 0);
    EXPECT_EQ(timer_v2_state_get(t), 0);
    // Stopping a timer that is already stopped also returns 0.
    EXPECT_EQ(timer_v2_stop(t), 0);
    ASSERT_EQ(timer_v2_start(t, 10 * msec), 0);
    // After a restart the delay is measured from now, so the new expiry falls later than the first
    // one.
    EXPECT_GT(t->next_expiry, expiry);
    // exitAfter counts every callback in the case, so 2 means one more expiry.
    state.exitAfter = 2;
    run();
    EXPECT_EQ(state.scheduled.size(), 2u);
}

TEST_F(TimerV2Test, stopInCallbackEndsPeriodicTimer)
{
    timer_v2_t* t = create("stopper", 0, 20 * msec);
    state.stopAfter = 3;
    ASSERT_EQ(timer_v2_start(t, 10 * msec), 0);
    const uint64_t first = t->next_expiry;
    // Well after a fourth and fifth expiry would have been due.
    finishAt(first + 300 * msec);
    run();
    // Three callbacks run, the third stopping the timer from inside its own callback, and
    // afterwards the timer reports stopped.
    EXPECT_EQ(state.scheduled.size(), 3u);
    EXPECT_EQ(timer_v2_state_get(t), 0);
}

TEST_F(TimerV2Test, restartInCallbackTakesTheNewDelay)
{
    timer_v2_t* t = create("restarter", 0, 20 * msec);
    state.stopAfter = 2;
    state.restartDelay = 100 * msec;
    state.exitAfter = 3;
    ASSERT_EQ(timer_v2_start(t, 10 * msec), 0);
    run();
    ASSERT_EQ(state.scheduled.size(), 3u);
    // The third expiry is the restart's, a full delay after the second
    // expiry was handled, not one interval after the second.
    EXPECT_GE(state.scheduled[2], state.ranAt[1] + 100 * msec);
}

TEST_F(TimerV2Test, setChangesTheNextArming)
{
    timer_v2_t* t = create("changed", 0, 20 * msec);
    int other = 0;
    // timer_v2_set only changes the stored fields here; the timer was never started, so no
    // callback ever reads &other.
    ASSERT_EQ(timer_v2_set(t, 1, 70 * msec, &other), 0);
    EXPECT_EQ(t->oneshot, 1);
    EXPECT_EQ(t->interval, 70 * msec);
    EXPECT_EQ(t->userdata, &other);
    EXPECT_EQ(timer_v2_set(nullptr, 0, 0, nullptr), -EINVAL);
    // This restores the userdata to &state before TearDown deletes the timer.
    ASSERT_EQ(timer_v2_set(t, 0, 20 * msec, &state), 0);
}

TEST_F(TimerV2Test, deleteInCallbackIsSafe)
{
    timer_v2_t* t = create("self-deleting", 0, 10 * msec);
    state.deleteInCallback = true;
    ASSERT_EQ(timer_v2_start(t, 10 * msec), 0);
    finishAt(t->next_expiry + 200 * msec);
    run();
    // Only one callback runs, since the timer deleted itself during it.
    EXPECT_EQ(state.scheduled.size(), 1u);
    EXPECT_EQ(state.timer, nullptr);
}

TEST(TimerV2DeleteTest, deleteReleasesTheEventSource)
{
    // A time source holds a reference on its loop: once the timer's source
    // is released, dropping the last reference closes the loop's epoll fd.
    Event event = newEvent();
    const int fd = sd_event_get_fd(event.get());
    ASSERT_GE(fd, 0);
    timer_v2_t* t =
        timer_v2_create(event.get(), "released", onExpiry, 0, sec, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(timer_v2_start(t, sec), 0);
    ASSERT_NE(t->source, nullptr);
    EXPECT_EQ(timer_v2_delete(t), 0);
    // This drops the test's reference; a source still holding the loop would keep its fd open.
    event.reset();
    // fcntl on a closed descriptor returns -1.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the loop is still referenced";

    EXPECT_EQ(timer_v2_delete(nullptr), -EINVAL);
    EXPECT_EQ(timer_v2_start(nullptr, 0), -EINVAL);
    EXPECT_EQ(timer_v2_stop(nullptr), -EINVAL);
    // A null timer reads as stopped rather than as an error.
    EXPECT_EQ(timer_v2_state_get(nullptr), 0);
}

} // namespace
