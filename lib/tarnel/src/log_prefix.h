/* The base library's syslog line prefix: "[pid][file:line] ", at
 * LOG_LOCAL0 | LOG_ERR unless a priority is given. */
#ifndef TARNEL_SRC_LOG_PREFIX_H
#define TARNEL_SRC_LOG_PREFIX_H

#include "tarnel/syslog_sink.h"

#include <syslog.h>
#include <unistd.h>

#define TARNEL_LOG(prio, fmt, ...)                                             \
    tarnel_syslog((prio), "[%u][%s:%u] " fmt, (unsigned)getpid(),              \
                  __FILE_NAME__,                                               \
                  (unsigned)__LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define TARNEL_LOG_ERR(fmt, ...)                                               \
    TARNEL_LOG(LOG_LOCAL0 | LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)

#endif
