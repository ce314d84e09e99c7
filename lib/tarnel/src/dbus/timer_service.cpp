// Tick timers on one shared base tick, and stand-alone timers (timer_v2_t).
#include "tarnel/dbus_service.h"
#include "tarnel/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint64_t firstTickDelay = 1000000; // always one second
constexpr uint64_t defaultTick = 1000000;

// Tick timers stay in registration order. The list is walked on every tick, so a timer registered
// after init joins from the next tick.
list_t* timerList = nullptr;
// The loop of the tick service; its address is every tick callback's user
// data.
sd_event* tickEvent = nullptr;
uint64_t tickUsec = defaultTick;

// Sets a time source to `when` and enables it for one expiry.
int rearm(sd_event_source* source, uint64_t when)
{
    // The time is absolute on CLOCK_MONOTONIC, and SD_EVENT_ONESHOT fires the source once; each
    // expiry has to re-arm it.
    int r = sd_event_source_set_time(source, when);
    if (r < 0)
    {
        TARNEL_LOG("Set timer interval failed.\n");
        return r;
    }
    r = sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
    if (r < 0)
    {
        TARNEL_LOG("Enable timer event failed.\n");
    }
    return r;
}

int onTick(sd_event_source* source, uint64_t usec, void* /*userdata*/)
{
    for (auto* n =
             static_cast<timer_node_t*>(list_node_get_next(timerList, nullptr));
         n != nullptr;
         n = static_cast<timer_node_t*>(list_node_get_next(timerList, n)))
    {
        // The callback fires when count reaches period, and count then starts again at 1. Example:
        // period 3 fires on ticks 4, 7, 10; period 1 fires on every tick from the second; period 0
        // fires on every tick.
        if (n->count >= n->period)
        {
            n->count = 0;
            // Every tick callback gets the address of tickEvent as its user data, not anything of
            // its own.
            n->callback(source, usec, &tickEvent);
        }
        ++n->count;
    }
    uint64_t now = 0;
    int r = sd_event_now(tickEvent, CLOCK_MONOTONIC, &now);
    if (r < 0)
    {
        TARNEL_LOG("Get event now failed.\n");
        return r;
    }
    // The next tick is measured from the current time, not from the last expiry, so time spent in
    // callbacks pushes later ticks back.
    return rearm(source, now + tickUsec);
}

void freeTimer(timer_v2_t* t)
{
    sd_event_source_disable_unref(t->source);
    std::free(t->name);
    std::free(t);
}

int onTimerV2(sd_event_source* /*source*/, uint64_t /*usec*/, void* userdata)
{
    auto* t = static_cast<timer_v2_t*>(userdata);
    // The expiry is saved so that a stop followed by a start inside the callback, which changes
    // next_expiry, can be detected below.
    const uint64_t expired = t->next_expiry;
    // While the flag is set, timer_v2_delete only marks the timer, so the callback can delete its
    // own timer without it being freed under it.
    t->in_callback = 1;
    t->callback(t->userdata);
    t->in_callback = 0;
    if (t->delete_pending)
    {
        freeTimer(t);
        return 0;
    }
    // Not re-armed when one-shot, or when the callback stopped or restarted
    // the timer itself.
    if (t->oneshot || !t->running || t->next_expiry != expired)
    {
        return 0;
    }
    // The interval is added to the previous expiry rather than to the current time, so a periodic
    // timer keeps its cadence.
    t->next_expiry = expired + t->interval;
    return rearm(t->source, t->next_expiry);
}

const char* nameOf(const timer_v2_t* t)
{
    return t->name != nullptr ? t->name : "";
}

} // namespace

