// The redundancy check and the change of the redundancy setting.
#include "psu_driver.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/configuration_file.h"
#include "tarnel/log.h"
#include "tarnel/root_path.h"

#include <cstdio>
#include <cstring>
#include <string>

// Maps a redundancy status code to its text; any code from 7 up gives an empty string instead of
// reading past the table.
const char* psu_redundancy_status_text(uint32_t status)
{
    // Indexed by the psu_redundancy_status values, so the entries must follow the enum's order,
    // from PSU_STATUS_INITIAL at 0 to PSU_STATUS_FAULT at 6.
    static const char* const texts[] = {
        "Initial",
        "Normal",
        "PSU is not presence",
        "PSU has no supply",
        "PSU or BMC is not support",
        "PSUs are different",
        "PSU is fault",
    };
    return status < sizeof(texts) / sizeof(texts[0]) ? texts[status] : "";
}

namespace
{

// Equal only when both lengths match and the first len bytes agree; bytes after len are never
// compared.
bool sameText(const psu_text_t& a, const psu_text_t& b)
{
    return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0;
}

// In load-sharing mode a PSU whose driver lacks get_redundancy, or whose read fails, is skipped.
// The first fault report ends the scan with PSU_STATUS_FAULT, so PSUs after it are neither read
// nor steered on that pass.
uint32_t sharingVerdict(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const psu_info_t& psu = psu_table.psu[i];
        const psu_driver_t* driver = psu.driver;
        if (driver == nullptr || driver->get_redundancy == nullptr)
        {
            continue;
        }
        uint32_t position = 0;
        const int r =
            driver->get_redundancy(psu.bus, psu.addr, driver, &position);
        if (r < 0)
        {
            continue;
        }
        if (r == PSU_REDUNDANCY_FAULT)
        {
            return PSU_STATUS_FAULT;
        }
        // A PSU that reads back successfully at a nonzero position is set back to position 0.
        if (r == 0 && position != 0 && driver->set_redundancy != nullptr)
        {
            driver->set_redundancy(psu.bus, psu.addr, driver, 0);
        }
    }
    return PSU_STATUS_NORMAL;
}

// Unlike sharing, a missing get_redundancy or an unsupported report makes the whole verdict
// NOT_SUPPORTED. Other failed reads only skip that PSU.
uint32_t activeStandbyVerdict(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const psu_info_t& psu = psu_table.psu[i];
        const psu_driver_t* driver = psu.driver;
        if (driver == nullptr || driver->get_redundancy == nullptr)
        {
            return PSU_STATUS_NOT_SUPPORTED;
        }
        uint32_t position = 0;
        const int r =
            driver->get_redundancy(psu.bus, psu.addr, driver, &position);
        if (r == PSU_REDUNDANCY_UNSUPPORTED)
        {
            return PSU_STATUS_NOT_SUPPORTED;
        }
        if (r == PSU_REDUNDANCY_FAULT)
        {
            return PSU_STATUS_FAULT;
        }
        if (r < 0)
        {
            continue;
        }
        // Positions rotate by master_index. With count 3 and master_index 1, PSU 0 wants 2, PSU 1
        // wants 3 and PSU 2 wants 1, so each PSU gets a distinct position from 1 to count.
        const uint32_t wanted = ((i + psu_table.master_index) % count) + 1;
        if (position != wanted && driver->set_redundancy != nullptr)
        {
            driver->set_redundancy(psu.bus, psu.addr, driver, wanted);
        }
    }
    return PSU_STATUS_NORMAL;
}

