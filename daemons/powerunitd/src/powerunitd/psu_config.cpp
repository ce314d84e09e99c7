// The configuration and runtime files of the PSU table.
#include "psu_table.h"
#include "tarnel/configuration_file.h"
#include "tarnel/log.h"
#include "tarnel/root_path.h"

#include <cstdio>
#include <cstring>
#include <string>

// The single PSU table, filled here and printed by psu_table_print.
psu_table_t psu_table;

namespace
{

constexpr int kConfigValue = 256;
constexpr int kRuntimeValue = 64;

// Returns 0 when sscanf cannot read the text, so a malformed value and "0" look the same. With
// "%x", "0x1f" gives 31; with "%u", "abc" gives 0.
unsigned parseUnsigned(const char* text, const char* format)
{
    unsigned value = 0;
    if (std::sscanf(text, format, &value) != 1)
    {
        return 0;
    }
    return value;
}

} // namespace

int psu_config_load()
{
    const std::string path = tarnel::rootPath(PSU_CONFIG_FILE);
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    if (conf == nullptr)
    {
        TARNEL_LOG("Load config file %s failed.\n", path.c_str());
        return -1;
    }
    char value[kConfigValue] = {};
    int r = json_config_get_string(conf, "psu", "count", value, sizeof(value));
    if (r != 0)
    {
        TARNEL_LOG("Get PSU count failed.\n");
        json_config_release(conf);
        return r;
    }
    unsigned count = parseUnsigned(value, "%u");
    // A count above PSU_MAX is capped rather than refused, so the loop below never indexes past
    // the table.
    if (count > PSU_MAX)
    {
        TARNEL_LOG("PSU count %u above %u, only %u PSUs are "
                   "watched.\n",
                   count, PSU_MAX, PSU_MAX);
        count = PSU_MAX;
    }
    psu_table.count = count;
    // Sections are numbered from 1: psu1 fills psu[0]. The loop stops at the first lookup that
    // fails, and that code is returned.
    for (unsigned n = 1; n <= count && r == 0; ++n)
    {
        char section[16];
        // 16 bytes hold "psu", the ten digits of any unsigned number, and the terminator.
        std::snprintf(section, sizeof(section), "psu%u", n);
        psu_info_t& psu = psu_table.psu[n - 1];
        r = json_config_get_string(conf, section, "bus", value, sizeof(value));
        if (r == 0)
        {
            psu.bus = parseUnsigned(value, "%u");
            r = json_config_get_string(conf, section, "addr", value,
                                       sizeof(value));
        }
        if (r == 0)
        {
            // The address is read as hex.
            psu.addr = parseUnsigned(value, "%x");
        }
        else
        {
            TARNEL_LOG("Get PSU count failed.\n");
        }
    }
    json_config_release(conf);
    return r;
}

json_config_t* psu_runtime_open()
{
    // The handle keeps pointers to its paths: they live here.
    static std::string path;
    static std::string lock;
    path = tarnel::rootPath(PSU_RUNTIME_FILE);
    lock = tarnel::rootPath(PSU_RUNTIME_LOCK);
    json_config_t* conf = json_config_load(path.c_str(), lock.c_str(), 0);
    if (conf == nullptr)
    {
        TARNEL_LOG("Load config file %s failed.\n", path.c_str());
    }
    return conf;
}

// A runtime file that cannot be opened is not an error: redundancy and master_index both become 0.
int psu_runtime_load()
{
    json_config_t* conf = psu_runtime_open();
    if (conf == nullptr)
    {
        psu_table.redundancy = 0;
        psu_table.master_index = 0;
        return 0;
    }
    // The two items are read in order into the table fields beside them; a failure on the second
    // leaves the first already stored.
    const char* items[2] = {"redundancy", "master_index"};
    uint32_t* targets[2] = {&psu_table.redundancy, &psu_table.master_index};
    for (int i = 0; i < 2; ++i)
    {
        char value[kRuntimeValue] = {};
        const int r = json_config_get_string(conf, "mode", items[i], value,
                                             sizeof(value));
        // A positive result writes "0" back for that item and uses 0. A negative result ends the
        // load with that code.
        if (r > 0)
        {
            json_config_set_string(conf, "mode", items[i], "0");
            std::strcpy(value, "0");
        }
        else if (r < 0)
        {
            TARNEL_LOG("Get psu redundant mode failed.\n");
            json_config_release(conf);
            TARNEL_LOG("Create PSU runtime data failed.\n");
            return r;
        }
        *targets[i] = parseUnsigned(value, "%u");
    }
    json_config_release(conf);
    return 0;
}

// Clears the slot first, so the bytes past len are zero. The length is capped at PSU_TEXT_MAX
// before it is copied and stored.
void psu_text_set(psu_text_t* slot, const char* text, unsigned len)
{
    std::memset(slot, 0, sizeof(*slot));
    if (len > PSU_TEXT_MAX)
    {
        len = PSU_TEXT_MAX;
    }
    std::memcpy(slot->text, text, len);
    slot->len = static_cast<uint8_t>(len);
}

void psu_table_print(unsigned index)
{
    // The summary index is checked before the range check, so it works whatever its value.
    if (index == PSU_PRINT_SUMMARY)
    {
        TARNEL_LOG("PSU count %u, %s, master %u\n", psu_table.count,
                   psu_table.redundancy == 0 ? "sharing" : "active/standby",
                   psu_table.master_index);
        return;
    }
    // Other indices are 0-based into psu[]; any index of PSU_MAX or above prints nothing.
    if (index >= PSU_MAX)
    {
        return;
    }
    const psu_info_t& psu = psu_table.psu[index];
    TARNEL_LOG("PSU%u: bus %u, addr %#x, exist %u, supply %u, "
               "support %u\n",
               index, psu.bus, psu.addr, psu.exist, psu.supply,
               psu.driver != nullptr ? 1U : 0U);
    // Inventory is printed only for a PSU whose exist flag is set.
    if (psu.exist == 0)
    {
        return;
    }
    const psu_inventory_t& inv = psu.inventory;
    TARNEL_LOG("    MFR_ID       : %s\n", inv.id.text);
    TARNEL_LOG("    MFR_MODEL    : %s\n", inv.model.text);
    TARNEL_LOG("    MFR_REVISION : %s\n", inv.revision.text);
    TARNEL_LOG("    MFR_LOCATION : %s\n", inv.location.text);
    TARNEL_LOG("    MFR_DATE     : %s\n", inv.date.text);
    TARNEL_LOG("    MFR_SERIAL   : %s\n", inv.serial.text);
    TARNEL_LOG("    MFR_PN       : %s\n", inv.pn.text);
}
