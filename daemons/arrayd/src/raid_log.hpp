// The daemon's syslog lines: failure and recovery lines always, progress
// lines only with "print_on". Every line goes out at LOG_LOCAL0|LOG_ERR.
#pragma once

#include "tarnel/log.h"

#include <syslog.h>

namespace tarnel::arrayd
{

inline constexpr int logPriority = LOG_LOCAL0 | LOG_ERR;

// True when the daemon was started with "print_on".
bool printOn();

// A failure that is reported once until its recovery.
class ReportedOnce
{
public:
    // True the first time after a recovery (the caller then logs).
    bool fail()
    {
        if (reported_)
        {
            return false;
        }
        reported_ = true;
        return true;
    }
    // True when a failure was reported (the caller then logs the recovery).
    bool recover()
    {
        if (!reported_)
        {
            return false;
        }
        reported_ = false;
        return true;
    }

private:
    bool reported_ = false;
};

} // namespace tarnel::arrayd

// Always logged, with the source location in front.
#define RAID_LOG(...)                                                          \
    tarnel_log_where(::tarnel::arrayd::logPriority, __FILE_NAME__, __LINE__,   \
                     __VA_ARGS__)

// Logged only with "print_on".
#define RAID_PRINT(fmt, ...)                                                   \
    do                                                                         \
    {                                                                          \
        if (::tarnel::arrayd::printOn())                                       \
        {                                                                      \
            tarnel_syslog(::tarnel::arrayd::logPriority,                       \
                          fmt __VA_OPT__(, ) __VA_ARGS__);                     \
        }                                                                      \
    } while (0)

// A failure logged once until RAID_RECOVER of the same flag.
#define RAID_FAIL_ONCE(flag, fmt, ...)                                         \
    do                                                                         \
    {                                                                          \
        if ((flag).fail())                                                     \
        {                                                                      \
            RAID_LOG(fmt __VA_OPT__(, ) __VA_ARGS__);                          \
        }                                                                      \
    } while (0)

#define RAID_RECOVER(flag, fmt, ...)                                           \
    do                                                                         \
    {                                                                          \
        if ((flag).recover())                                                  \
        {                                                                      \
            RAID_LOG(fmt __VA_OPT__(, ) __VA_ARGS__);                          \
        }                                                                      \
    } while (0)