// Checks run in a fixed order and the first failure decides: absence, then missing supply, then
// differing id or model, and only then the mode's own verdict. That last stage is the only one
// that talks to the PSUs.
uint32_t judge()
{
    // Clamped to PSU_MAX so a larger count cannot index past psu_table.psu.
    const uint32_t count =
        psu_table.count < PSU_MAX ? psu_table.count : PSU_MAX;
    if (count == 0)
    {
        return PSU_STATUS_NORMAL;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (psu_table.psu[i].exist == 0)
        {
            return PSU_STATUS_NOT_PRESENT;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        if (psu_table.psu[i].supply == 0)
        {
            return PSU_STATUS_NO_SUPPLY;
        }
    }
    // Comparing each PSU with its predecessor is enough: if every neighbour pair matches, all PSUs
    // share one id and model.
    for (uint32_t i = 1; i < count; ++i)
    {
        const psu_inventory_t& a = psu_table.psu[i - 1].inventory;
        const psu_inventory_t& b = psu_table.psu[i].inventory;
        if (!sameText(a.id, b.id) || !sameText(a.model, b.model))
        {
            return PSU_STATUS_DIFFERENT;
        }
    }
    return psu_table.redundancy == PSU_REDUNDANCY_SHARING
               ? sharingVerdict(count)
               : activeStandbyVerdict(count);
}

} // namespace

// The timer arguments are unused, and each tick overwrites the stored verdict.
int psu_timer_runtime_redundancy_check(sd_event_source*, uint64_t, void*)
{
    psu_table.redundancy_status = judge();
    return 0;
}

// NOLINTNEXTLINE(readability-identifier-naming): the C header's names
int psu_redundancy_set(uint32_t mode, uint32_t master_index)
{
    // Only modes 0 and 1 pass, and the master must index a configured PSU; with count 0 every call
    // fails here.
    if (mode >= 2 || master_index >= psu_table.count)
    {
        TARNEL_LOG("Redundancy mode %u error.\n", mode);
        return -1;
    }
    // Active/standby is refused while the last judged status is NOT_PRESENT or worse (2 through
    // 6). INITIAL and NORMAL let it through, and sharing is accepted whatever the status.
    if (mode == PSU_REDUNDANCY_ACTIVE_STANDBY &&
        psu_table.redundancy_status >= PSU_STATUS_NOT_PRESENT)
    {
        TARNEL_LOG("Set redundancy :PSU status is failed\n");
        return -1;
    }
    // Both items change under one hold of the lock; the table takes them
    // only once the file holds them.
    json_config_t* conf = psu_runtime_open();
    if (conf == nullptr)
    {
        TARNEL_LOG("Set master index failed.\n");
        return -1;
    }
    char master[16];
    char redundancy[16];
    std::snprintf(master, sizeof(master), "%u", master_index);
    std::snprintf(redundancy, sizeof(redundancy), "%u", mode);
    const char* failed = "Set master index failed.";
    // master_index is written before redundancy, and failed names whichever of the two steps went
    // wrong for the final message.
    int r = json_config_set_string(conf, "mode", "master_index", master);
    if (r != 0)
    {
        TARNEL_LOG("Set psu redundant mode to %s failed.\n", master);
    }
    else
    {
        failed = "Set redundancy failed.";
        r = json_config_set_string(conf, "mode", "redundancy", redundancy);
        if (r != 0)
        {
            TARNEL_LOG("Set psu redundant mode to %s failed.\n", redundancy);
        }
    }
    if (r != 0)
    {
        // Clearing dirty before release keeps a half-done change, such as a new master_index
        // without its mode, out of the file.
        conf->dirty = 0; // nothing of this change reaches the file
        json_config_release(conf);
        TARNEL_LOG("%s\n", failed);
        return r;
    }
    // A nonzero release means the save failed, and the table is then left unchanged as well.
    if (json_config_release(conf) != 0)
    {
        TARNEL_LOG("Save config file %s failed.\n", conf->path);
        conf->dirty = 0;
        json_config_release(conf);
        TARNEL_LOG("Set redundancy failed.\n");
        return -1;
    }
    // The status returns to INITIAL so the next redundancy check judges the new setting afresh.
    psu_table.master_index = master_index;
    psu_table.redundancy = mode;
    psu_table.redundancy_status = PSU_STATUS_INITIAL;
    return 0;
}
