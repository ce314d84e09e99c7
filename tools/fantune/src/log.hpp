// fantune's system-log lines: syslog LOG_LOCAL2|LOG_INFO under the
// process's default identity, the arguments' control characters escaped.
#pragma once

#include "tarnel/syslog_sink.h"

#include <syslog.h>

#define FANTUNE_LOG(...) tarnel_syslog(LOG_LOCAL2 | LOG_INFO, __VA_ARGS__)
