#include "tarnel/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{

// `prefix` followed by the formatted text, passed on as one line.
void logPrefixed(int priority, const std::string& prefix, const char* format,
                 va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
    {
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    tarnel_syslog(priority, "%s%s", prefix.c_str(), text.c_str());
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
