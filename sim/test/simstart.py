"""How the tests of the simulated BMC start and stop it: `sim/run
--detach` under a work directory, `sim/run --stop` afterwards."""

import contextlib
import os
import shutil
import subprocess
import tempfile

top = os.environ.get("TARNEL_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))
build = os.environ.get("TARNEL_BUILD_DIR", os.path.join(top, "build"))
run = os.path.join(top, "sim", "run")


def detach(work, extra_dirs=(), env=None, build_dir=build):
    """Starts the simulation under `work`, owned by this process: it stops
    when this process ends, also when a timeout kills it, and then tells
    what its logs hold (as `stop()` does) on this process's standard
    error, which `sim/run --detach` gets (so it is not captured: its
    reader would wait for the simulation's end). `env`: the environment
    of `sim/run` (default: this process's); `build_dir`: the build it runs
    (default: this one). The finished `sim/run`, its output captured."""
    argv = [run, "--detach", work, "--no-build", "--build-dir", build_dir,
            "--owner", str(os.getpid())]
    for d in extra_dirs:
        argv += ["--add-daemons", d]
    return subprocess.run(argv, stdout=subprocess.PIPE, text=True,
                          timeout=240, env=env)


def stop(work):
    """Stops the simulation under `work`; the finished `sim/run --stop`,
    its output captured. What it tells on its standard error (the UBSan
    reports in the processes' logs, by name, and each death with its last
    lines) goes on to this test's, where scripts/test finds the reports."""
    return subprocess.run([run, "--stop", work, "--build-dir", build],
                          stdout=subprocess.PIPE, text=True, timeout=180)


def standin_build(folder):
    """A build dir made in `folder` that holds only this build's platform
    stand-in: a simulation started on it runs the bus, the stand-ins and
    the registrations a test adds, and no daemon of the tree (none is
    built there). Its path."""
    standin = os.path.join("sim", "platform", "platform-standin")
    fake = os.path.join(folder, "build")
    os.makedirs(os.path.join(fake, os.path.dirname(standin)))
    os.symlink(os.path.join(os.path.abspath(build), standin),
               os.path.join(fake, standin))
    return fake


def processes_of(work, besides=()):
    """The processes whose command line or environment names `work` (the
    folder of a simulation: every process it starts has its root in its
    environment), but those of `besides`."""
    needle = work.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in besides:
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{entry}/{part}", "rb") as f:
                    if needle in f.read():
                        found.append(int(entry))
                        break
            except OSError:
                pass
    return found


def describe(pids):
    """Each process of `pids` with its command line, one a line."""
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                lines.append(f"{pid}: " +
                             f.read().replace(b"\0", b" ").decode(
                                 errors="replace"))
        except OSError:
            lines.append(f"{pid}: gone")
    return "\n".join(lines)


@contextlib.contextmanager
def work_and_live_process(prefix):
    """A fresh work directory and a live process of the test (a `sleep`)
    whose pid the files planted there may name; both go when the block
    ends."""
    work = tempfile.mkdtemp(prefix=prefix)
    sleep = subprocess.Popen(["sleep", "600"])
    try:
        yield work, sleep
    finally:
        sleep.kill()
        sleep.wait()
        shutil.rmtree(work, ignore_errors=True)
