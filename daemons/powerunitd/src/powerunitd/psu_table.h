// The PSU table: the one process-wide record of every configured PSU, its
// driver, inventory, ratings, readings and the redundancy setting.
#pragma once

#include <cstdint>
#include <systemd/sd-bus.h>

#define PSU_MAX 4
#define PSU_TEXT_MAX 96

// Fixed paths (rooted with tarnel::rootPath before use).
#define PSU_CONFIG_FILE "/etc/default/obmc/psu/config.json"
#define PSU_RUNTIME_FILE "/etc/default/obmc/psu/runtime.json"
#define PSU_RUNTIME_LOCK "/run/lock/psu/runtime.lock"
#define PSU_DRIVER_FILE "/etc/default/obmc/psu/driver.json"

// psu_table_print index of the summary line.
#define PSU_PRINT_SUMMARY 255

// A text slot: always NUL-terminated, at most PSU_TEXT_MAX characters.
typedef struct
{
    uint8_t len;
    char text[PSU_TEXT_MAX + 1];
} psu_text_t;

typedef struct
{
    psu_text_t id, model, revision, location, date, serial, pn;
} psu_inventory_t;

// Thousandths of the PMBus unit (mV, mA, mW, m°C).
typedef struct
{
    int32_t vin_min, vin_max, iin_max, pin_max, vout_min, vout_max, iout_max,
        pout_max, tambient_max, tambient_min;
} psu_ratings_t;

typedef struct
{
    int32_t vin, iin, vout, iout, pout, pin;
} psu_readings_t;

typedef struct
{
    psu_text_t mfr_version, supply_type;
} psu_misc_t;

struct psu_driver_t;

typedef struct
{
    uint32_t bus;
    uint32_t addr;
    uint32_t exist;
    uint32_t supply;
    const psu_driver_t* driver;
    psu_inventory_t inventory;
    psu_ratings_t ratings;
    psu_readings_t readings;
    psu_misc_t misc;
} psu_info_t;

enum psu_redundancy_mode
{
    PSU_REDUNDANCY_SHARING = 0,
    PSU_REDUNDANCY_ACTIVE_STANDBY = 1,
};

typedef struct
{
    uint32_t count;
    psu_info_t psu[PSU_MAX];
    uint32_t redundancy;
    uint32_t redundancy_status;
    uint32_t master_index;
    sd_bus* bus;
} psu_table_t;

extern psu_table_t psu_table;

// Fills count, bus and addr from the configuration file. 0; -1 when the
// file cannot be loaded; the first failed item read's result (1 missing,
// negative too long).
int psu_config_load();

struct json_config;
// The runtime file under its lock (held until json_config_release), or
// NULL after logging the failed load.
struct json_config* psu_runtime_open();

// Loads redundancy and master_index from the runtime file, storing "0" for
// a missing item. 0 (also when the file cannot be loaded: sharing, master
// 0); the negative result of a value that cannot be read.
int psu_runtime_load();

// Logs the summary (PSU_PRINT_SUMMARY) or one PSU.
void psu_table_print(unsigned index);

// Replaces the slot's text (at most PSU_TEXT_MAX characters).
void psu_text_set(psu_text_t* slot, const char* text, unsigned len);
