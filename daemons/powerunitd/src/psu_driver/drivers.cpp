// The operations of the model drivers and the driver table.
#include "pmbus.h"
#include "psu_driver.h"
#include "tarnel/log.h"
#include "tarnel/smbus.h"
#include "tarnel/smbus_fd.hpp"

#include <cstdio>
#include <cstring>

namespace
{

constexpr unsigned kSettleMs = 10;

// ---- Inventory

struct InventoryRegister
{
    uint8_t reg;
    const char* name;
    bool trimmed;
};

// Index order is the raw[] order that inventoryFromBlocks expects. Revision and date are never
// trimmed, and index 6 is read only by inventory_read_user_pn.
const InventoryRegister kInventory[] = {
    {REG_MFR_ID, "REG_MFR_ID", true},
    {REG_MFR_MODEL, "REG_MFR_MODEL", true},
    {REG_MFR_REVISION, "REG_MFR_REVISION", false},
    {REG_MFR_LOCATION, "REG_MFR_LOCATION", true},
    {REG_MFR_DATE, "REG_MFR_DATE", false},
    {REG_MFR_SERIAL, "REG_MFR_SERIAL", true},
    {REG_USER_DATA_00, "REG_MFR_PN", true},
};

// Fills the inventory from the raw blocks: plain text, revision as auto.
void inventoryFromBlocks(psu_block_t raw[7], psu_inventory_t* out, bool withPn)
{
    // raw[i] must hold the register at kInventory[i]. Revision is converted as PSU_TEXT_AUTO and
    // the rest as plain text; pn only when withPn is set.
    psu_block_to_text(PSU_TEXT_PLAIN, &raw[0], &out->id);
    psu_block_to_text(PSU_TEXT_PLAIN, &raw[1], &out->model);
    psu_block_to_text(PSU_TEXT_AUTO, &raw[2], &out->revision);
    psu_block_to_text(PSU_TEXT_PLAIN, &raw[3], &out->location);
    psu_block_to_text(PSU_TEXT_PLAIN, &raw[4], &out->date);
    psu_block_to_text(PSU_TEXT_PLAIN, &raw[5], &out->serial);
    if (withPn)
    {
        psu_block_to_text(PSU_TEXT_PLAIN, &raw[6], &out->pn);
    }
}

int inventory_read_serial_pn(uint32_t bus, uint32_t addr,
                             const psu_driver_t* drv, psu_inventory_t* out)
{
    // Cleared first, so any slot that is not filled stays an empty text.
    std::memset(out, 0, sizeof(*out));
    const tarnel::SmbusFd psu(psu_open(bus, addr, drv->pec));
    if (!psu.ok())
    {
        return -1;
    }
    // Every register is read even after a failure, and a register the PSU
    // does not keep (revision, location, date) just stays empty. The result
    // is that of MFR_SERIAL, unless MFR_ID or MFR_MODEL failed: those name
    // the PSU (driver, redundancy pairing), so a transient error on them
    // must not pass for an empty text.
    psu_block_t raw[7] = {};
    int identity = 0;
    int r = 0;
    // Only the first six registers are read; the part number is derived from the serial below.
    for (int i = 0; i < 6; ++i)
    {
        r = psu_read_block(psu.fd(), kInventory[i].reg, &raw[i],
                           PSU_BLOCK_SIZE);
        if (r == 0)
        {
            // The settle pause follows only successful reads.
            psu_pause_ms(kSettleMs);
        }
        else if (identity == 0 && (kInventory[i].reg == REG_MFR_ID ||
                                   kInventory[i].reg == REG_MFR_MODEL))
        {
            // Keeps the first failure on MFR_ID or MFR_MODEL, so it overrides the serial's result.
            identity = r;
        }
    }
    if (identity != 0)
    {
        r = identity;
    }
    for (int i = 0; i < 6; ++i)
    {
        if (kInventory[i].trimmed)
        {
            psu_block_trim(&raw[i]);
        }
    }
    if (r < 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] original inventory failed.\n",
                   static_cast<int>(bus), addr);
        return r;
    }
    inventoryFromBlocks(raw, out, false);
    // The part number is the serial from its third character, at most ten.
    const unsigned serialLen = out->serial.len < 12 ? out->serial.len : 12;
    if (serialLen > 2)
    {
        psu_text_set(&out->pn, out->serial.text + 2, serialLen - 2);
    }
    return r;
}