extern "C"
{
int timer_register(sd_event_time_handler_t callback, int period_ticks)
{
    if (timerList == nullptr)
    {
        timerList = list_create("timer list");
        if (timerList == nullptr)
        {
            TARNEL_LOG("Create timer list failed.\n");
            return -1;
        }
    }
    auto* node =
        static_cast<timer_node_t*>(std::calloc(1, sizeof(timer_node_t)));
    if (node == nullptr)
    {
        TARNEL_LOG("Create timer node failed.\n");
        return -1;
    }
    node->callback = callback;
    node->period = period_ticks;
    node->count = 0;
    list_node_add_tail(timerList, node);
    return 0;
}

int timer_services_init_ext(sd_event* event, uint64_t tick_usec)
{
    uint64_t now = 0;
    int r = sd_event_now(event, CLOCK_MONOTONIC, &now);
    if (r < 0)
    {
        TARNEL_LOG("Get event now failed.\n");
    }
    else
    {
        tickEvent = event;
        tickUsec = tick_usec;
        // With no slot passed, the source is owned by the event loop. The first tick comes one
        // second after init, whatever tick_usec is.
        r = sd_event_add_time(event, nullptr, CLOCK_MONOTONIC,
                              now + firstTickDelay, 0, onTick, &tickEvent);
        if (r < 0)
        {
            TARNEL_LOG("Register timer service failed.\n");
        }
    }
    if (r < 0)
    {
        // On failure the tick timers registered so far are freed, along with the list.
        list_destroy(&timerList, std::free);
        timerList = nullptr;
        return r;
    }
    return 0;
}

int timer_services_init(sd_event* event)
{
    return timer_services_init_ext(event, defaultTick);
}

timer_v2_t* timer_v2_create(sd_event* event, const char* name,
                            void (*callback)(void*), int oneshot,
                            uint64_t interval_usec, void* userdata)
{
    auto* t = static_cast<timer_v2_t*>(std::calloc(1, sizeof(timer_v2_t)));
    // The timer gets no event source here; the first timer_v2_start creates it.
    char* copy = name != nullptr ? strdup(name) : nullptr;
    if (t == nullptr || (name != nullptr && copy == nullptr))
    {
        TARNEL_LOG("Malloc timer node %s failed.\n",
                   name != nullptr ? name : "");
        std::free(copy);
        std::free(t);
        return nullptr;
    }
    t->event = event;
    t->name = copy;
    t->callback = callback;
    t->oneshot = oneshot;
    t->interval = interval_usec;
    t->userdata = userdata;
    return t;
}

int timer_v2_set(timer_v2_t* t, int oneshot, uint64_t interval_usec,
                 void* userdata)
{
    if (t == nullptr)
    {
        return -EINVAL;
    }
    // A running timer keeps its armed expiry; the new interval and one-shot setting apply from its
    // next expiry.
    t->oneshot = oneshot;
    t->interval = interval_usec;
    t->userdata = userdata;
    return 0;
}

int timer_v2_start(timer_v2_t* t, uint64_t delay_usec)
{
    if (t == nullptr)
    {
        return -EINVAL;
    }
    // Starting a running timer changes nothing, delay included.
    if (t->running)
    {
        return 0;
    }
    uint64_t now = 0;
    int r = sd_event_now(t->event, CLOCK_MONOTONIC, &now);
    if (r < 0)
    {
        TARNEL_LOG("Get event now failed in timer %s.\n", nameOf(t));
        return r;
    }
    t->next_expiry = now + delay_usec;
    t->running = 1;
    // A source left disabled by an earlier stop is reused and re-armed instead of being added
    // again.
    if (t->source != nullptr)
    {
        return rearm(t->source, t->next_expiry);
    }
    r = sd_event_add_time(t->event, &t->source, CLOCK_MONOTONIC, t->next_expiry,
                          1, onTimerV2, t);
    if (r < 0)
    {
        TARNEL_LOG("Start timer %s failed.\n", nameOf(t));
    }
    return r;
}

int timer_v2_stop(timer_v2_t* t)
{
    if (t == nullptr)
    {
        return -EINVAL;
    }
    if (!t->running)
    {
        return 0;
    }
    if (t->source != nullptr)
    {
        // The source is only disabled, so a later start can re-arm it.
        int r = sd_event_source_set_enabled(t->source, SD_EVENT_OFF);
        if (r < 0)
        {
            TARNEL_LOG("Stop timer %s failed.\n", nameOf(t));
            return r;
        }
    }
    t->running = 0;
    return 0;
}

int timer_v2_delete(timer_v2_t* t)
{
    if (t == nullptr)
    {
        return -EINVAL;
    }
    int r = timer_v2_stop(t);
    if (r < 0)
    {
        TARNEL_LOG("Stop timer %s failed when deleting.\n", nameOf(t));
        return r;
    }
    // Inside the timer's own callback, the free is left to onTimerV2.
    if (t->in_callback)
    {
        t->delete_pending = 1; // freed once its callback returns
        return 0;
    }
    freeTimer(t);
    return 0;
}

int timer_v2_state_get(timer_v2_t* t)
{
    return t != nullptr && t->running ? 1 : 0;
}

} // extern "C"
