/* Plain I2C transfers on /dev/i2c-<bus>.
 *
 * Each call opens the bus device, binds the address with I2C_SLAVE_FORCE,
 * issues one I2C_RDWR request (a write and a read message with a repeated
 * start between them for the write-then-read forms, else one message) and
 * closes the device again. No state is kept between calls. Results: 0, or
 * -1 (a NULL buffer, a device that does not open, a failed bind or
 * transfer; errno then says why). Nothing is logged. */
#ifndef TARNEL_I2C_H
#define TARNEL_I2C_H

#include "tarnel/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Writes `wlen` bytes of `wbuf`, then reads `rlen` bytes into `rbuf`. */
TARNEL_API int i2c_write_read_buffer_ext(int bus, uint16_t addr,
                                         const uint8_t* wbuf, uint16_t wlen,
                                         uint8_t* rbuf, uint16_t rlen);
/* Writes the register byte `reg`, then reads `rlen` bytes. */
TARNEL_API int i2c_write_read_buffer(int bus, uint16_t addr, uint8_t reg,
                                     uint8_t* rbuf, uint16_t rlen);
/* Writes the register byte `reg`, then reads one byte. */
TARNEL_API int i2c_write_read(int bus, uint16_t addr, uint8_t reg,
                              uint8_t* value);
/* One write message of `len` bytes. */
TARNEL_API int i2c_write_buffer(int bus, uint16_t addr, const uint8_t* buf,
                                uint16_t len);
/* Writes the two bytes `reg`, `value`. */
TARNEL_API int i2c_write(int bus, uint16_t addr, uint8_t reg, uint8_t value);
/* One read message of `len` bytes. */
TARNEL_API int i2c_read_buffer(int bus, uint16_t addr, uint8_t* buf,
                               uint16_t len);
/* Reads one byte. */
TARNEL_API int i2c_read(int bus, uint16_t addr, uint8_t* value);

#ifdef __cplusplus
}
#endif

#endif
