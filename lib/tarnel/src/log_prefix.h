// The library's syslog prefix: "[pid][file:line] " at LOG_LOCAL0|LOG_ERR.
//
//     TARNEL_LOG("[%u][%s:%u] Unable to open file %s\n", TARNEL_WHERE, path);
#pragma once

#include "tarnel/syslog_sink.h"

#include <syslog.h>
#include <unistd.h>

namespace tarnel::detail
{

constexpr const char* fileBase(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
    {
        if (*p == '/')
        {
            base = p + 1;
        }
    }
    return base;
}

} // namespace tarnel::detail

#define TARNEL_LOG_PRIO (LOG_LOCAL0 | LOG_ERR)
#define TARNEL_WHERE                                                           \
    static_cast<unsigned>(getpid()), ::tarnel::detail::fileBase(__FILE__),     \
        static_cast<unsigned>(__LINE__)
#define TARNEL_LOG(...) tarnel_syslog(TARNEL_LOG_PRIO, __VA_ARGS__)
