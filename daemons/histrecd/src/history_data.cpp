/*
 * Keeps the watched nodes in a list created on first add, and folds each sample into a node's
 * power statistics and its four averaging rings. Nodes are appended, so history_node_next walks
 * them in the order they were added, and history_node_find maps an object path to one of them. A
 * ring sums interval samples into one step average, stores it at next_index and wraps after slots
 * steps; history_ring_length and history_ring_value read the steps back newest first.
 */
#include "history_data.h"

#include "tarnel/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Zero-initialised: watch_list stays null until the first node is added, and start_time stays
// empty until first read.
history_state_t history_state = {};

namespace
{

// Every slots value stays within HISTORY_RING_MAX_SLOTS, the size of a ring's values array.
struct RingShape
{
    uint32_t interval;
    uint32_t slots;
};

// One day in 15-minute steps, seven days in 2-hour steps, a month in
// 8-hour steps, a year in 91.25-hour steps (seconds at one sample a
// second).
constexpr RingShape ringShapes[HISTORY_RING_COUNT] = {
    {900, 96}, {7200, 84}, {28800, 90}, {328500, 96}};

// samples, sum and next_index keep the zeros calloc gave the node; latest reads as the unset time
// until the first step completes.
void ringInit(history_ring_t* ring, const RingShape& shape)
{
    ring->interval = shape.interval;
    ring->slots = shape.slots;
    ring->first_pass = 1;
    std::snprintf(ring->latest, sizeof(ring->latest), "%s", HISTORY_TIME_UNSET);
}

// For the day ring (900, 96): sample 900 completes a step, stored as sum / 900. After 96 steps
// next_index returns to 0 and first_pass drops to 0, so old steps are overwritten from then on.
void ringAdd(history_ring_t* ring, double value, const char* now)
{
    ring->sum += value;
    ring->samples += 1;
    if (ring->samples < ring->interval)
    {
        return;
    }
    std::snprintf(ring->latest, sizeof(ring->latest), "%s", now);
    ring->values[ring->next_index] = ring->sum / ring->interval;
    ring->next_index += 1;
    if (ring->next_index >= ring->slots)
    {
        ring->next_index = 0;
        ring->first_pass = 0;
    }
    ring->sum = 0;
    ring->samples = 0;
}

} // namespace

int history_node_add(const char* name, history_reader_t reader)
{
    if (history_state.watch_list == nullptr)
    {
        history_state.watch_list = list_create("history record");
        if (history_state.watch_list == nullptr)
        {
            TARNEL_LOG("Create history record watch list failed. %s\n",
                       std::strerror(errno));
            return -1;
        }
    }
    auto* node =
        static_cast<history_node_t*>(std::calloc(1, sizeof(history_node_t)));
    if (node == nullptr)
    {
        TARNEL_LOG("Allocate watch node memory failed. %s\n",
                   std::strerror(errno));
        return -1;
    }
    node->name = strdup(name);
    if (node->name == nullptr)
    {
        TARNEL_LOG("Allocate watch node memory failed. %s\n",
                   std::strerror(errno));
        std::free(node);
        return -1;
    }
    node->reader = reader;
    for (int i = 0; i < HISTORY_RING_COUNT; ++i)
    {
        ringInit(&node->rings[i], ringShapes[i]);
    }
    list_node_add_tail(history_state.watch_list, node);
    return 0;
}

history_node_t* history_node_next(history_node_t* node)
{
    if (history_state.watch_list == nullptr)
    {
        return nullptr;
    }
    return static_cast<history_node_t*>(
        list_node_get_next(history_state.watch_list, node));
}

history_node_t* history_node_find(const char* path)
{
    // sizeof counts the terminator. E.g. "/xyz/openbmc/record/pin" leaves the name "pin", which
    // must match a node's name exactly.
    constexpr size_t rootLength = sizeof(HISTORY_OBJECT_ROOT) - 1;
    if (path == nullptr ||
        std::strncmp(path, HISTORY_OBJECT_ROOT, rootLength) != 0)
    {
        return nullptr;
    }
    const char* name = path + rootLength;
    for (history_node_t* node = history_node_next(nullptr); node != nullptr;
         node = history_node_next(node))
    {
        if (std::strcmp(node->name, name) == 0)
        {
            return node;
        }
    }
    return nullptr;
}

void history_node_sample(history_node_t* node, double value, const char* now)
{
    node->current = value;
    if (std::strcmp(node->name, HISTORY_POWER_NODE) == 0)
    {
        // Each sample counts as one second, so samples × average is the summed watt-seconds: 3600
        // samples of 1000 W give 3600000 / 3600000 = 1 kWh.
        node->power_sum += value;
        node->power_samples += 1;
        node->power_average = node->power_sum / node->power_samples;
        // Watt-seconds to kilowatt-hours.
        node->power_energy =
            node->power_samples * node->power_average / 3600000;
        // maximum starts at 0 from calloc, so it stays 0 while every reading is 0 or less.
        if (value > node->maximum)
        {
            node->maximum = value;
        }
    }
    for (auto& ring : node->rings)
    {
        ringAdd(&ring, value, now);
    }
}

uint32_t history_ring_length(const history_ring_t* ring)
{
    // While first_pass is set, only next_index steps exist; after the first wrap every slot holds
    // one.
    return ring->first_pass != 0 ? ring->next_index : ring->slots;
}

double history_ring_value(const history_ring_t* ring, uint32_t k)
{
    // (next_index - 1 - k) mod slots, kept non-negative.
    uint32_t back = (k + 1) % ring->slots;
    // E.g. slots 96, next_index 5: k 0 gives slot 4, the newest; k 95 gives back 0 and slot 5, the
    // oldest once the ring has wrapped.
    return ring->values[(ring->next_index + ring->slots - back) % ring->slots];
}

void history_local_time(char text[HISTORY_TIME_SIZE])
{
    std::time_t now = std::time(nullptr);
    struct tm local = {};
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, HISTORY_TIME_SIZE, "%Y-%m-%d %H:%M:%S", &local) ==
            0)
    {
        std::snprintf(text, HISTORY_TIME_SIZE, "%s", HISTORY_TIME_UNSET);
    }
}
