/*
 * Publishes the process-wide PSU table on the system bus. psu_dbus_init opens the bus into
 * psu_table.bus and registers three manager interfaces at PSU_DBUS_ROOT. It then registers a
 * control interface, an info interface and four group interfaces at PSU_DBUS_ROOT/<index> for each
 * of the first psu_table.count PSUs, up to PSU_MAX. Getters read psu_table on each call, so
 * published values follow later table updates, but the set of objects is fixed by count at init.
 * Per-PSU getters find their PSU through psuOf, and name tables pairing each property with a group
 * and an accessor drive both the vtables and the info dictionaries.
 */
#include "psu_dbus.h"

#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/dbus_service.h"
#include "tarnel/dbus_text.h"
#include "tarnel/log.h"
#include "tarnel/sd_backlog.hpp"
#include "tarnel/sd_lost_bus.hpp"

#include <cstdio>
#include <cstring>
#include <limits>
#include <systemd/sd-bus.h>
#include <vector>

namespace
{

// ---- Helpers

// The PSU of a per-PSU object path, or nullptr.
const psu_info_t* psuOf(const char* path)
{
    // sscanf returns 1 only when a number follows the root and nothing comes after it. For
    // example, "/xyz/openbmc/psu/2" gives index 2, while "/xyz/openbmc/psu/2/x" also fills
    // `extra`, returns 2 and is refused. The index must also be below count, so a slot past the
    // configured PSUs gets nullptr.
    unsigned index = 0;
    char extra = 0;
    if (std::sscanf(path, PSU_DBUS_ROOT "/%u%c", &index, &extra) != 1 ||
        index >= psu_table.count || index >= PSU_MAX)
    {
        return nullptr;
    }
    return &psu_table.psu[index];
}

// Declares `psu` in the caller's scope, and returns an UnknownObject bus error from the calling
// getter when the path names no configured PSU. Use it at most once per function, before `psu` is
// read.
#define PSU_OR_ERROR(path, error)                                              \
    const psu_info_t* psu = psuOf(path);                                       \
    if (psu == nullptr)                                                        \
    {                                                                          \
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_OBJECT,           \
                                 "No PSU at %s", path);                        \
    }

// One "{sv}" entry whose variant is an int32.
struct NumberItem
{
    const char* key;
    int32_t value;
};

int openDictionary(sd_bus_message* reply)
{
    const int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0)
    {
        TARNEL_LOG("Create array container failed.\n");
    }
    return r;
}

int closeDictionary(sd_bus_message* reply)
{
    const int r = sd_bus_message_close_container(reply);
    if (r < 0)
    {
        TARNEL_LOG("Close array container failed.\n");
    }
    return r;
}

int appendFailed(const char* key, int r)
{
    TARNEL_LOG("Append %s item failed.\n", key);
    return r;
}

// Writes an a{sv} container with one entry per item through `append`. It stops at the first failed
// append, logs that item's key and returns its negative result; otherwise it returns the close
// result.
template <class Item, class Append>
int dictionary(sd_bus_message* reply, const Item* items, size_t count,
               Append append)
{
    int r = openDictionary(reply);
    if (r < 0)
    {
        return r;
    }
    for (size_t i = 0; i < count; ++i)
    {
        r = append(items[i]);
        if (r < 0)
        {
            return appendFailed(items[i].key, r);
        }
    }
    return closeDictionary(reply);
}

// Every value goes out as variant "i"; the address property, for example, becomes {"bus": 3,
// "addr": 88} for a PSU on bus 3 at 0x58.
int numberDictionary(sd_bus_message* reply, const NumberItem* items,
                     size_t count)
{
    return dictionary(reply, items, count, [&](const NumberItem& item) {
        return sd_bus_message_append(reply, "{sv}", item.key, "i", item.value);
    });
}

// ---- Manager object

int getCount(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*)
{
    // Reports count as stored; per-PSU objects exist only for indexes below both count and
    // PSU_MAX.
    return sd_bus_message_append(reply, "u", psu_table.count);
}

