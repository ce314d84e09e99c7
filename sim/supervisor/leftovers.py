"""What a supervisor killed hard leaves running: its daemons end with it
(the parent-death signal), but what they started (fanmoded's extension
script, a `sleep` under a shell) runs on in the dead daemon's process
group. `sim/run --stop` ends those by the groups the state recorded.

A group's number is not reused while any process of it lives, but once
its last one has ended another process may lead a group of that number:
a process is taken for the simulation's only while it is in a recorded
group and carries the simulation's root in its environment (every
process the supervisor starts gets it, and what they start inherits it),
and it is signalled through a pidfd opened before that is checked."""

import os
import signal
import time

from .identity import Started, stat_fields


def carries(pid, entry):
    """True when the environment of process `pid` holds `entry`
    (b"NAME=value") as one of its variables."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return entry in f.read().split(b"\0")
    except OSError:
        return False


def is_member(pid, groups, entry):
    """True while `pid` runs (not a zombie) in one of the process groups
    `groups` with `entry` in its environment."""
    fields = stat_fields(pid)
    return (fields is not None and fields[0] not in "ZX"
            and int(fields[2]) in groups and carries(pid, entry))


def members(groups, entry):
    """The running processes of `groups` that carry `entry`, each held
    through a pidfd (Started) opened before it was checked."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or not is_member(name, groups, entry):
            continue
        try:
            fd = os.pidfd_open(int(name))
        except OSError:
            continue
        if is_member(name, groups, entry):
            found.append(Started(int(name), fd))
        else:
            os.close(fd)
    return found


def stop_members(groups, entry, grace=5.0):
    """Ends every running process of the process groups `groups` that
    carries `entry` in its environment, as a stop ends a group: SIGTERM,
    then SIGKILL `grace` seconds later to what remains (a process started
    in between gets the signal of its round too). The pids still running
    `grace` seconds after the SIGKILL (stuck in the kernel); empty once
    none of them runs."""
    groups = set(groups)
    left = []
    for signum in (signal.SIGTERM, signal.SIGKILL):
        signalled = set()
        deadline = time.monotonic() + grace
        while True:
            found = members(groups, entry)
            left = [m.pid for m in found]
            for m in found:
                with m:
                    if m.pid not in signalled:
                        try:
                            m.send(signum)
                        except ProcessLookupError:
                            pass
                        signalled.add(m.pid)
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if not left:
            return []
    return left
