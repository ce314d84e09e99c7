/* The recorder on the system bus: "xyz.openbmc.history.record", one
 * object "/xyz/openbmc/record/<node>" per node with the read-only
 * interface "xyz.openbmc.record.info". The objects carry no user data:
 * each getter finds its node by the object path, and computes its value
 * when it is read. */
#ifndef HISTRECD_HISTORY_DATA_DBUS_H
#define HISTRECD_HISTORY_DATA_DBUS_H

#include <systemd/sd-event.h>

/* Opens the system bus (kept in history_state.bus), queues every node's
 * object, requests the name and attaches the bus to `event`. 0, or a
 * negative error after a log line. */
int history_dbus_init(sd_event* event);

#endif
