/*
 * Formats a printf-style message and sends it as one syslog line behind a location prefix. Both
 * entry points build the prefix, then pass their argument list to logPrefixed. logPrefixed formats
 * it with formatLogText, which escapes text arguments, and hands prefix plus text to
 * writeSyslogLine.
 */
#include "tarnel/log.h"

#include "log_lines.hpp"
#include "tarnel/log_text.h"

#include <cstdarg>
#include <string>
#include <unistd.h>

namespace
{

// `prefix` followed by the formatted text, its arguments escaped.
void logPrefixed(int priority, const std::string& prefix, const char* format,
                 va_list args)
{
    tarnel::detail::writeSyslogLine(
        priority, prefix + tarnel::formatLogText(format, args));
}

} // namespace

extern "C" void tarnel_log_pid_where(int priority, const char* file,
                                     unsigned line, const char* format, ...)
{
    const std::string prefix = "[" +
                               std::to_string(static_cast<unsigned>(getpid())) +
                               "][" + file + ":" + std::to_string(line) + "] ";
    va_list args;
    va_start(args, format);
    logPrefixed(priority, prefix, format, args);
    va_end(args);
}

extern "C" void tarnel_log_where(int priority, const char* file, int line,
                                 const char* format, ...)
{
    const std::string prefix =
        "[" + std::string(file) + ":" + std::to_string(line) + "] ";
    va_list args;
    va_start(args, format);
    logPrefixed(priority, prefix, format, args);
    va_end(args);
}
