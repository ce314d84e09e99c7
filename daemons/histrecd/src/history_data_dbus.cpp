/*
 * Publishes every node as an object on the system bus whose read-only properties are computed when
 * read. No object carries user data: each getter finds its node from the object path through
 * history_node_find, so one vtable serves all objects, and templates fix the node field or ring
 * index per property. history_dbus_init needs the node list complete, since it adds one object per
 * node present when it runs and only then requests the name.
 */
#include "history_data_dbus.h"

#include "history_data.h"
#include "tarnel/dbus_service.h"
#include "tarnel/log.h"
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sd_lost_bus.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

constexpr const char* busName = "xyz.openbmc.history.record";
constexpr const char* interfaceName = "xyz.openbmc.record.info";

using NodeField = double history_node_t::*;

// power_consumpt, average_power, max_power and current: 0 for an unknown
// path, without a log line.
template <NodeField field>
int getNodeValue(sd_bus* /*bus*/, const char* path, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply,
                 void* /*userdata*/, sd_bus_error* /*error*/)
{
    // An unknown path answers 0.0 without a log line, unlike the ring getters, which log through
    // findRing.
    const history_node_t* node = history_node_find(path);
    return sd_bus_message_append(reply, "d",
                                 node != nullptr ? node->*field : 0.0);
}

int getStartTime(sd_bus* /*bus*/, const char* /*path*/,
                 const char* /*interface*/, const char* /*property*/,
                 sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/)
{
    // The start time is taken at the first read of start_time, not at start-up, and every later
    // read returns that same text.
    if (history_state.start_time[0] == '\0')
    {
        history_local_time(history_state.start_time);
    }
    return sd_bus_message_append(reply, "s", history_state.start_time);
}

// The ring of the node at `path`, or NULL after the log line.
const history_ring_t* findRing(const char* path, int ring)
{
    // ring comes only from the template arguments 0 to 3, all within HISTORY_RING_COUNT.
    const history_node_t* node = history_node_find(path);
    if (node == nullptr)
    {
        TARNEL_LOG("Find path %s failed.\n", path);
        return nullptr;
    }
    return &node->rings[ring];
}

template <int ring>
int getInterval(sd_bus* /*bus*/, const char* path, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply,
                void* /*userdata*/, sd_bus_error* /*error*/)
{
    const history_ring_t* r = findRing(path, ring);
    return sd_bus_message_append(reply, "u", r != nullptr ? r->interval : 0u);
}

template <int ring>
int getCount(sd_bus* /*bus*/, const char* path, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply,
             void* /*userdata*/, sd_bus_error* /*error*/)
{
    const history_ring_t* r = findRing(path, ring);
    // count is the ring's slots, not the number of step averages it publishes so far.
    return sd_bus_message_append(reply, "u", r != nullptr ? r->slots : 0u);
}

template <int ring>
int getLatest(sd_bus* /*bus*/, const char* path, const char* /*interface*/,
              const char* /*property*/, sd_bus_message* reply,
              void* /*userdata*/, sd_bus_error* /*error*/)
{
    const history_ring_t* r = findRing(path, ring);
    // An unknown path reads as an empty string.
    return sd_bus_message_append(reply, "s", r != nullptr ? r->latest : "");
}

// The step averages, newest first.
template <int ring>
int getRecord(sd_bus* /*bus*/, const char* path, const char* /*interface*/,
              const char* /*property*/, sd_bus_message* reply,
              void* /*userdata*/, sd_bus_error* /*error*/)
{
    // Sized for the largest ring: history_ring_length never exceeds slots, which is at most
    // HISTORY_RING_MAX_SLOTS. An unknown path, or a ring with no completed step, sends an empty
    // array.
    double values[HISTORY_RING_MAX_SLOTS];
    uint32_t length = 0;
    if (const history_ring_t* r = findRing(path, ring); r != nullptr)
    {
        length = history_ring_length(r);
        for (uint32_t k = 0; k < length; ++k)
        {
            values[k] = history_ring_value(r, k);
        }
    }
    // The array size is given in bytes: 96 doubles are 768.
    return sd_bus_message_append_array(reply, 'd', values,
                                       length * sizeof(double));
}

// E.g. ("1day", 0) gives 1day_interval, 1day_count, 1day_latest and 1day_record, all read from
// ring 0.
#define HISTORY_RING_PROPERTIES(prefix, ring)                                  \
    SD_BUS_PROPERTY(prefix "_interval", "u", getInterval<ring>, 0, 0),         \
        SD_BUS_PROPERTY(prefix "_count", "u", getCount<ring>, 0, 0),           \
        SD_BUS_PROPERTY(prefix "_latest", "s", getLatest<ring>, 0, 0),         \
        SD_BUS_PROPERTY(prefix "_record", "ad", getRecord<ring>, 0, 0)

const sd_bus_vtable recordVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("power_consumpt", "d",
                    getNodeValue<&history_node_t::power_energy>, 0, 0),
    SD_BUS_PROPERTY("average_power", "d",
                    getNodeValue<&history_node_t::power_average>, 0, 0),
    SD_BUS_PROPERTY("max_power", "d", getNodeValue<&history_node_t::maximum>, 0,
                    0),
    SD_BUS_PROPERTY("start_time", "s", getStartTime, 0, 0),
    SD_BUS_PROPERTY("current", "d", getNodeValue<&history_node_t::current>, 0,
                    0),
    HISTORY_RING_PROPERTIES("1day", 0),
    HISTORY_RING_PROPERTIES("7day", 1),
    HISTORY_RING_PROPERTIES("1mon", 2),
    HISTORY_RING_PROPERTIES("1year", 3),
    SD_BUS_VTABLE_END,
};

} // namespace

int history_dbus_init(sd_event* event)
{
    // The connection is kept in history_state.bus, through which watching_power_read reads the PSU
    // property.
    int r = sd_bus_default_system(&history_state.bus);
    if (r < 0)
    {
        TARNEL_LOG("Create sdbus failed. %s\n", std::strerror(-r));
        return r;
    }
    for (history_node_t* node = history_node_next(nullptr); node != nullptr;
         node = history_node_next(node))
    {
        // Room for the root and a name of up to HISTORY_NAME_MAX bytes; sizeof of the root already
        // counts the terminator.
        char path[sizeof(HISTORY_OBJECT_ROOT) + HISTORY_NAME_MAX];
        std::snprintf(path, sizeof(path), HISTORY_OBJECT_ROOT "%s", node->name);
        if (dbus_interface_register(path, interfaceName, recordVtable) < 0)
        {
            TARNEL_LOG("Create [%s, %s] failed. %s\n", path, interfaceName,
                       std::strerror(errno));
            // Any registration failure is returned as -ENOMEM, with errno shown only in the log
            // line.
            return -ENOMEM;
        }
    }
    // The name is requested only after every object has been added.
    r = dbus_services_init(event, history_state.bus, busName);
    if (r < 0)
    {
        TARNEL_LOG("Register dbus service failed. %s\n", std::strerror(-r));
        return r;
    }
    // Each further step ends init with its own negative code.
    r = tarnel::sd::exitOnLostBus(history_state.bus);
    if (r < 0)
    {
        TARNEL_LOG("Exit on a lost bus failed. %s\n", std::strerror(-r));
        return r;
    }
    r = tarnel::sd::releaseAfterBacklog(history_state.bus);
    if (r < 0)
    {
        TARNEL_LOG("Watching the bus's backlog failed. %s\n",
                   std::strerror(-r));
        return r;
    }
    return 0;
}
