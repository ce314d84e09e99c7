"""Where the findings of a simulation whose owner ended are kept for the
one who counts them. A test that meson ends at its timeout is no longer
read: what its simulation tells on the test's standard error afterwards
is lost. scripts/test names a folder (TARNEL_SIM_FINDINGS, beside the
sanitizer logs); a simulation with an owner keeps a file there, locked
while it runs, holding its findings when its owner ended before it was
stopped (empty ones are removed). scripts/test waits for each lock after
the run and counts the reports in the files."""

import fcntl
import os
import tempfile

FOLDER_VARIABLE = "TARNEL_SIM_FINDINGS"


class KeptFindings:
    """The locked file of one simulation; without a folder, or when the
    file cannot be made there, nothing is kept."""

    def __init__(self, log):
        self.fd = None
        self.path = None
        folder = os.environ.get(FOLDER_VARIABLE)
        if not folder:
            return
        try:
            self.fd, self.path = tempfile.mkstemp(
                prefix=f"sim.{os.getpid()}.", suffix=".findings", dir=folder)
            fcntl.flock(self.fd, fcntl.LOCK_EX)
        except OSError as e:
            log(f"sim: findings not kept in {folder}: {e.strerror}")
            self.close()

    def close(self, lines=()):
        """Writes `lines` (the findings) and lets go of the file: its
        reader then finds them; a file without any is removed."""
        if self.fd is None:
            return
        text = "".join(line + "\n" for line in lines).encode()
        try:
            while text:
                text = text[os.write(self.fd, text):]
        except OSError:
            pass
        if not lines:
            try:
                os.unlink(self.path)
            except OSError:
                pass
        os.close(self.fd)
        self.fd = None