int inventory_read_user_pn(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                           psu_inventory_t* out)
{
    std::memset(out, 0, sizeof(*out));
    const tarnel::SmbusFd psu(psu_open(bus, addr, drv->pec));
    if (!psu.ok())
    {
        return -1;
    }
    psu_block_t raw[7] = {};
    int r = 0;
    // Stops at the first failed register, so later blocks stay zeroed and the failure is returned.
    for (int i = 0; i < 7 && r == 0; ++i)
    {
        r = psu_read_block(psu.fd(), kInventory[i].reg, &raw[i],
                           PSU_BLOCK_SIZE);
        if (r != 0)
        {
            TARNEL_LOG("Get PSU reg %s failed.\n", kInventory[i].name);
            break;
        }
        psu_pause_ms(kSettleMs);
    }
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] original inventory failed.\n",
                   static_cast<int>(bus), addr);
        return r;
    }
    for (int i = 0; i < 7; ++i)
    {
        if (kInventory[i].trimmed)
        {
            psu_block_trim(&raw[i]);
        }
    }
    inventoryFromBlocks(raw, out, true);
    return r;
}

int acbel_inventory_read(uint32_t bus, uint32_t addr,
                         const psu_driver_t* /*drv*/, psu_inventory_t* out)
{
    std::memset(out, 0, sizeof(*out));
    // Always opened without PEC; the driver argument is not used.
    const tarnel::SmbusFd psu(psu_open(bus, addr, false));
    if (!psu.ok())
    {
        return -1;
    }
    struct Straight
    {
        uint8_t reg;
        const char* name;
        psu_text_t* slot;
    };
    const Straight straight[] = {
        {REG_MFR_ID, "REG_MFR_ID", &out->id},
        {REG_MFR_MODEL, "REG_MFR_MODEL", &out->model},
        {REG_MFR_LOCATION, "REG_MFR_LOCATION", &out->location},
        {REG_MFR_DATE, "REG_MFR_DATE", &out->date},
        {REG_MFR_SERIAL, "REG_MFR_SERIAL", &out->serial},
    };
    // Five blocks are copied untrimmed and unconverted. The first failure returns at once, leaving
    // earlier slots filled.
    for (const auto& item : straight)
    {
        psu_block_t block;
        const int r =
            psu_read_block(psu.fd(), item.reg, &block, PSU_BLOCK_SIZE);
        if (r != 0)
        {
            TARNEL_LOG("Get PSU reg %s failed.\n", item.name);
            return r;
        }
        psu_text_set(item.slot, reinterpret_cast<const char*>(block.data),
                     block.len);
    }
    uint8_t revision = 0;
    int r = psu_read_byte(psu.fd(), REG_MFR_REVISION, &revision);
    if (r != 0)
    {
        TARNEL_LOG("Get PSU reg %s failed.\n", "REG_MFR_REVISION");
        return r;
    }
    char hex[3];
    // The single revision byte becomes two uppercase hex digits, so 0x1A gives "1A".
    std::snprintf(hex, sizeof(hex), "%02X", revision);
    psu_text_set(&out->revision, hex, 2);
    // The strcmp calls depend on psu_text_set NUL-terminating every slot. Only these two exact ids
    // are replaced with the longer names.
    if (std::strcmp(out->id.text, "ACBE") == 0)
    {
        psu_text_set(&out->id, "AcBel", 5);
    }
    else if (std::strcmp(out->id.text, "ARTE") == 0)
    {
        psu_text_set(&out->id, "Artesyn", 7);
    }
    psu_block_t pn;
    // A part-number failure is logged and returned, while every slot filled above is kept.
    r = psu_read_block(psu.fd(), REG_PART_NUMBER_F1, &pn, sizeof(pn.data));
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] partnum failed.\n", static_cast<int>(bus),
                   addr);
    }
    else
    {
        psu_text_set(&out->pn, reinterpret_cast<const char*>(pn.data), pn.len);
    }
    return r;
}

