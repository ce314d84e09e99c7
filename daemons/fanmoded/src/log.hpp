// Log lines of the fan mode manager: syslog LOG_LOCAL2|LOG_INFO, no prefix.
#pragma once

#include "tarnel/syslog_sink.h"

#include <syslog.h>

namespace fanmoded
{

constexpr int logPriority = LOG_LOCAL2 | LOG_INFO;

// Written only while test logging is on.
#define FANMODED_TEST_LOG(on, ...)                                             \
    do                                                                         \
    {                                                                          \
        if (on)                                                                \
        {                                                                      \
            tarnel_syslog(::fanmoded::logPriority, __VA_ARGS__);               \
        }                                                                      \
    } while (0)

#define FANMODED_LOG(...) tarnel_syslog(::fanmoded::logPriority, __VA_ARGS__)

} // namespace fanmoded
