// The controllers' debug log: a syslog line (LOG_LOCAL2|LOG_INFO) written
// only while the switch file "/tmp/fanOemEnable" exists. The file is looked
// for at every log point, so the log is switched on and off at run time by
// creating and removing it.
#pragma once

#include "tarnel/syslog_sink.h"

#include <syslog.h>

namespace pid_control::oemlog
{

// True while the switch file exists (any type of file). An error other
// than its absence (a directory that cannot be searched) counts as off.
bool enabled();

} // namespace pid_control::oemlog

#define OEMFAN_DEBUG_LOG(...)                                                  \
    do                                                                         \
    {                                                                          \
        if (::pid_control::oemlog::enabled())                                  \
        {                                                                      \
            tarnel_syslog(LOG_LOCAL2 | LOG_INFO, __VA_ARGS__);                 \
        }                                                                      \
    } while (0)
