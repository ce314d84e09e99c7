// Ending a session's process with "/bin/kill -9 <pid>", started directly
// (no shell), after checking that the pid still names the session.
#pragma once

#include "session_table.hpp"

#include <string>

namespace shellsess
{

enum class KillCheck
{
    // The process exists and has the record's line, a terminal device
    // (a pts, or in sysfs's tty class), as its controlling terminal or
    // open: it may be killed.
    Kill,
    // pid <= 1 or this daemon's own pid: never killed.
    Refused,
    // No such process, a line that is no terminal device (/dev/null, a
    // directory...), or a process on another terminal (the pid was
    // reused): nothing to kill.
    Gone,
};

// `procRoot` and `devRoot` are "/proc" and "/dev" outside tests; the tty
// class is read from the rooted "/sys/dev/char".
KillCheck checkKill(const SessionRecord& record,
                    const std::string& procRoot = "/proc",
                    const std::string& devRoot = "/dev");

// Runs `killProgram` "-9" <pid>, reads its standard output until the end
// or the first empty line, and waits for it. False when it could not be
// started or waited for (its exit status is not looked at).
bool runKill(int pid, const std::string& killProgram = "/bin/kill");

} // namespace shellsess
