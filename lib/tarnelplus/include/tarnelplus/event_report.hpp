// Event reports to the fault log (faultlogd) and the event log (the
// platform's logging service).
//
// Both calls take a NULL-ended list of pairs: a printf format with exactly
// one conversion, then that conversion's argument (an int for d, i, u, x,
// X, o, c; a const char* for s; long / long long with the l / ll
// modifiers). Each pair becomes one item "key=value"; the key is the part
// before the first "=":
//
//   selAndIdlReport("type_s=%s", "Slot / Connector", "name_s=%s", "Raid1",
//                   "sensortype=%d", 33, "offset=%d", 11,
//                   "errlvl_s=%s", "Warning", "assert=%d", 0, nullptr);
//
// Diagnostics go to standard error.
#pragma once

#include "tarnelplus/export.h"

// Reports a sensor event. Keys: logtype_s ("idl", "sel", "all"; asks the
// fault log manager when absent), type_s, name_s, sensortype, offset,
// eventdata2, eventdata3, errlvl_s, assert, param1_s..param6_s (appended in
// item order), confirmcount. Returns 1 when every named destination took
// the event, and for any other log type (the empty text too), which sends
// it nowhere; 0 when it was held back or a destination refused it on every
// try.
TARNELPLUS_API int selAndIdlReport(char const* format, ...);

// Reports an alarm to the event log only. Keys: errlvl, sensorname, value,
// loginfo, ipmiinfo, assert, confirmcount. Returns 1 when the logging
// service took it, 0 when it was held back or every try failed.
TARNELPLUS_API int alarmAndBackToCheck(char const* format, ...);
