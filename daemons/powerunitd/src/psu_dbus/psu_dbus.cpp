#include "psu_dbus.h"

#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/dbus_service.h"
#include "tarnel/dbus_text.h"
#include "tarnel/log.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <systemd/sd-bus.h>

namespace
{

// ---- Helpers

// The PSU of a per-PSU object path, or nullptr.
const psu_info_t* psuOf(const char* path)
{
    unsigned index = 0;
    char extra = 0;
    if (std::sscanf(path, PSU_DBUS_ROOT "/%u%c", &index, &extra) != 1 ||
        index >= psu_table.count || index >= PSU_MAX)
    {
        return nullptr;
    }
    return &psu_table.psu[index];
}

#define PSU_OR_ERROR(path, error)                                              \
    const psu_info_t* psu = psuOf(path);                                       \
    if (psu == nullptr)                                                        \
    {                                                                          \
        return sd_bus_error_setf(error, SD_BUS_ERROR_UNKNOWN_OBJECT,           \
                                 "No PSU at %s", path);                        \
    }

struct TextItem
{
    const char* key;
    const psu_text_t* text;
};
struct NumberItem
{
    const char* key;
    int32_t value;
};

int appendString(sd_bus_message* reply, const psu_text_t& text)
{
    return sd_bus_message_append(reply, "s", psu_dbus_text(text.text).c_str());
}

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

int numberDictionary(sd_bus_message* reply, const NumberItem* items,
                     size_t count)
{
    return dictionary(reply, items, count, [&](const NumberItem& item) {
        return sd_bus_message_append(reply, "{sv}", item.key, "i", item.value);
    });
}

int textDictionary(sd_bus_message* reply, const TextItem* items, size_t count)
{
    return dictionary(reply, items, count, [&](const TextItem& item) {
        return sd_bus_message_append(reply, "{sv}", item.key, "s",
                                     psu_dbus_text(item.text->text).c_str());
    });
}

// ---- Manager object

int getCount(sd_bus*, const char*, const char*, const char*,
             sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "u", psu_table.count);
}

int getIndex(sd_bus_message* message, void*, sd_bus_error* error)
{
    int32_t bus = 0;
    int32_t addr = 0;
    const int r = sd_bus_message_read(message, "ii", &bus, &addr);
    if (r < 0)
    {
        return sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS,
                                      "Expected the bus and address (ii)");
    }
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        const psu_info_t& psu = psu_table.psu[i];
        if (static_cast<int64_t>(psu.bus) == bus &&
            static_cast<int64_t>(psu.addr) == addr)
        {
            return sd_bus_reply_method_return(message, "u", i);
        }
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "No PSU on bus %d at address %#x", bus,
                             static_cast<unsigned>(addr));
}

int getRedundancy(sd_bus*, const char*, const char*, const char*,
                  sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "(uu)", psu_table.redundancy,
                                 psu_table.master_index);
}