// ---- Ratings and readings

int readVoutMode(int fd, uint32_t bus, uint32_t addr, uint8_t* mode)
{
    // The VOUT_MODE byte is passed to every conversion of the same read.
    const int r = psu_read_byte(fd, REG_VOUT_MODE, mode);
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] REG_VOUT_MODE failed.\n",
                   static_cast<int>(bus), addr);
    }
    return r;
}

// Formats of the ten ratings, MFR_VIN_MIN to MFR_TAMBIENT_MIN.
using RatingFormats = int[10];
// Entry i is the format of register REG_MFR_VIN_MIN + i. The two tables differ only at vout_min
// and vout_max, indexes 4 and 5.
constexpr RatingFormats kRatingsLinear16 = {
    PSU_FMT_LINEAR11,          PSU_FMT_LINEAR11,
    PSU_FMT_LINEAR11_UNSIGNED, PSU_FMT_LINEAR11_UNSIGNED,
    PSU_FMT_LINEAR16_SIGNED,   PSU_FMT_LINEAR16_SIGNED,
    PSU_FMT_LINEAR11_UNSIGNED, PSU_FMT_LINEAR11_UNSIGNED,
    PSU_FMT_LINEAR11,          PSU_FMT_LINEAR11};
constexpr RatingFormats kRatingsLinear11 = {
    PSU_FMT_LINEAR11,          PSU_FMT_LINEAR11,
    PSU_FMT_LINEAR11_UNSIGNED, PSU_FMT_LINEAR11_UNSIGNED,
    PSU_FMT_LINEAR11,          PSU_FMT_LINEAR11,
    PSU_FMT_LINEAR11_UNSIGNED, PSU_FMT_LINEAR11_UNSIGNED,
    PSU_FMT_LINEAR11,          PSU_FMT_LINEAR11};

int readRatings(uint32_t bus, uint32_t addr, bool pec,
                const RatingFormats& formats, unsigned pauseMs,
                psu_ratings_t* out)
{
    const tarnel::SmbusFd psu(psu_open(bus, addr, pec));
    if (!psu.ok())
    {
        return -1;
    }
    uint8_t mode = 0;
    if (const int r = readVoutMode(psu.fd(), bus, addr, &mode); r != 0)
    {
        return r;
    }
    // In register order, matching the consecutive addresses read from REG_MFR_VIN_MIN.
    int32_t* ratings[10] = {
        &out->vin_min,      &out->vin_max,     &out->iin_max,  &out->pin_max,
        &out->vout_min,     &out->vout_max,    &out->iout_max, &out->pout_max,
        &out->tambient_max, &out->tambient_min};
    for (unsigned i = 0; i < 10; ++i)
    {
        uint16_t word = 0;
        // The read's result is not checked, so the function returns 0 once VOUT_MODE has been
        // read.
        psu_read_word_stable(psu.fd(),
                             static_cast<uint8_t>(REG_MFR_VIN_MIN + i), &word);
        *ratings[i] = psu_data_convert(formats[i], word, mode);
        // A pause of 0, as in acbel_ratings_read, skips the settle time.
        if (pauseMs != 0)
        {
            psu_pause_ms(pauseMs);
        }
    }
    return 0;
}

