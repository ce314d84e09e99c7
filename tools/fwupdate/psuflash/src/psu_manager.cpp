/*
 * Asks the PSU manager service on the system bus about each PSU, through typed property reads, an
 * a{sv} address dictionary walked by intEntry, and vendor and model tables matched by exact
 * string. The results go into the shared State. get_psu_address fills busTable and addressTable,
 * select_psu_slave then copies one address into slave for the I2C code, and check_psu_model sets
 * psuFlag, which later chooses the D-series routine. Every bus call is followed by dropUnread on
 * the shared connection.
 */
#include "psu_manager.hpp"

#include "flash_routines.hpp"
#include "state.hpp"
#include "system_bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/sd_unread.hpp"
#include "tarnel/sdbus_property.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace psuflash
{

namespace
{

constexpr const char* kService = "xyz.openbmc.PSU.Manager";
constexpr const char* kInfo = "xyz.openbmc.psu.info";
constexpr const char* kInventory = "xyz.openbmc.psu.inventory";

// Rows are matched against the inventory id, and all three rows name the same flash_write routine.
const PsuVendor psu_vendor_table[] = {
    {"Great Wall", flash_write},
    {"ASPOWER", flash_write},
    {"Liteon Power", flash_write},
};

// Exact model strings, listed with and without the GW- prefix; a listed model makes psuFlag 1.
const char* const psu_model_whitelist[] = {
    "CRPS1600D2",    "GW-CRPS1600D2", "CRPS1300D2",   "GW-CRPS1300D2",
    "CRPS2000D",     "GW-CRPS2000D",  "GW-CRPS800N2", "CRPS800N2",
    "GW-CRPS2700D2", "CRPS2700D2",
};

// Index 2 gives /xyz/openbmc/psu/2.
std::string psuPath(int index)
{
    char path[64];
    std::snprintf(path, sizeof(path), "%s/%d", "/xyz/openbmc/psu", index);
    return path;
}

// Reads the `s` property into `buffer` (zeroed, at most size-1 bytes).
int get_psu_inventory_string(char* buffer, std::size_t size, const char* path,
                             const char* property)
{
    sd_bus* bus = systemBus();
    if (bus == nullptr)
    {
        std::printf("Error opening system bus, error : %d\n", -1);
        return -1;
    }
    const auto text = tarnel::sd::getProperty<std::string>(
        bus, kService, path, kInventory, property);
    tarnel::sd::dropUnread(bus);
    // PropertyStep::read means the call went through but its reply could not be parsed; any other
    // failure is caught by the next test.
    if (text.failed == tarnel::sd::PropertyStep::read)
    {
        std::printf("Failed to parse response message from obj: %s, inter: "
                    "%s, property: %s, error : %d\n",
                    path, kInventory, property, text.error);
        return text.error;
    }
    if (!text)
    {
        std::printf("Failed to get property from obj: %s, inter: %s, "
                    "property: %s, error : %d\n",
                    path, kInventory, property, text.error);
        return text.error;
    }
    // Zeroing the buffer and copying at most size-1 bytes keeps the text terminated: a
    // 300-character id in the 256-byte buffer keeps 255 characters.
    std::memset(buffer, 0, size);
    std::strncpy(buffer, text.value.c_str(), size - 1);
    tarnel_print_text(stdout, "string buff : %s\n", buffer);
    return 0;
}

// The a{sv} entry `key` as a 32-bit signed integer; false when it is
// missing or of another type.
bool intEntry(sd_bus_message* reply, const char* key, int* out)
{
    // Each call rewinds to the start of the message, so it searches afresh even when an earlier
    // call found its key and left containers entered.
    if (sd_bus_message_rewind(reply, 1) < 0 ||
        sd_bus_message_enter_container(reply, 'v', "a{sv}") <= 0 ||
        sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0)
    {
        return false;
    }
    // Walks the dict entries until enter_container returns 0 at the end of the array, which means
    // the key is absent.
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0)
    {
        const char* name = nullptr;
        if (sd_bus_message_read(reply, "s", &name) < 0)
        {
            return false;
        }
        if (std::strcmp(name, key) == 0)
        {
            int32_t value = 0;
            if (sd_bus_message_read(reply, "v", "i", &value) <= 0)
            {
                return false;
            }
            *out = value;
            return true;
        }
        // For an entry that doesn't match, the value is skipped and the entry left before the next
        // one is entered.
        if (sd_bus_message_skip(reply, "v") < 0 ||
            sd_bus_message_exit_container(reply) < 0)
        {
            return false;
        }
    }
    return false;
}

} // namespace

