"""A process named by its pid and its start (the boot and the clock tick it
started at, from /proc/PID/stat). A pid alone names a later, unrelated
process once the first has ended: a file left by a simulation killed hard,
or by a crashed machine, names whatever process has that number now. With
its start, a recorded pid names the process the simulation started, or
none; only that one is signalled."""

import os
import select
import signal
import time

BOOT_ID = "/proc/sys/kernel/random/boot_id"


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, which may hold
    spaces and parentheses (they are counted after its last ')'): [0] is
    the state (field 3), [2] the process group (field 5), [19] the start
    tick (field 22). None when no process has that number."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except (OSError, ValueError):
        return None
    fields = stat.rsplit(")", 1)[-1].split()
    return fields if len(fields) >= 20 else None


def start_of(pid):
    """The start of the running process `pid`, "<boot id>@<start tick>";
    None when no process (or only a zombie) has that number."""
    try:
        with open(BOOT_ID) as f:
            boot = f.read().strip()
    except OSError:
        return None
    fields = stat_fields(pid)
    if fields is None or fields[0] == "Z":
        return None
    return f"{boot}@{fields[19]}"


def is_running(pid, start):
    """True while `pid` is still the process that had `start`."""
    return bool(pid) and bool(start) and start_of(pid) == start


class Started:
    """The running process a recorded (pid, start) names, held through a
    pidfd: the signals reach that process, never a later one with the same
    number."""

    def __init__(self, pid, fd):
        self.pid = pid
        self.fd = fd

    @classmethod
    def claim(cls, pid, start):
        """The process, or None when `pid` no longer is the one that had
        `start` (or no start was recorded)."""
        if not pid or not start:
            return None
        try:
            fd = os.pidfd_open(pid)
        except OSError:
            return None
        # Checked after the pidfd is open: a process that matches now is
        # the one the pidfd holds.
        if start_of(pid) != start:
            os.close(fd)
            return None
        return cls(pid, fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def gone(self):
        readable, _, _ = select.select([self.fd], [], [], 0)
        return bool(readable)

    def send(self, signum):
        signal.pidfd_send_signal(self.fd, signum)

    def stop(self, grace=5.0):
        stop_process(self.send, self.gone, grace)


def stop_process(send, gone, grace=5.0):
    """SIGTERM, then SIGKILL after `grace` seconds; `send(signum)` signals
    the process (ProcessLookupError once it has ended), `gone()` tells
    when it has."""
    try:
        send(signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while not gone():
        if time.monotonic() > deadline:
            try:
                send(signal.SIGKILL)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + grace
        time.sleep(0.02)


def group_exists(pgid):
    """True while process group `pgid` has a process, a zombie too."""
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def group_runs(pgid):
    """True while a process of process group `pgid` runs (a zombie, which
    only waits for its parent to read its end, does not count)."""
    if not group_exists(pgid):
        return False
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields and fields[0] not in "ZX" and fields[2] == str(pgid):
                return True
    return False


def stop_group(pgid, reap, grace=5.0):
    """Ends process group `pgid` as systemd ends a unit's processes:
    SIGTERM to every process of it, then SIGKILL after `grace` seconds to
    what remains. Returns once none of them runs (True), or `grace` after
    the SIGKILL (False: a process stuck in the kernel). `reap()` reaps the
    group's leader when it is the caller's child. The group is signalled
    only while a process of it runs: the number stays with the group until
    its last process ends, so it names no other group."""
    for signum in (signal.SIGTERM, signal.SIGKILL):
        reap()
        if not group_runs(pgid):
            return True
        try:
            os.killpg(pgid, signum)
        except ProcessLookupError:
            return True
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            reap()
            if not group_runs(pgid):
                return True
            time.sleep(0.05)
    return False
