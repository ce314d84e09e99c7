"""One supervised process, restarted as systemd restarts a unit with
Restart=always: after a delay (RestartSec, default 100 ms), unless the unit
was started StartLimitBurst times (default 5) within StartLimitIntervalSec
(default 10 s); then it stays failed."""

import collections
import ctypes
import os
import signal
import subprocess
import time

from .identity import group_exists, start_of, stop_group

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


# The state of a registration that only seeds files (no process).
SEEDED = "no process (files seeded)"
# How a supervisor line begins in a process's own log.
NOTE = "--- sim: "
# How long a stopped process group has after SIGTERM, then after SIGKILL.
STOP_GRACE = 5.0


def dies_with(parent):
    """For Popen's preexec_fn: the child gets SIGKILL when `parent` ends,
    also when the parent is killed and cannot stop it."""
    def arm():
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        # The parent ended before the call: nobody would send it.
        if os.getppid() != parent:
            os._exit(1)
    return arm


def describe_exit(returncode):
    """The way a process ended, from Popen.returncode."""
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"killed by {name}"
    return f"exited with status {returncode}"


class Service:
    """A process the supervisor started. `restart` is None for one that is
    not restarted (the bus, the stand-ins), else a registration's
    (delay, burst, interval)."""

    def __init__(self, name, argv, env, log_path, restart=None,
                 bus_names=()):
        self.name = name
        self.argv = argv
        self.env = env
        self.log_path = log_path
        self.restart = restart
        self.bus_names = list(bus_names)
        self.reading = None  # {"status": command, "env": extra variables}
        self.proc = None
        self.started = None  # the start of the process (identity.start_of)
        self.state = "not started"
        self.restarts = 0
        self.last_exit = None
        self.failure = None
        self.restart_at = None
        self.starts = collections.deque()
        # The process groups of ended starts that still hold processes (a
        # child the process started lives on), watched since the end of
        # their leader: a group number stays with its group until its last
        # process ends, so each still names that group.
        self.lingering = []

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def note(self, text):
        """Adds a supervisor line to the process's own log."""
        with open(self.log_path, "a") as f:
            f.write(f"{NOTE}{text}\n")

    def start(self):
        """Starts the process; False when the start limit refuses it."""
        now = time.monotonic()
        if self.restart:
            _, burst, interval = self.restart
            while self.starts and now - self.starts[0] >= interval:
                self.starts.popleft()
            if len(self.starts) >= burst:
                self.state = "failed"
                self.failure = (f"start limit hit ({burst} starts in "
                                f"{interval:g} s)")
                return False
        self.starts.append(now)
        out = open(self.log_path, "ab")
        try:
            # A supervisor that dies (even by SIGKILL) takes it along.
            self.proc = subprocess.Popen(
                self.argv, env=self.env, stdin=subprocess.DEVNULL,
                stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                preexec_fn=dies_with(os.getpid()))
        except OSError as e:
            self.proc = None
            self.started = None
            self.state = "failed"
            self.failure = f"cannot start {self.argv[0]}: {e.strerror}"
            return False
        finally:
            out.close()
        # Recorded for `sim/run --stop` after a hard end of the supervisor.
        self.started = start_of(self.proc.pid)
        self.state = "running"
        return True

    def check(self, log):
        """Notices a death and restarts when it is time; True when the
        state changed. `log` takes the supervisor's lines."""
        now = time.monotonic()
        self.lingering = [g for g in self.lingering if group_exists(g)]
        if self.state == "running" and self.proc.poll() is not None:
            if group_exists(self.proc.pid):
                self.lingering.append(self.proc.pid)
            self.last_exit = describe_exit(self.proc.returncode)
            line = f"{self.name} (pid {self.proc.pid}) {self.last_exit}"
            if self.restart:
                self.state = "restarting"
                self.restart_at = now + self.restart[0]
                line += f"; restarting in {self.restart[0] * 1000:g} ms"
            else:
                self.state = "exited"
            log(f"sim: {line}")
            self.note(line)
            return True
        if self.state == "restarting" and now >= self.restart_at:
            if self.start():
                self.restarts += 1
                line = f"{self.name} restarted (pid {self.proc.pid})"
            else:
                line = f"{self.name}: {self.failure}; not restarted"
            log(f"sim: {line}")
            self.note(line)
            return True
        return False

    def stop(self):
        """Ends the process and every process it started: it leads a
        process group of its own (a session, from its start), and the
        whole group goes, as systemd ends a unit's processes, so that what
        they write at their end is in the log before anyone reads it."""
        self.restart_at = None
        groups = list(self.lingering)
        if self.proc and self.proc.returncode is None:
            # Not reaped yet: its number is still its own group's.
            groups.insert(0, self.proc.pid)
        for group in groups:
            stop_group(group, self.proc.poll, STOP_GRACE)
        self.lingering = []
        if self.state in ("running", "restarting"):
            self.state = "stopped"

    def snapshot(self):
        snap = {"name": self.name, "pid": self.pid, "start": self.started,
                "state": self.state,
                "restarts": self.restarts, "lastExit": self.last_exit,
                "failure": self.failure, "busNames": self.bus_names,
                "lingering": list(self.lingering)}
        if self.reading:
            snap.update(self.reading)
        return snap