int getIndex(sd_bus_message* message, void*, sd_bus_error* error)
{
    int32_t bus = 0;
    int32_t addr = 0;
    // The caller must pass exactly two int32 values; anything else becomes an InvalidArgs error.
    const int r = sd_bus_message_read(message, "ii", &bus, &addr);
    if (r < 0)
    {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "Expected the bus and address (ii)");
    }
    // The first match in index order wins. Both sides are widened to int64, so a negative argument
    // never matches an unsigned table value. For example, with PSU 1 on bus 7 at 0x59, GetIndex(7,
    // 0x59) replies 1.
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        const psu_info_t& psu = psu_table.psu[i];
        if (static_cast<int64_t>(psu.bus) == bus &&
            static_cast<int64_t>(psu.addr) == addr)
        {
            return sd_bus_reply_method_return(message, "u", i);
        }
    }
    // When no PSU matches, the InvalidArgs error names the bus and the address in hex.
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "No PSU on bus %d at address %#x", bus,
                             static_cast<unsigned>(addr));
}

int getRedundancy(sd_bus*, const char*, const char*, const char*,
                  sd_bus_message* reply, void*, sd_bus_error*)
{
    // A struct of the mode followed by the master index, the same layout setRedundancy reads back.
    return sd_bus_message_append(reply, "(uu)", psu_table.redundancy,
                                 psu_table.master_index);
}

int setRedundancy(sd_bus*, const char*, const char*, const char*,
                  sd_bus_message* value, void*, sd_bus_error* error)
{
    uint32_t mode = 0;
    uint32_t master = 0;
    // A malformed value returns sd-bus's own negative read error, with no bus error text.
    int r = sd_bus_message_read(value, "(uu)", &mode, &master);
    if (r < 0)
    {
        return r;
    }
    // psu_redundancy_set alone decides whether the pair is accepted and applies it.
    r = psu_redundancy_set(mode, master);
    if (r < 0)
    {
        // The write fails with the setter's own code (-1: EPERM, which
        // the bus names AccessDenied).
        return sd_bus_error_set_errnof(error, -r, "Redundancy (%u, %u) refused",
                                       mode, master);
    }
    return 0;
}

int getRedundancyStatus(sd_bus*, const char*, const char*, const char*,
                        sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(
        reply, "s", psu_redundancy_status_text(psu_table.redundancy_status));
}

int getTotalPin(sd_bus*, const char*, const char*, const char*,
                sd_bus_message* reply, void*, sd_bus_error*)
{
    // Summed in 64 bits, then clamped to the int32 range. Two PSUs at 1,500,000,000 mW each sum to
    // 3,000,000,000, which is reported as 2147483647.
    int64_t sum = 0;
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        sum += psu_table.psu[i].readings.pin;
    }
    if (sum > std::numeric_limits<int32_t>::max())
    {
        sum = std::numeric_limits<int32_t>::max();
    }
    else if (sum < std::numeric_limits<int32_t>::min())
    {
        sum = std::numeric_limits<int32_t>::min();
    }
    return sd_bus_message_append(reply, "i", static_cast<int32_t>(sum));
}