int get_psu_property_u32(std::uint32_t* out, const char* path,
                         const char* property)
{
    sd_bus* bus = systemBus();
    if (bus == nullptr)
    {
        std::printf("Error opening system bus, error : %d.\n", -1);
        return -1;
    }
    const auto value = tarnel::sd::getProperty<std::uint32_t>(
        bus, kService, path, kInfo, property);
    tarnel::sd::dropUnread(bus);
    if (value.failed == tarnel::sd::PropertyStep::read)
    {
        std::printf("Failed to parse %s response message ret is %d\n", property,
                    value.error);
        return value.error;
    }
    if (!value)
    {
        std::printf("Failed to read %s, ret is %d\n", property, value.error);
        return value.error;
    }
    *out = value.value;
    return 0;
}

int get_psu_supply(int index)
{
    std::uint32_t supply = 0;
    // A failed read and a supply value other than 1 both give -1, so callers can't tell them
    // apart.
    if (get_psu_property_u32(&supply, psuPath(index).c_str(), "supply") < 0)
    {
        std::printf("get psu supply failed\n");
        return -1;
    }
    return supply == 1 ? 1 : -1;
}

int count_other_supplying(int index, int count)
{
    int supplying = 0;
    // Makes one bus query per other PSU; a PSU whose read fails counts as not supplying.
    for (int other = 0; other < count; ++other)
    {
        if (other != index && get_psu_supply(other) == 1)
        {
            ++supplying;
        }
    }
    return supplying;
}

int check_psu_vendor(int index, const PsuVendor** row)
{
    char id[256] = {};
    if (get_psu_inventory_string(id, sizeof(id), psuPath(index).c_str(), "id") <
        0)
    {
        std::printf("get psu id failed\n");
        return -1;
    }
    for (const PsuVendor& vendor : psu_vendor_table)
    {
        if (std::strcmp(id, vendor.name) == 0)
        {
            *row = &vendor;
            return 0;
        }
    }
    // No message is printed here when the id matches no row; the caller prints one.
    return -1;
}

int check_psu_model(int index)
{
    char model[128] = {};
    if (get_psu_inventory_string(model, sizeof(model), psuPath(index).c_str(),
                                 "model") < 0)
    {
        return -1;
    }
    tarnel_print_text(stdout, "psu %d model is %s\n", index, model);
    for (const char* name : psu_model_whitelist)
    {
        if (std::strcmp(model, name) == 0)
        {
            std::printf("psu model equel to whitelist\n");
            state().psuFlag = 1;
            return 0;
        }
    }
    // Any readable model that is not listed still returns 0, with psuFlag set to 2.
    state().psuFlag = 2;
    return 0;
}

int get_psu_address(int index)
{
    // Guards the fixed tables, which hold kMaxPsus entries.
    if (index < 0 || index >= kMaxPsus)
    {
        std::printf("psu index %d out of range 0-%d\n", index, kMaxPsus - 1);
        return -1;
    }
    const std::string path = psuPath(index);
    std::uint32_t exist = 0;
    if (get_psu_property_u32(&exist, path.c_str(), "exist") < 0)
    {
        std::printf("get psu exist failed\n");
        std::printf("psu is not present\n");
        return -1;
    }
    if (exist != 1)
    {
        std::printf("psu is not present\n");
        return -1;
    }
    sd_bus* bus = systemBus();
    if (bus == nullptr)
    {
        std::printf("get address failed\n");
        return -1;
    }
    // A variant of another type has no bus or addr either.
    const auto reply = tarnel::sd::getPropertyReply(bus, kService, path.c_str(),
                                                    kInfo, "address", "a{sv}");
    tarnel::sd::dropUnread(bus);
    if (reply.failed == tarnel::sd::PropertyStep::call)
    {
        std::printf("get address failed\n");
        return -1;
    }
    int busNumber = -1;
    int address = -1;
    if (!reply || !intEntry(reply.reply.get(), "bus", &busNumber) ||
        !intEntry(reply.reply.get(), "addr", &address))
    {
        std::printf("psu address has no bus or addr of type i\n");
        return -1;
    }
    // 0x03 to 0x77 is the usable 7-bit I2C address range. The tables change only after every check
    // has passed.
    if (busNumber < 0 || address < 0x03 || address > 0x77)
    {
        std::printf("psu address bus %d, addr 0x%x out of range\n", busNumber,
                    static_cast<unsigned>(address));
        return -1;
    }
    state().busTable[index] = busNumber;
    state().addressTable[index] = address;
    return 0;
}

void select_psu_slave(int index)
{
    // An out-of-range index leaves the previous slave in place.
    if (index >= 0 && index < kMaxPsus)
    {
        state().slave = static_cast<std::uint16_t>(state().addressTable[index]);
    }
}

} // namespace psuflash
