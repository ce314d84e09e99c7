/* IPMI client: one synchronous request, its completion code and response
 * data, along four roads:
 *  - the BMC's own IPMI host daemon over D-Bus (xyz.openbmc_project.Ipmi.Host
 *    "execute"): the ipmi_cmd_call family;
 *  - LAN+ to a remote BMC, IPMB through the D-Bus IPMB bridge, and a serial
 *    line, through the IPMI interface layer (ipmitool's interface libraries
 *    on the target): ipmi_lan_send, ipmi_ipmb_send, ipmi_serial_send.
 *
 * `rsp_len` holds the capacity of `rsp` on entry and the response length on
 * success (0 for a response without data). Messages go to syslog
 * (LOG_LOCAL0 | LOG_ERR); passwords are never logged. Compiles as C and
 * C++. */
#ifndef TARNEL_IPMI_H
#define TARNEL_IPMI_H

#include "tarnel/export.h"

#include <stdint.h>
#include <systemd/sd-bus.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Serial requests to one device are serialised by a lock file below here. */
#define IPMI_SERIAL_LOCK_DIR "/run/lock/ipmi_serial"
/* Requests on the interface roads carry less than this many data bytes. */
#define IPMI_MAX_REQUEST_DATA 65536u

/* The interface libraries' verbosity and CSV switches (always 0). */
TARNEL_API extern int verbose;
TARNEL_API extern int csv_output;

/* 0, a negative sd-bus error, or -1 when `rsp` is too small. */
TARNEL_API int ipmi_cmd_call_ext(sd_bus* bus, uint64_t timeout_usec,
                                 uint8_t netfn, uint8_t cmd, const uint8_t* req,
                                 int req_len, uint8_t* cc, uint8_t* rsp,
                                 int* rsp_len);
/* ipmi_cmd_call_ext with a time-out of 3 s. */
TARNEL_API int ipmi_cmd_call_with_dbus(sd_bus* bus, uint8_t netfn, uint8_t cmd,
                                       const uint8_t* req, int req_len,
                                       uint8_t* cc, uint8_t* rsp, int* rsp_len);
/* ipmi_cmd_call_ext on the library's own system bus connection. */
TARNEL_API int ipmi_cmd_call_with_delay(uint64_t timeout_usec, uint8_t netfn,
                                        uint8_t cmd, const uint8_t* req,
                                        int req_len, uint8_t* cc, uint8_t* rsp,
                                        int* rsp_len);
/* ipmi_cmd_call_with_delay with a time-out of 3 s. */
TARNEL_API int ipmi_cmd_call(uint8_t netfn, uint8_t cmd, const uint8_t* req,
                             int req_len, uint8_t* cc, uint8_t* rsp,
                             int* rsp_len);

/* LAN+ (administrator, cipher suite 3): 0, the negative result of the
 * session open, or -1. */
TARNEL_API int ipmi_lan_send(const char* host, const char* user,
                             const char* password, uint8_t netfn, uint8_t cmd,
                             const uint8_t* data, unsigned data_len,
                             uint8_t* cc, uint8_t* rsp, int* rsp_len);
/* IPMB through the D-Bus bridge: 0 or -1. */
TARNEL_API int ipmi_ipmb_send(uint8_t target_channel, uint32_t target_addr,
                              uint8_t netfn, uint8_t cmd, const uint8_t* data,
                              unsigned data_len, uint8_t* cc, uint8_t* rsp,
                              int* rsp_len);
/* A serial interface named `intf_name` on `device` at `baud` (":s"
 * suffix when `flag` is not 0), under the device's lock file. A device
 * name with a ".." component is refused. 0 or -1. */
TARNEL_API int ipmi_serial_send(const char* intf_name, const char* device,
                                unsigned baud, int flag, uint8_t netfn,
                                uint8_t cmd, const uint8_t* data,
                                unsigned data_len, uint8_t* cc, uint8_t* rsp,
                                int* rsp_len);

#ifdef __cplusplus
}
#endif

#endif
