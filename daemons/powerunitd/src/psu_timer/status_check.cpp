// The one-second status check: presence, identification and readings.
#include "pmbus.h"
#include "psu_driver.h"
#include "psu_table.h"
#include "psu_timer.h"
#include "tarnel/log.h"

#include <cstring>

uint32_t psu_last_exist[PSU_MAX];

namespace
{

// Driver, inventory and ratings of a PSU that came up. The driver is the
// one this selection gave (none when it failed), never a predecessor's;
// inventory and ratings are committed only when all of them were read.
bool identify(psu_info_t& psu)
{
    const psu_driver_t* driver = nullptr;
    const int selected = psu_driver_match(psu.bus, psu.addr, &driver);
    psu.driver = driver;
    if (selected != 0)
    {
        return false;
    }
    psu_inventory_t inventory{};
    psu_ratings_t ratings{};
    if (driver->get_inventory != nullptr &&
        driver->get_inventory(psu.bus, psu.addr, driver, &inventory) < 0)
    {
        return false;
    }
    if (driver->get_ratings != nullptr &&
        driver->get_ratings(psu.bus, psu.addr, driver, &ratings) < 0)
    {
        return false;
    }
    psu.inventory = inventory;
    psu.ratings = ratings;
    return true;
}

void clearValues(psu_info_t& psu)
{
    std::memset(&psu.inventory, 0, sizeof(psu.inventory));
    std::memset(&psu.ratings, 0, sizeof(psu.ratings));
    std::memset(&psu.readings, 0, sizeof(psu.readings));
    std::memset(&psu.misc, 0, sizeof(psu.misc));
}

} // namespace

int psu_timer_status_check(sd_event_source*, uint64_t, void*)
{
    for (uint32_t i = 0; i < psu_table.count && i < PSU_MAX; ++i)
    {
        psu_info_t& psu = psu_table.psu[i];
        if (psu_status_probe(psu.bus, psu.addr, &psu.exist, &psu.supply) != 0)
        {
            TARNEL_LOG("Get PSU[%d, %#x] status failed\n",
                       static_cast<int>(psu.bus), psu.addr);
            continue;
        }
        if (psu.exist != psu_last_exist[i])
        {
            if (psu.exist == 0)
            {
                clearValues(psu);
                psu_last_exist[i] = 0;
                continue;
            }
            if (!identify(psu))
            {
                continue; // tried again on the next tick
            }
            psu_table_print(i);
            psu_last_exist[i] = 1;
        }
        if (psu.exist == 0 || psu.driver == nullptr)
        {
            continue;
        }
        const psu_driver_t* driver = psu.driver;
        if (driver->get_readings != nullptr)
        {
            driver->get_readings(psu.bus, psu.addr, driver, &psu.readings);
        }
        if (driver->get_misc != nullptr)
        {
            driver->get_misc(psu.bus, psu.addr, driver, &psu.misc);
        }
    }
    return 0;
}
