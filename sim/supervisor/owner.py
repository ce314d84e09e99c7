"""The process a simulation belongs to (`sim/run --owner PID`): when it
ends, however it ends, the simulation stops. A test passes its own process,
so a test killed on a timeout takes its simulated BMC with it."""

import os
import select

from .registrations import SimError


class Owner:
    """Watches one process through a pidfd, which names that process and no
    later one with the same number."""

    def __init__(self, pid, fd):
        self.pid = pid
        self.fd = fd

    @classmethod
    def of(cls, pid):
        try:
            return cls(pid, os.pidfd_open(pid))
        except OSError as e:
            raise SimError(f"--owner {pid}: {e.strerror}") from e

    def gone(self):
        """True once the process has ended."""
        readable, _, _ = select.select([self.fd], [], [], 0)
        return bool(readable)
