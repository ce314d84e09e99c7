// The service's syslog lines: local0 error, prefixed with the source file
// (as the compiler names it) and line.
#pragma once

#include <tarnel/log.h>

#define DBHUB_LOG(...)                                                         \
    tarnel_log_where(LOG_LOCAL0 | LOG_ERR, __FILE__, __LINE__, __VA_ARGS__)
