// Model drivers: a fixed table of PSU families, each a set of operations
// on the PSU's PMBus registers, and the selection of a PSU's driver from
// its MFR_ID and MFR_MODEL through driver.json.
#pragma once

#include "psu_table.h"

#include <cstdint>

// get_redundancy results besides 0 and negative failures.
#define PSU_REDUNDANCY_UNSUPPORTED 1
#define PSU_REDUNDANCY_FAULT 2
// The position get_redundancy gives for a value it does not know.
#define PSU_POSITION_UNKNOWN 5

struct psu_driver_t
{
    const char* name;
    bool pec; // the driver's own handles use PEC (never the misc operation)
    int (*reserved)();
    int (*get_inventory)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                         psu_inventory_t* out);
    int (*get_ratings)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                       psu_ratings_t* out);
    int (*get_readings)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                        psu_readings_t* out);
    int (*get_misc)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                    psu_misc_t* out);
    int (*set_redundancy)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                          uint32_t position);
    int (*get_redundancy)(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                          uint32_t* position);
};

#define PSU_DRIVER_COUNT 8
extern const psu_driver_t psu_drivers[PSU_DRIVER_COUNT];
extern const psu_driver_t psu_default_driver;

// The table entry named exactly `name`, else psu_default_driver.
const psu_driver_t* psu_driver_find(const char* name);

// The driver name driver.json registers for (id, model): the exact pair,
// else the manufacturer's entry with an empty model, else "default". A
// missing or malformed file gives "default" and a log line.
const char* psu_driver_lookup(const char* id, const char* model);

// Selects the driver of one PSU into *driver. 0 (always an entry then);
// -1 when the device cannot be opened; the failed read's result when
// MFR_ID or MFR_MODEL cannot be read (*driver is then NULL).
int psu_driver_match(uint32_t bus, uint32_t addr, const psu_driver_t** driver);
