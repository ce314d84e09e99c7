/* The reader of the node "pin": the PSU manager's total input power. */
#ifndef HISTRECD_WATCHING_POWER_H
#define HISTRECD_WATCHING_POWER_H

/* Reads `pin` (milliwatts) of xyz.openbmc.PSU.Manager into *value as
 * watts. 0, or the negative errno of the failed read; *value is written
 * only on success. */
int watching_power_read(const char* name, double* value);

#endif
