// The service's syslog lines: local0 error, prefixed with the source file
// and line.
#pragma once

#include <syslog.h>
#include <tarnel/syslog_sink.h>

#define DBHUB_LOG(fmt, ...)                                                    \
    tarnel_syslog(LOG_LOCAL0 | LOG_ERR, "[%s:%d] " fmt, __FILE__, __LINE__,    \
                  ##__VA_ARGS__)
