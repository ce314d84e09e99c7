/* SMBus commands on a handle bound to one device.
 *
 * smbus_open() opens /dev/i2c-<bus>, binds `addr` (I2C_SLAVE, or
 * I2C_SLAVE_FORCE when `force` is non-zero) and fixes packet error
 * checking and ten-bit addressing for the handle's life from `flags`.
 * Every transfer is one I2C_SMBUS request. Words are in the kernel's form
 * (low byte first on the wire). Results: 0, or -1; a failed open, bind or
 * request leaves errno as the system call set it. Failed opens and block
 * reads too large for the caller's buffer are logged to syslog, nothing
 * else. */
#ifndef TARNEL_SMBUS_H
#define TARNEL_SMBUS_H

#include "tarnel/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* smbus_open flags. */
#define SMBUS_FLAG_TENBIT 0x02u
#define SMBUS_FLAG_PEC 0x08u

/* The largest SMBus block. */
#define SMBUS_BLOCK_MAX 32

/* The handle (a descriptor), or a negative value. */
TARNEL_API int smbus_open(int bus, int addr, int force, unsigned flags);
/* Closes the handle; 0. */
TARNEL_API int smbus_close(int fd);

TARNEL_API int smbus_write_byte_data(int fd, uint8_t command, uint8_t value);
/* -1 for a NULL `value`. */
TARNEL_API int smbus_read_byte_data(int fd, uint8_t command, uint8_t* value);
TARNEL_API int smbus_write_word_data(int fd, uint8_t command, uint16_t value);
/* -1 for a NULL `value`. */
TARNEL_API int smbus_read_word_data(int fd, uint8_t command, uint16_t* value);
/* Sends the count byte `len` and `len` bytes. -1 for NULL `data` or
 * more than SMBUS_BLOCK_MAX bytes (refused before any request). */
TARNEL_API int smbus_write_block_data(int fd, uint8_t command,
                                      const uint8_t* data, uint8_t len);
/* `*len` is the size of `data` on entry and the device's byte count on
 * success. -1 for NULL pointers, or when the device sends more bytes
 * than `*len` (nothing is copied then). */
TARNEL_API int smbus_read_block_data(int fd, uint8_t command, uint8_t* data,
                                     uint8_t* len);

#ifdef __cplusplus
}
#endif

#endif
