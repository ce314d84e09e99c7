// PMBus access shared by the drivers, the status check and the black box:
// handles, retried transfers, data formats and inventory text.
#pragma once

#include "psu_table.h"

#include <cstdint>

// PMBus commands.
enum psu_pmbus_reg : uint8_t
{
    REG_VOUT_MODE = 0x20,
    REG_STATUS_WORD = 0x79,
    REG_STATUS_VOUT = 0x7A,
    REG_STATUS_IOUT = 0x7B,
    REG_STATUS_INPUT = 0x7C,
    REG_STATUS_TEMPERATURE = 0x7D,
    REG_STATUS_CML = 0x7E,
    REG_STATUS_MFR_SPECIFIC = 0x80,
    REG_STATUS_FANS_1_2 = 0x81,
    REG_READ_VIN = 0x88,
    REG_READ_IIN = 0x89,
    REG_READ_VCAP = 0x8A,
    REG_READ_VOUT = 0x8B,
    REG_READ_IOUT = 0x8C,
    REG_READ_POUT = 0x96,
    REG_READ_PIN = 0x97,
    REG_MFR_ID = 0x99,
    REG_MFR_MODEL = 0x9A,
    REG_MFR_REVISION = 0x9B,
    REG_MFR_LOCATION = 0x9C,
    REG_MFR_DATE = 0x9D,
    REG_MFR_SERIAL = 0x9E,
    REG_MFR_VIN_MIN = 0xA0, // ... MFR_TAMBIENT_MIN 0xA9
    REG_USER_DATA_00 = 0xB0,
    REG_REDUNDANCY_D0 = 0xD0,
    REG_FW_REVISION = 0xD9,
    REG_BLACK_BOX_BLOCK = 0xDC,
    REG_BLACK_BOX_ENABLE = 0xDF,
    REG_REDUNDANCY_E0 = 0xE0,
    REG_PART_NUMBER_F1 = 0xF1,
    REG_REDUNDANCY_FC = 0xFC,
};

// Data formats of psu_data_convert.
#define PSU_FMT_LINEAR11 0
#define PSU_FMT_LINEAR16 5
#define PSU_FMT_LINEAR16_SIGNED 6
#define PSU_FMT_LINEAR11_UNSIGNED 10

// Text modes of psu_block_to_text.
#define PSU_TEXT_PLAIN 11
#define PSU_TEXT_HEX 12
#define PSU_TEXT_AUTO 13

#define PSU_TRIES 5
#define PSU_BLOCK_SIZE 32

// A length-prefixed block as a PSU sent it.
typedef struct
{
    uint8_t len;
    uint8_t data[33];
} psu_block_t;

// Opens the PSU's SMBus device (forced address, PEC as asked); logs
// "Open smbus ... failed." and returns -1 on failure.
int psu_open(uint32_t bus, uint32_t addr, bool pec);

// Transfers with up to PSU_TRIES tries: 0, or the last try's result.
int psu_read_byte(int fd, uint8_t reg, uint8_t* value);
int psu_read_word(int fd, uint8_t reg, uint16_t* value);
int psu_write_byte(int fd, uint8_t reg, uint8_t value);
// Reads a block into `block` with a buffer of `size` bytes (at most 33);
// the block stays empty on failure.
int psu_read_block(int fd, uint8_t reg, psu_block_t* block, uint8_t size);

// The raw word in milli-units; -1 for an invalid format. Computed in 64
// bits and saturated to the int32 range.
int32_t psu_data_convert(int format, uint16_t raw, uint8_t vout_mode);

// Reads until the word is stable (see pmbus.cpp); always 0.
int psu_read_word_stable(int fd, uint8_t reg, uint16_t* value);

// Presence (READ_VIN answers) and supply (input above 1 V). 0, or -1 when
// the device cannot be opened (outputs untouched).
int psu_status_probe(uint32_t bus, uint32_t addr, uint32_t* exist,
                     uint32_t* supply);

// Converts a block into a text slot (PLAIN, HEX or AUTO). PLAIN replaces
// non-printable bytes of `block` in place.
void psu_block_to_text(int mode, psu_block_t* block, psu_text_t* text);

// Removes trailing '#' and ' ' from a block.
void psu_block_trim(psu_block_t* block);

// Pauses between PSU transfers (the PSU protocol's settle times).
void psu_pause_ms(unsigned ms);