int ratings_read_linear16(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                          psu_ratings_t* out)
{
    return readRatings(bus, addr, drv->pec, kRatingsLinear16, kSettleMs, out);
}

int ratings_read_linear11(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                          psu_ratings_t* out)
{
    return readRatings(bus, addr, drv->pec, kRatingsLinear11, kSettleMs, out);
}

int acbel_ratings_read(uint32_t bus, uint32_t addr, const psu_driver_t*,
                       psu_ratings_t* out)
{
    // AcBel units are read without PEC and without pauses between registers.
    return readRatings(bus, addr, false, kRatingsLinear11, 0, out);
}

int readReadings(uint32_t bus, uint32_t addr, bool pec, bool stopAtFailure,
                 psu_readings_t* out)
{
    const tarnel::SmbusFd psu(psu_open(bus, addr, pec));
    if (!psu.ok())
    {
        return -1;
    }
    uint8_t mode = 0;
    int r = readVoutMode(psu.fd(), bus, addr, &mode);
    if (r != 0)
    {
        return r;
    }
    struct Reading
    {
        uint8_t reg;
        const char* name;
        int format;
        int32_t* target;
    };
    const Reading readings[] = {
        {REG_READ_VIN, "REG_READ_VIN", PSU_FMT_LINEAR11, &out->vin},
        {REG_READ_IIN, "REG_READ_IIN", PSU_FMT_LINEAR11, &out->iin},
        {REG_READ_VOUT, "REG_READ_VOUT", PSU_FMT_LINEAR16_SIGNED, &out->vout},
        {REG_READ_IOUT, "REG_READ_IOUT", PSU_FMT_LINEAR11, &out->iout},
        {REG_READ_POUT, "REG_READ_POUT", PSU_FMT_LINEAR11, &out->pout},
        {REG_READ_PIN, "REG_READ_PIN", PSU_FMT_LINEAR11, &out->pin},
    };
    // With stopAtFailure set, the first failed register is logged and its result returned.
    for (const auto& reading : readings)
    {
        uint16_t word = 0;
        r = psu_read_word(psu.fd(), reading.reg, &word);
        if (r != 0)
        {
            if (stopAtFailure)
            {
                TARNEL_LOG("Get PSU[%d, %#x] %s failed.\n",
                           static_cast<int>(bus), addr, reading.name);
                return r;
            }
            // A skipped reading keeps its previous value in out. The result returned is that of
            // the last register read (PIN), so a failure earlier in the list does not show in it.
            continue;
        }
        *reading.target = psu_data_convert(reading.format, word, mode);
        psu_pause_ms(kSettleMs);
    }
    return r;
}

int readings_read(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                  psu_readings_t* out)
{
    // Both wrappers pass the driver's PEC flag; they differ only in stopping at the first failed
    // reading.
    return readReadings(bus, addr, drv->pec, false, out);
}

int readings_read_pec(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      psu_readings_t* out)
{
    return readReadings(bus, addr, drv->pec, true, out);
}

int misc_read(uint32_t bus, uint32_t addr, const psu_driver_t*, psu_misc_t* out)
{
    std::memset(out, 0, sizeof(*out));
    const tarnel::SmbusFd psu(psu_open(bus, addr, false));
    if (!psu.ok())
    {
        return -1;
    }
    // FW_REVISION is first read as a byte used as the block length. The block is read only for
    // lengths 1 to 34; otherwise mfr_version stays empty.
    uint8_t length = 0;
    int r = psu_read_byte(psu.fd(), REG_FW_REVISION, &length);
    if (r != 0)
    {
        return r;
    }
    if (length >= 1 && length <= 34)
    {
        psu_block_t block;
        r = psu_read_block(psu.fd(), REG_FW_REVISION, &block, PSU_BLOCK_SIZE);
        if (r != 0)
        {
            TARNEL_LOG("Get PSU[%d, %#x] %s failed.\n", static_cast<int>(bus),
                       addr, "PSU_FW_REVISION");
            return r;
        }
        psu_block_to_text(PSU_TEXT_PLAIN, &block, &out->mfr_version);
    }
    uint8_t type = 0;
    r = psu_read_byte(psu.fd(), REG_STATUS_MFR_SPECIFIC, &type);
    if (r != 0)
    {
        return r;
    }
    // Only codes 0 to 2 get a text; any other value leaves supply_type empty and still returns 0.
    static const char* const kTypes[] = {"NO INPUT", "AC INPUT", "DC INPUT"};
    if (type < 3)
    {
        psu_text_set(&out->supply_type, kTypes[type],
                     static_cast<unsigned>(std::strlen(kTypes[type])));
    }
    return r;
}

