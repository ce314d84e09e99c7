// The PSU table on the system bus: xyz.openbmc.PSU.Manager with the
// manager object /xyz/openbmc/psu and one object per PSU below it.
#pragma once

#include <string>
#include <systemd/sd-event.h>

#define PSU_DBUS_NAME "xyz.openbmc.PSU.Manager"
#define PSU_DBUS_ROOT "/xyz/openbmc/psu"

// Opens the system bus, queues every vtable, requests the name and
// attaches the bus to `event`. 0 or a negative error.
int psu_dbus_init(sd_event* event);

// Text as published: bytes that are not valid UTF-8 become '?'.
std::string psu_dbus_text(const char* text);
