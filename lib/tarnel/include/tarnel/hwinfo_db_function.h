/* Clean-up of the hardware-information database /var/lib/datacenter.db
 * (tables hwinfo_equipment_info and hwinfo_hw_cfg_info of the central
 * database service). The connection stays open from hwinfo_db_open until
 * hwinfo_db_close. Messages go to syslog. Compiles as C and C++. */
#ifndef TARNEL_HWINFO_DB_FUNCTION_H
#define TARNEL_HWINFO_DB_FUNCTION_H

#include "tarnel/export.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define HWINFO_DB_PATH "/var/lib/datacenter.db"

/* Opens the database read-write; 0 (also when already open), or the
 * SQLite error code. */
TARNEL_API int hwinfo_db_open(void);
/* Closes it; always 0. */
TARNEL_API int hwinfo_db_close(void);
/* Removes the rows the BIOS reported: deletes hwinfo_equipment_info
 * rows with biosOpt = 1, then marks hwinfo_hw_cfg_info rows of data
 * source "bios" absent. 0; -1 when a statement failed; -2 when the
 * database cannot be opened. */
TARNEL_API int hwinfo_clear_bios_in_db(void);

#ifdef __cplusplus
}
#endif

#endif