int setRedundancy(sd_bus*, const char*, const char*, const char*,
                  sd_bus_message* value, void*, sd_bus_error* error)
{
    uint32_t mode = 0;
    uint32_t master = 0;
    int r = sd_bus_message_read(value, "(uu)", &mode, &master);
    if (r < 0)
    {
        return r;
    }
    r = psu_redundancy_set(mode, master);
    if (r < 0)
    {
        return sd_bus_error_set_errnof(error, r == -1 ? EINVAL : -r,
                                       "Redundancy (%u, %u) refused", mode,
                                       master);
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

const sd_bus_vtable managerInfo[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("count", "u", getCount, 0, 0),
    SD_BUS_METHOD("GetIndex", "ii", "u", getIndex, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable managerControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("redundancy", "(uu)", getRedundancy, setRedundancy,
                             0, 0),
    SD_BUS_PROPERTY("redundancyStatus", "s", getRedundancyStatus, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable managerReading[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("pin", "i", getTotalPin, 0, 0),
    SD_BUS_VTABLE_END,
};

// ---- Per-PSU objects

int getPsuInfo(sd_bus*, const char* path, const char*, const char* property,
               sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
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
        const NumberItem items[] = {
            {"bus", static_cast<int32_t>(psu->bus)},
            {"addr", static_cast<int32_t>(psu->addr)},
        };
        return numberDictionary(reply, items, 2);
    }
    if (std::strcmp(property, "inventory") == 0)
    {
        const psu_inventory_t& inv = psu->inventory;
        const TextItem items[] = {
            {"id", &inv.id},
            {"model", &inv.model},
            {"revision", &inv.revision},
            {"location", &inv.location},
            {"date", &inv.date},
            {"serial", &inv.serial},
            {"pn", &inv.pn},
        };
        return textDictionary(reply, items, 7);
    }
    if (std::strcmp(property, "ratings") == 0)
    {
        const psu_ratings_t& r = psu->ratings;
        const NumberItem items[] = {
            {"vin_min", r.vin_min},           {"vin_max", r.vin_max},
            {"iin_max", r.iin_max},           {"pin_max", r.pin_max},
            {"vout_min", r.vout_min},         {"vout_max", r.vout_max},
            {"iout_max", r.iout_max},         {"pout_max", r.pout_max},
            {"tambient_max", r.tambient_max}, {"tambient_min", r.tambient_min},
        };
        return numberDictionary(reply, items, 10);
    }
    if (std::strcmp(property, "reading") == 0)
    {
        const psu_readings_t& r = psu->readings;
        const NumberItem items[] = {
            {"vin", r.vin},   {"iin", r.iin},   {"vout", r.vout},
            {"iout", r.iout}, {"pout", r.pout}, {"pin", r.pin},
        };
        return numberDictionary(reply, items, 6);
    }
    // "misc"
    const TextItem items[] = {{"supply_type", &psu->misc.supply_type}};
    return textDictionary(reply, items, 1);
}

int getInventory(sd_bus*, const char* path, const char*, const char* property,
                 sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
    const psu_inventory_t& inv = psu->inventory;
    const TextItem items[] = {
        {"id", &inv.id},
        {"model", &inv.model},
        {"revision", &inv.revision},
        {"location", &inv.location},
        {"date", &inv.date},
        {"serial", &inv.serial},
        {"pn", &inv.pn},
        {"mfr_version", &psu->misc.mfr_version},
        {"supply_type", &psu->misc.supply_type},
    };
    for (const auto& item : items)
    {
        if (std::strcmp(item.key, property) == 0)
        {
            return appendString(reply, *item.text);
        }
    }
    return -ENOENT;
}

int getNumber(sd_bus*, const char* path, const char*, const char* property,
              sd_bus_message* reply, void*, sd_bus_error* error)
{
    PSU_OR_ERROR(path, error);
    const psu_ratings_t& r = psu->ratings;
    const psu_readings_t& v = psu->readings;
    const NumberItem items[] = {
        {"vin_min", r.vin_min},
        {"vin_max", r.vin_max},
        {"iin_max", r.iin_max},
        {"pin_max", r.pin_max},
        {"vout_min", r.vout_min},
        {"vout_max", r.vout_max},
        {"iout_max", r.iout_max},
        {"pout_max", r.pout_max},
        {"tambient_max", r.tambient_max},
        {"tambient_min", r.tambient_min},
        {"vin", v.vin},
        {"iin", v.iin},
        {"vout", v.vout},
        {"iout", v.iout},
        {"pout", v.pout},
        {"pin", v.pin},
    };
    for (const auto& item : items)
    {
        if (std::strcmp(item.key, property) == 0)
        {
            return sd_bus_message_append(reply, "i", item.value);
        }
    }
    return -ENOENT;
}

const sd_bus_vtable psuControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable psuInfo[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("exist", "u", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("supply", "u", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("address", "a{sv}", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("inventory", "a{sv}", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("ratings", "a{sv}", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("reading", "a{sv}", getPsuInfo, 0, 0),
    SD_BUS_PROPERTY("misc", "a{sv}", getPsuInfo, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable psuInventory[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("id", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("model", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("revision", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("location", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("date", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("serial", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("pn", "s", getInventory, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable psuRatings[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("vin_min", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("vin_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("iin_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("pin_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("vout_min", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("vout_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("iout_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("pout_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("tambient_max", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("tambient_min", "i", getNumber, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable psuReading[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("vin", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("iin", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("vout", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("iout", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("pout", "i", getNumber, 0, 0),
    SD_BUS_PROPERTY("pin", "i", getNumber, 0, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable psuMisc[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("mfr_version", "s", getInventory, 0, 0),
    SD_BUS_PROPERTY("supply_type", "s", getInventory, 0, 0),
    SD_BUS_VTABLE_END,
};

struct Registration
{
    const char* interface;
    const sd_bus_vtable* vtable;
};

// Object paths live as long as the registries that point at them.
char psuPaths[PSU_MAX][32];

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
    for (const auto& registration : manager)
    {
        if ((r = queue(PSU_DBUS_ROOT, registration)) < 0)
        {
            return r;
        }
    }
    const Registration perPsu[] = {
        {"xyz.openbmc.psu.control", psuControl},
        {"xyz.openbmc.psu.info", psuInfo},
        {"xyz.openbmc.psu.inventory", psuInventory},
        {"xyz.openbmc.psu.ratings", psuRatings},
        {"xyz.openbmc.psu.reading", psuReading},
        {"xyz.openbmc.psu.misc", psuMisc},
    };
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        std::snprintf(psuPaths[i], sizeof(psuPaths[i]), PSU_DBUS_ROOT "/%u", i);
        for (const auto& registration : perPsu)
        {
            if ((r = queue(psuPaths[i], registration)) < 0)
            {
                return r;
            }
        }
    }
    r = dbus_services_init(event, psu_table.bus, PSU_DBUS_NAME);
    if (r < 0)
    {
        TARNEL_LOG("Register dbus service failed.\n");
    }
    return r;
}