// ---- Redundancy

struct RedundancyFamily
{
    // values[p] is the register byte written for position p, and only the first `positions`
    // entries are valid; kFC uses three.
    uint8_t reg;
    uint8_t values[5];
    unsigned positions; // positions the family supports
};

constexpr RedundancyFamily kD0{
    REG_REDUNDANCY_D0, {0x00, 0x01, 0x02, 0x03, 0x04}, 5};
constexpr RedundancyFamily kE0{
    REG_REDUNDANCY_E0, {0x00, 0x03, 0x04, 0x05, 0x06}, 5};
constexpr RedundancyFamily kFC{REG_REDUNDANCY_FC, {0x00, 0x55, 0x0E, 0, 0}, 3};

int setRedundancy(const RedundancyFamily& family, uint32_t bus, uint32_t addr,
                  bool pec, uint32_t position)
{
    // Checked before the bus is opened, so kFC with position 3 returns -1 at once.
    if (position >= family.positions)
    {
        TARNEL_LOG("PSU[%d, %#x] not support redundancy mode %u.\n",
                   static_cast<int>(bus), addr, position);
        return -1;
    }
    const tarnel::SmbusFd psu(psu_open(bus, addr, pec));
    if (!psu.ok())
    {
        return -1;
    }
    const uint8_t value = family.values[position];
    if (family.reg == REG_REDUNDANCY_E0)
    {
        TARNEL_LOG("PSU[%d, %#x] redundancy SET 0xE0 "
                   "mode_reg:0X%X\n",
                   static_cast<int>(bus), addr, value);
    }
    const int r = psu_write_byte(psu.fd(), family.reg, value);
    if (r != 0)
    {
        TARNEL_LOG("Set PSU[%d, %#x] redundancy to %d failed.\n",
                   static_cast<int>(bus), addr, static_cast<int>(position));
    }
    return r;
}

int getRedundancy(const RedundancyFamily& family, uint32_t bus, uint32_t addr,
                  bool pec, uint32_t* position)
{
    const tarnel::SmbusFd psu(psu_open(bus, addr, pec));
    if (!psu.ok())
    {
        return -1;
    }
    // E0 PSUs have STATUS_WORD checked first. Any bit of the mask set gives PSU_REDUNDANCY_FAULT,
    // and the redundancy register is not read.
    if (family.reg == REG_REDUNDANCY_E0)
    {
        uint16_t status = 0;
        const int r = psu_read_word(psu.fd(), REG_STATUS_WORD, &status);
        if (r != 0)
        {
            TARNEL_LOG("Get PSU[%d, %#x] fault status.\n",
                       static_cast<int>(bus), addr);
            return r;
        }
        if ((status & 0xF404) != 0)
        {
            TARNEL_LOG("Get PSU[%d, %#x] fault error:0x%x\n",
                       static_cast<int>(bus), addr, status);
            return PSU_REDUNDANCY_FAULT;
        }
    }
    uint8_t value = 0;
    const int r = psu_read_byte(psu.fd(), family.reg, &value);
    if (r != 0)
    {
        TARNEL_LOG("Get PSU[%d, %#x] redundancy failed.\n",
                   static_cast<int>(bus), addr);
        return r;
    }
    *position = PSU_POSITION_UNKNOWN;
    // Maps the byte back through values[]. For example, kE0 reading 0x05 gives position 3, while a
    // byte with no entry leaves PSU_POSITION_UNKNOWN and still returns 0.
    for (unsigned p = 0; p < family.positions; ++p)
    {
        if (family.values[p] == value)
        {
            *position = p;
            break;
        }
    }
    return 0;
}