// GetIndex is unprivileged, so any caller can look up an index; the count property is read-only.
const sd_bus_vtable managerInfo[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("count", "u", getCount, 0, 0),
    SD_BUS_METHOD("GetIndex", "ii", "u", getIndex, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// redundancy is the only writable property in the file; redundancyStatus is rendered as text at
// each read.
const sd_bus_vtable managerControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("redundancy", "(uu)", getRedundancy, setRedundancy,
                             0, 0),
    SD_BUS_PROPERTY("redundancyStatus", "s", getRedundancyStatus, 0, 0),
    SD_BUS_VTABLE_END,
};

// The manager's pin is the clamped total of every configured PSU's input power.
const sd_bus_vtable managerReading[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("pin", "i", getTotalPin, 0, 0),
    SD_BUS_VTABLE_END,
};

// ---- Per-PSU objects

// The groups of a PSU's values. Each group is an interface of its own,
// "xyz.openbmc.psu.<name>", and a dictionary property <name> of
// xyz.openbmc.psu.info.
enum class Group
{
    inventory,
    ratings,
    reading,
    misc,
};

// Links a group to its info property name and to its own interface name.
struct GroupName
{
    Group group;
    const char* name;
    const char* interface;
};

// In the order of the info properties and of the registration.
constexpr GroupName groups[] = {
    {Group::inventory, "inventory", "xyz.openbmc.psu.inventory"},
    {Group::ratings, "ratings", "xyz.openbmc.psu.ratings"},
    {Group::reading, "reading", "xyz.openbmc.psu.reading"},
    {Group::misc, "misc", "xyz.openbmc.psu.misc"},
};

// A value of the PSU record: `member` of its part `part`.
template <auto part, auto member>
const auto& field(const psu_info_t& psu)
{
    // psu.*part selects the sub-struct and .*member selects its field. For example,
    // field<&psu_info_t::readings, &psu_readings_t::pin> yields psu.readings.pin. Because a
    // reference is returned, each table entry can be a plain function pointer that reads the live
    // value.
    return psu.*part.*member;
}

// A string property of one group, read through `value` at each get.
struct TextProperty
{
    const char* name;
    Group group;
    const psu_text_t& (*value)(const psu_info_t& psu);
    // Also in the info dictionary of its group.
    bool inInfo;
};

// An int32 property of one group, read through `value` at each get.
struct NumberProperty
{
    const char* name;
    Group group;
    const int32_t& (*value)(const psu_info_t& psu);
};

// Every property of a PSU's groups, in the order each interface and each
// info dictionary gives them.
constexpr TextProperty texts[] = {
    {"id", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::id>, true},
    {"model", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::model>, true},
    {"revision", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::revision>, true},
    {"location", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::location>, true},
    {"date", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::date>, true},
    {"serial", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::serial>, true},
    {"pn", Group::inventory,
     field<&psu_info_t::inventory, &psu_inventory_t::pn>, true},
    {"mfr_version", Group::misc,
     field<&psu_info_t::misc, &psu_misc_t::mfr_version>, false},
    {"supply_type", Group::misc,
     field<&psu_info_t::misc, &psu_misc_t::supply_type>, true},
};

// Ratings come first, then readings. getNumber looks an entry up by name alone, so names must stay
// distinct across this whole table, as they must in texts.
constexpr NumberProperty numbers[] = {
    {"vin_min", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::vin_min>},
    {"vin_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::vin_max>},
    {"iin_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::iin_max>},
    {"pin_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::pin_max>},
    {"vout_min", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::vout_min>},
    {"vout_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::vout_max>},
    {"iout_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::iout_max>},
    {"pout_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::pout_max>},
    {"tambient_max", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::tambient_max>},
    {"tambient_min", Group::ratings,
     field<&psu_info_t::ratings, &psu_ratings_t::tambient_min>},
    {"vin", Group::reading, field<&psu_info_t::readings, &psu_readings_t::vin>},
    {"iin", Group::reading, field<&psu_info_t::readings, &psu_readings_t::iin>},
    {"vout", Group::reading,
     field<&psu_info_t::readings, &psu_readings_t::vout>},
    {"iout", Group::reading,
     field<&psu_info_t::readings, &psu_readings_t::iout>},
    {"pout", Group::reading,
     field<&psu_info_t::readings, &psu_readings_t::pout>},
    {"pin", Group::reading, field<&psu_info_t::readings, &psu_readings_t::pin>},
};

// The property `name` of `table`, or nullptr.
template <class Property, size_t N>
const Property* find(const Property (&table)[N], const char* name)
{
    // Linear search by strcmp, first match wins; it also serves groups, whose entries have a
    // `name` member too.
    for (const Property& property : table)
    {
        if (std::strcmp(property.name, name) == 0)
        {
            return &property;
        }
    }
    return nullptr;
}

// The info dictionary of `group`.
int groupDictionary(sd_bus_message* reply, const psu_info_t& psu, Group group)
{
    // Appends the group's texts that are marked inInfo, then the group's numbers. The misc
    // dictionary thus holds only supply_type, while the inventory dictionary holds seven texts and
    // the reading dictionary six numbers.
    int r = openDictionary(reply);
    if (r < 0)
    {
        return r;
    }
    for (const TextProperty& text : texts)
    {
        // The append runs only for matching entries, and the assignment to r inside the condition
        // hands a failed append's code to appendFailed.
        if (text.group == group && text.inInfo &&
            (r = sd_bus_message_append(
                 reply, "{sv}", text.name, "s",
                 psu_dbus_text(text.value(psu).text).c_str())) < 0)
        {
            return appendFailed(text.name, r);
        }
    }
    for (const NumberProperty& number : numbers)
    {
        if (number.group == group &&
            (r = sd_bus_message_append(reply, "{sv}", number.name, "i",
                                       number.value(psu))) < 0)
        {
            return appendFailed(number.name, r);
        }
    }
    return closeDictionary(reply);
}

int getPsuInfo(sd_bus*, const char* path, const char*, const char* property,
               sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
    // exist, supply and address are matched by name before the group lookup; every other info
    // property is a group dictionary.
    if (std::strcmp(property, "exist") == 0)
    {
        return sd_bus_message_append(reply, "u", psu->exist);
    }
    if (std::strcmp(property, "supply") == 0)
    {
        return sd_bus_message_append(reply, "u", psu->supply);
    }
    if (std::strcmp(property, "address") == 0)
    {
        // bus and addr are cast to int32 to fit the "i" variant.
        const NumberItem items[] = {
            {"bus", static_cast<int32_t>(psu->bus)},
            {"addr", static_cast<int32_t>(psu->addr)},
        };
        return numberDictionary(reply, items, 2);
    }
    const GroupName* group = find(groups, property);
    if (group == nullptr)
    {
        // A name with no branch here and no group entry gives -ENOENT.
        return -ENOENT;
    }
    return groupDictionary(reply, *psu, group->group);
}

int getText(sd_bus*, const char* path, const char*, const char* property,
            sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
    // The interface is ignored; the property name alone selects the entry, so getText serves every
    // group's text properties.
    const TextProperty* text = find(texts, property);
    if (text == nullptr)
    {
        return -ENOENT;
    }
    return sd_bus_message_append(reply, "s",
                                 psu_dbus_text(text->value(*psu).text).c_str());
}

int getNumber(sd_bus*, const char* path, const char*, const char* property,
              sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
    const NumberProperty* number = find(numbers, property);
    if (number == nullptr)
    {
        return -ENOENT;
    }
    return sd_bus_message_append(reply, "i", number->value(*psu));
}

// An interface with no members, registered on every PSU object.
const sd_bus_vtable psuControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_VTABLE_END,
};

// The vtables of xyz.openbmc.psu.info and of a group's interface, made
// from the tables above.
std::vector<sd_bus_vtable> infoVtable()
{
    // Every info property is served by getPsuInfo, which dispatches on the property name. The
    // vector's storage becomes the registered vtable.
    std::vector<sd_bus_vtable> vtable{
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("exist", "u", getPsuInfo, 0, 0),
        SD_BUS_PROPERTY("supply", "u", getPsuInfo, 0, 0),
        SD_BUS_PROPERTY("address", "a{sv}", getPsuInfo, 0, 0),
    };
    for (const GroupName& group : groups)
    {
        vtable.push_back(
            SD_BUS_PROPERTY(group.name, "a{sv}", getPsuInfo, 0, 0));
    }
    vtable.push_back(SD_BUS_VTABLE_END);
    return vtable;
}

std::vector<sd_bus_vtable> groupVtable(Group group)
{
    // Texts come first as "s" through getText, then numbers as "i" through getNumber. The misc
    // interface therefore has both mfr_version and supply_type, although the misc info dictionary
    // omits mfr_version.
    std::vector<sd_bus_vtable> vtable{SD_BUS_VTABLE_START(0)};
    for (const TextProperty& text : texts)
    {
        if (text.group == group)
        {
            vtable.push_back(SD_BUS_PROPERTY(text.name, "s", getText, 0, 0));
        }
    }
    for (const NumberProperty& number : numbers)
    {
        if (number.group == group)
        {
            vtable.push_back(
                SD_BUS_PROPERTY(number.name, "i", getNumber, 0, 0));
        }
    }
    vtable.push_back(SD_BUS_VTABLE_END);
    return vtable;
}

// One interface name and the vtable registered under it.
struct Registration
{
    const char* interface;
    const sd_bus_vtable* vtable;
};

// Every interface of a PSU object, in registration order. Made once: the
// registries point at its vtables for the life of the process.
const std::vector<Registration>& psuRegistrations()
{
    // Function-local statics are built once, on the first call. They are never modified
    // afterwards, so the data() pointers stored in registrations stay valid.
    static const std::vector<sd_bus_vtable> info = infoVtable();
    static const std::vector<std::vector<sd_bus_vtable>> groupVtables = [] {
        std::vector<std::vector<sd_bus_vtable>> vtables;
        for (const GroupName& group : groups)
        {
            vtables.push_back(groupVtable(group.group));
        }
        return vtables;
    }();
    static const std::vector<Registration> registrations = [] {
        std::vector<Registration> list{
            {"xyz.openbmc.psu.control", psuControl},
            {"xyz.openbmc.psu.info", info.data()},
        };
        // groupVtables was built in the order of groups, so index i pairs each interface with its
        // own vtable.
        for (size_t i = 0; i < std::size(groups); ++i)
        {
            list.push_back({groups[i].interface, groupVtables[i].data()});
        }
        return list;
    }();
    return registrations;
}

// Object paths live as long as the registries that point at them.
char psuPaths[PSU_MAX][32];

// Passes the interface to dbus_interface_register, logs the path and interface on failure, and
// returns that result.
int queue(const char* path, const Registration& registration)
{
    const int r = dbus_interface_register(path, registration.interface,
                                          registration.vtable);
    if (r < 0)
    {
        TARNEL_LOG("Create [%s, %s] failed.\n", path, registration.interface);
    }
    return r;
}

} // namespace

std::string psu_dbus_text(const char* text)
{
    return tarnel::dbusSafeText(text);
}

int psu_dbus_init(sd_event* event)
{
    // The bus is kept in psu_table.bus for the life of the process.
    int r = sd_bus_default_system(&psu_table.bus);
    if (r < 0)
    {
        TARNEL_LOG("Create sdbus failed.\n");
        return r;
    }
    const Registration manager[] = {
        {"xyz.openbmc.psu.info", managerInfo},
        {"xyz.openbmc.psu.control", managerControl},
        {"xyz.openbmc.psu.reading", managerReading},
    };
    // The manager interfaces go at the root path; the first failure aborts init with its result.
    for (const auto& registration : manager)
    {
        if ((r = queue(PSU_DBUS_ROOT, registration)) < 0)
        {
            return r;
        }
    }
    // Objects are made only for indexes below count and PSU_MAX, so count must be final before
    // this call.
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        // Index 1 gives "/xyz/openbmc/psu/1"; 32 bytes hold the root, a slash, any unsigned index
        // and the NUL.
        std::snprintf(psuPaths[i], sizeof(psuPaths[i]), PSU_DBUS_ROOT "/%u", i);
        for (const auto& registration : psuRegistrations())
        {
            if ((r = queue(psuPaths[i], registration)) < 0)
            {
                return r;
            }
        }
    }
    // The service name is requested only after every object has been queued.
    r = dbus_services_init(event, psu_table.bus, PSU_DBUS_NAME);
    if (r < 0)
    {
        TARNEL_LOG("Register dbus service failed.\n");
        return r;
    }
    // Ties the process to the bus, so losing the bus ends the process.
    r = tarnel::sd::exitOnLostBus(psu_table.bus);
    if (r < 0)
    {
        TARNEL_LOG("Exit on a lost bus failed. %s\n", std::strerror(-r));
        return r;
    }
    // A failure here is logged, and this call's result becomes the init result either way.
    r = tarnel::sd::releaseAfterBacklog(psu_table.bus);
    if (r < 0)
    {
        TARNEL_LOG("Watching the bus's backlog failed. %s\n",
                   std::strerror(-r));
    }
    return r;
}
