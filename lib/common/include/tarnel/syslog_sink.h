/* Syslog with a test sink.
 *
 * tarnel_syslog() is syslog() with what the arguments put in escaped
 * (tarnel/log_text.h); when the environment variable TARNEL_LOG_CAPTURE
 * names a file, every line is also appended there as "<priority> <text>\n",
 * so a test or the simulator can read what a component logged. Compiles as
 * C and C++. */
#ifndef TARNEL_SYSLOG_SINK_H
#define TARNEL_SYSLOG_SINK_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C"
{
#endif

void tarnel_syslog(int priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void tarnel_vsyslog(int priority, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
