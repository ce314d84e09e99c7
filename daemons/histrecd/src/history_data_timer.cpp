/*
 * Drives the sampling: history_timer_start creates a periodic timer whose callback reads every
 * node through its reader and folds each successful value into that node, all under one timestamp
 * per tick.
 */
#include "history_data_timer.h"

#include "history_data.h"
#include "tarnel/dbus_service.h"
#include "tarnel/env_period.h"
#include "tarnel/log.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

uint64_t history_timer_period_usec(void)
{
    constexpr uint64_t oneSecondMs = 1000;
    // Milliseconds to microseconds: the default 1000 gives 1000000, and a TARNEL_HISTRECD_TICK_MS
    // of 250 gives 250000.
    return tarnel_env_period_ms("TARNEL_HISTRECD_TICK_MS", 1, oneSecondMs,
                                oneSecondMs) *
           1000;
}

void history_timer_tick(void* /*userdata*/)
{
    char now[HISTORY_TIME_SIZE];
    // Taken once, so every ring that completes a step in this tick records the same latest time.
    history_local_time(now);
    for (history_node_t* node = history_node_next(nullptr); node != nullptr;
         node = history_node_next(node))
    {
        double value = 0;
        // A failed read skips the node, so its rings count only successful reads.
        if (node->reader(node->name, &value) < 0)
        {
            continue;
        }
        history_node_sample(node, value, now);
    }
}

int history_timer_start(sd_event* event)
{
    const uint64_t period = history_timer_period_usec();
    timer_v2_t* timer = timer_v2_create(event, "history record",
                                        history_timer_tick, 0, period, nullptr);
    if (timer == nullptr)
    {
        TARNEL_LOG("Create history record timer failed. %s\n",
                   std::strerror(errno));
        TARNEL_LOG("Start watching service. %s\n", std::strerror(errno));
        return -1;
    }
    int r = timer_v2_start(timer, period);
    if (r < 0)
    {
        TARNEL_LOG("Start history record timer failed. %s\n",
                   std::strerror(-r));
        TARNEL_LOG("Start watching service. %s\n", std::strerror(errno));
        return r;
    }
    return 0;
}
