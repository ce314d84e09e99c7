/* The configured temperature sensors: their configuration, read before
 * main, and the reader of their nodes. */
#ifndef HISTRECD_WATCHING_TEMPERATURE_H
#define HISTRECD_WATCHING_TEMPERATURE_H

/* Reads the configuration "/etc/default/historydata/
 * sensor_manu_config.json" into the sensor table and adds one node per
 * sensor (all of them or none), then always the node "pin". A sensor
 * entry that is missing, not a text, too long for a node name, not a
 * valid object path element or a repeated name refuses the whole
 * configuration with a log line. Runs as a static constructor. */
void watching_temperature_load(void);

/* Reads "Value" of the sensor `name` from the service the sensor table
 * gives for it into *value. 0, or the negative errno of the failed read;
 * *value is written only on success. */
int watching_temperature_read(const char* name, double* value);

#endif
