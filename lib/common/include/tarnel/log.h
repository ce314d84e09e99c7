/* Syslog lines with the source location in front.
 *
 *     TARNEL_LOG("Unable to open file %s\n", path);
 *
 * writes "[pid][file:line] Unable to open file ...\n" at LOG_LOCAL0|LOG_ERR
 * (the prefix "[%u][%s:%u] " of the base library and the PSU manager).
 * tarnel_log_where() writes the shorter "[%s:%d] " prefix the database
 * service and the RAID manager use; their own macros are built on it.
 * Everything goes through tarnel_syslog(). Compiles as C and C++. */
#ifndef TARNEL_LOG_H
#define TARNEL_LOG_H

#include "tarnel/syslog_sink.h"

#include <syslog.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* "[pid][file:line] " followed by the formatted text. */
void tarnel_log_pid_where(int priority, const char* file, unsigned line,
                          const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* "[file:line] " followed by the formatted text. */
void tarnel_log_where(int priority, const char* file, int line,
                      const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#define TARNEL_LOG_PRIO (LOG_LOCAL0 | LOG_ERR)

/* The source file's base name and line, with the process id in front. */
#define TARNEL_LOG(...)                                                        \
    tarnel_log_pid_where(TARNEL_LOG_PRIO, __FILE_NAME__, __LINE__, __VA_ARGS__)

#endif