// Thin wrappers that pick the register family and take PEC from the driver.
int redundancy_set_d0(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t position)
{
    return setRedundancy(kD0, bus, addr, drv->pec, position);
}
int redundancy_set_e0(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t position)
{
    return setRedundancy(kE0, bus, addr, drv->pec, position);
}
int redundancy_set_fc(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t position)
{
    return setRedundancy(kFC, bus, addr, drv->pec, position);
}
int redundancy_get_d0(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t* position)
{
    return getRedundancy(kD0, bus, addr, drv->pec, position);
}
int redundancy_get_e0(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t* position)
{
    return getRedundancy(kE0, bus, addr, drv->pec, position);
}
int redundancy_get_fc(uint32_t bus, uint32_t addr, const psu_driver_t* drv,
                      uint32_t* position)
{
    return getRedundancy(kFC, bus, addr, drv->pec, position);
}

} // namespace

// Entries are chosen by the names that driver.json maps to. Each _pec variant differs from its
// plain twin only in the PEC flag and in readings_read_pec. The acbel entry has no misc or
// redundancy operations.
const psu_driver_t psu_drivers[PSU_DRIVER_COUNT] = {
    {"greatwall_crps550n2", false, nullptr, inventory_read_serial_pn,
     ratings_read_linear16, readings_read, misc_read, redundancy_set_d0,
     redundancy_get_d0},
    {"greatwall_crps550n2_pec", true, nullptr, inventory_read_serial_pn,
     ratings_read_linear16, readings_read_pec, misc_read, redundancy_set_d0,
     redundancy_get_d0},
    {"greatwall_crps550n", false, nullptr, inventory_read_serial_pn,
     ratings_read_linear11, readings_read, misc_read, redundancy_set_fc,
     redundancy_get_fc},
    {"greatwall_crps550n_pec", true, nullptr, inventory_read_serial_pn,
     ratings_read_linear11, readings_read_pec, misc_read, redundancy_set_fc,
     redundancy_get_fc},
    {"greatwall_crps800n2w", false, nullptr, inventory_read_user_pn,
     ratings_read_linear16, readings_read, misc_read, redundancy_set_e0,
     redundancy_get_e0},
    {"greatwall_crps800n2w_pec", true, nullptr, inventory_read_user_pn,
     ratings_read_linear16, readings_read_pec, misc_read, redundancy_set_e0,
     redundancy_get_e0},
    {"liteon", false, nullptr, inventory_read_user_pn, ratings_read_linear16,
     readings_read, misc_read, redundancy_set_e0, redundancy_get_e0},
    {"acbel", false, nullptr, acbel_inventory_read, acbel_ratings_read,
     readings_read, nullptr, nullptr, nullptr},
};

// Used when no driver name matches: serial-derived part number, LINEAR16 output ratings, and no
// misc or redundancy operations.
const psu_driver_t psu_default_driver = {"default",
                                         false,
                                         nullptr,
                                         inventory_read_serial_pn,
                                         ratings_read_linear16,
                                         readings_read,
                                         nullptr,
                                         nullptr,
                                         nullptr};

// Linear strcmp search of psu_drivers; any name not in the table, "default" included, gives
// psu_default_driver.
const psu_driver_t* psu_driver_find(const char* name)
{
    for (const auto& driver : psu_drivers)
    {
        if (std::strcmp(driver.name, name) == 0)
        {
            return &driver;
        }
    }
    return &psu_default_driver;
}
