#!/usr/bin/env python3
"""The simulated BMC: a private system bus, the platform stand-ins, the
simulated hardware and every daemon registered in sim/daemons/*.json, all
under one temporary root, kept running as systemd keeps a unit with
Restart=always. Started through sim/run (see sim/README.md); the pieces are
in sim/supervisor/."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from supervisor.findings import findings, write_within
from supervisor.identity import Started, is_running, start_of
from supervisor.kept_findings import KeptFindings
from supervisor.leftovers import stop_members
from supervisor.owner import Owner
from supervisor.registrations import SimError
from supervisor.simulator import Simulator, log
from supervisor.status import report

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How long the start-up waits for every daemon's first reading (a few
# seconds on a quiet machine).
FIRST_READINGS_TIMEOUT = 90
# How long the findings may wait for their reader (a pipe nobody empties).
TELL_TIMEOUT = 30


def read_json(path):
    with open(path) as f:
        return json.load(f)


def take_requests(workdir):
    folder = os.path.join(workdir, "status-requests")
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    for name in names:
        os.unlink(os.path.join(folder, name))
    return names


# What a simulation writes under its directory: sim/run --detach, the
# supervisor and the processes it starts (the root, their logs, the bus).
WORK_ENTRIES = ("root", "logs", "bus", "hwsim.json", "hwsim.json.ctl",
                "standin-calls.jsonl", "standin.ready", "status.txt",
                "status-requests", "state.json", "state.json.tmp", "sim.env",
                "sim.env.tmp", "sim.ready", "sim.ready.tmp", "sim.failed",
                "sim.pid", "sim.log", "sim.workdir")
# The mark `--detach` leaves in its folder: the names above are the
# simulation's there, and a later start may remove them.
WORK_MARK = "sim.workdir"


def clear_work(workdir):
    """Removes what a simulation wrote under `workdir`, by name: anything
    else there stays. The entries that could not be removed, with why."""
    failed = []

    def note(function, path, excinfo):
        failed.append(f"{path}: {excinfo[1].strerror or excinfo[1]}")

    for name in WORK_ENTRIES:
        path = os.path.join(workdir, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, onerror=note)
        else:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                failed.append(f"{path}: {e.strerror}")
    return failed


def remove_work(workdir):
    """Removes what the simulation wrote under `workdir`, then the folder
    itself when nothing else is left in it."""
    clear_work(workdir)
    try:
        os.rmdir(workdir)
    except OSError:
        pass


def first_readings_line(missing, seconds):
    """The closing line of the start-up status: every daemon's first
    reading in, or which ones did not publish theirs in time and why."""
    if not missing:
        return (f"first readings: every daemon's is in ({seconds:.1f} s "
                "after the start)")
    return (f"first readings: none within {FIRST_READINGS_TIMEOUT} s from "
            + "; ".join(f"{name} ({why})" for name, why in missing.items()))


def supervise(args, workdir, foreground, keep, owner=None, told=None):
    """Runs the simulation under `workdir` until a stop signal, or until
    `owner` (an Owner, or None) ends. A foreground one then tells what the
    logs hold on its standard error; a detached one whose owner ended
    tells it on `told` (the standard error of `sim/run --detach`, a file
    descriptor), as nobody will `--stop` it, and then its files go. One
    whose owner ended also keeps what it tells where scripts/test counts
    it (KeptFindings): a test ended at its timeout is read no more."""
    stopping = []
    requests = []

    def stop_reason():
        if stopping:
            return f"{signal.Signals(stopping[0]).name} received"
        if owner and owner.gone():
            return f"its owner (pid {owner.pid}) ended"
        return None

    def on_stop(signum, frame):
        stopping.append(signum)

    def on_status_request(signum, frame):
        requests.append(signum)

    signal.signal(signal.SIGTERM, on_stop)
    signal.signal(signal.SIGINT, on_stop)
    signal.signal(signal.SIGHUP, on_stop)
    signal.signal(signal.SIGUSR1, on_status_request)
    kept = KeptFindings(log) if owner else None
    sim = Simulator(TOP, args.build_dir, workdir, args.add_daemons or [])
    sim.stop_reason = stop_reason
    status = 0
    begun = time.monotonic()
    try:
        sim.start()
        sim.write_env()
        # The commands a user types next see what the daemons read first
        # (the PSUs identified, the RAID tables written), not their
        # defaults.
        missing = sim.wait_first_readings(FIRST_READINGS_TIMEOUT)
        text = sim.status() + "\n\n" + first_readings_line(
            missing, time.monotonic() - begun)
        with open(os.path.join(workdir, "status.txt"), "w") as f:
            f.write(text + "\n")
        log(text)
        if foreground:
            log("\nrunning; Ctrl-C stops it")
        # Its second line, when there is one, names the daemons without
        # a first reading: `--detach` then ends with a failure status.
        ready = os.path.join(workdir, "sim.ready")
        with open(ready + ".tmp", "w") as f:
            f.write(str(os.getpid()) + "\n" +
                    "".join(f"{name}\n" for name in missing))
        os.replace(ready + ".tmp", ready)
        while (reason := stop_reason()) is None:
            # `sim/run --status` leaves a request and waits for the state
            # that answers it: saved after a look at every process, so a
            # death before the request is in the report.
            asked = take_requests(workdir) if requests else []
            requests.clear()
            sim.watch()
            if asked:
                sim.answered = asked
                sim.save_state()
            time.sleep(0.05)
        if not stopping:
            log(f"sim: {reason}; stopping")
    except SimError as e:
        log(f"sim: {e}")
        with open(os.path.join(workdir, "sim.failed"), "w") as f:
            f.write(str(e) + "\n")
        status = 1
    finally:
        # Every process group ended: what they write at their end is in.
        sim.stop()
        owner_ended = not stopping and owner and owner.gone()
        # Before anything is removed: the logs go with the folder.
        lines = findings(os.path.join(workdir, "logs")) \
            if foreground or owner_ended else []
        if kept:
            # First: its reader waits for it, where `told` may have none.
            kept.close(lines if owner_ended else ())
        if foreground:
            tell(lines)
        elif owner_ended and told is not None:
            tell(lines, told)
        for f in ("sim.ready", "sim.env", "state.json"):
            try:
                os.unlink(os.path.join(workdir, f))
            except OSError:
                pass
        if foreground and not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        elif owner_ended:
            # Nobody is left to read it: the files go with the simulation.
            remove_work(workdir)
        if foreground:
            log("sim: stopped")
    return status


def cmd_foreground(args, owner):
    workdir = tempfile.mkdtemp(prefix="tarnel-sim.")
    return supervise(args, workdir, True, args.keep, owner)


def cmd_detach(args, owner):
    workdir = os.path.abspath(args.detach)
    os.makedirs(workdir, exist_ok=True)
    if os.path.exists(os.path.join(workdir, "state.json")) or \
            supervisor_runs(workdir):
        raise SimError(f"{workdir} already holds a running simulation "
                       "(--stop it first)")
    # A folder used before: each start begins from the seeded root, as the
    # first did, not from the fault records and fan mode of the last run.
    # Only a simulation's own files go: without its mark they are someone
    # else's.
    if not os.path.isfile(os.path.join(workdir, WORK_MARK)):
        foreign = [n for n in WORK_ENTRIES
                   if os.path.lexists(os.path.join(workdir, n))]
        if foreign:
            raise SimError(f"{workdir} holds {', '.join(foreign)} of no "
                           "simulation; choose another folder")
    left = clear_work(workdir)
    if left:
        raise SimError(f"cannot start afresh in {workdir}, the last "
                       "simulation's files stay: " + "; ".join(left[:3]))
    with open(os.path.join(workdir, WORK_MARK), "w") as f:
        f.write("the work folder of a simulated BMC (sim/run --detach)\n")
    argv = [sys.executable, "-B", os.path.abspath(__file__), "--supervise",
            workdir, "--build-dir", args.build_dir]
    for d in args.add_daemons or []:
        argv += ["--add-daemons", os.path.abspath(d)]
    # The supervisor watches the owner through the same pidfd, and tells
    # what the logs hold on this standard error when the owner ends (a
    # test's output, where scripts/test counts the reports).
    passed = []
    if owner:
        passed.append(owner.fd)
        argv += ["--owner", str(owner.pid), "--owner-fd", str(owner.fd)]
        try:
            passed.append(os.dup(2))
            argv += ["--told-fd", str(passed[-1])]
        except OSError:
            pass  # no standard error: nobody to tell
    with open(os.path.join(workdir, "sim.log"), "ab") as out:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT,
                             start_new_session=True, pass_fds=passed)
    for fd in passed[1:]:
        os.close(fd)
    # Its start with it: `--stop` signals the pid only while it is still
    # this process (not reaped yet, so it is).
    with open(os.path.join(workdir, "sim.pid"), "w") as f:
        f.write(f"{p.pid} {start_of(p.pid) or '-'}\n")
    while True:
        if os.path.exists(os.path.join(workdir, "sim.ready")):
            with open(os.path.join(workdir, "status.txt")) as f:
                log(f.read().rstrip())
            with open(os.path.join(workdir, "sim.ready")) as f:
                not_ready = f.read().split()[1:]
            if not_ready:
                # It runs on for a look at what is missing; the failure
                # status keeps `--detach DIR && ...` from going on.
                log(f"\nsim: running in the background, but without the "
                    f"first reading of {', '.join(not_ready)}; see "
                    f"{workdir}/logs; stop with: sim/run --stop {workdir}")
                return 1
            log(f"\nsim: running in the background; "
                f"source {workdir}/sim.env; stop with: "
                f"sim/run --stop {workdir}")
            return 0
        if p.poll() is not None:
            try:
                with open(os.path.join(workdir, "sim.failed")) as f:
                    reason = f.read().strip()
            except OSError:
                reason = f"supervisor exited ({p.returncode}); see sim.log"
            raise SimError(reason)
        time.sleep(0.05)


def read_pidfile(path):
    """sim.pid: the supervisor's pid and its start; the start is None in a
    file without one."""
    with open(path) as f:
        fields = f.read().split()
    return int(fields[0]), (fields[1] if len(fields) > 1 else None)


def supervisor_runs(workdir):
    """True while the supervisor of sim.pid is still running (a start not
    yet far enough to have saved its state)."""
    try:
        pid, start = read_pidfile(os.path.join(workdir, "sim.pid"))
    except (OSError, ValueError, IndexError):
        return False
    return is_running(pid, start)


def tell(lines, fd=2):
    """Writes what the processes' logs tell (`lines`, from findings():
    their UBSan reports by name, each death with its last lines) to the
    standard error, or to the file descriptor `fd`, which a test passes on
    to its own: there scripts/test finds the reports."""
    if lines:
        sys.stderr.flush()
        write_within(fd, ("\n".join(lines) + "\n").encode(), TELL_TIMEOUT)


def cmd_stop(args):
    workdir = os.path.abspath(args.stop)
    try:
        pid, start = read_pidfile(os.path.join(workdir, "sim.pid"))
    except (OSError, ValueError, IndexError):
        raise SimError(f"no simulation in {workdir}")
    services, root = [], os.path.join(workdir, "root")
    try:
        state = read_json(os.path.join(workdir, "state.json"))
        services = [s for s in state["services"] if s.get("pid")]
        root = state["root"]
    except (OSError, ValueError, KeyError, TypeError):
        pass
    # Only the processes the simulation started: after a hard end a stale
    # file names pids that other processes may hold by now.
    supervisor = Started.claim(pid, start)
    if supervisor:
        with supervisor:
            supervisor.stop(grace=30)
    elif start_of(pid):
        log(f"sim: pid {pid} of sim.pid is no longer the simulation's "
            "supervisor; left alone")
    # A supervisor killed hard leaves its children: stop them too.
    for s in reversed(services):
        process = Started.claim(s["pid"], s.get("start"))
        if process:
            with process:
                process.stop()
    # And what they started, in their process groups: once none of it
    # runs, what it wrote at its end is in the logs.
    groups = {s["pid"] for s in services}
    groups.update(g for s in services for g in s.get("lingering") or [])
    left = stop_members(groups, b"TARNEL_ROOT=" + os.fsencode(root))
    if left:
        # The files stay for another --stop.
        log(f"sim: not stopped: {len(left)} processes of the simulation "
            f"still run after SIGKILL (pids "
            f"{', '.join(map(str, sorted(left)))})")
        return 1
    for f in ("sim.pid", "state.json", "sim.env", "sim.ready"):
        try:
            os.unlink(os.path.join(workdir, f))
        except OSError:
            pass
    tell(findings(os.path.join(workdir, "logs")))
    log(f"sim: stopped ({workdir})")
    return 0


def ask_supervisor(workdir, snap, token):
    """Asks the supervisor for a fresh state; the state that answers
    `token`, or the last saved one when it does not answer (or is no
    longer the simulation's)."""
    supervisor = Started.claim(snap["supervisor"], snap.get("supervisorStart"))
    if not supervisor:
        return snap
    state = os.path.join(workdir, "state.json")
    with supervisor:
        folder = os.path.join(workdir, "status-requests")
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, token), "w").close()
        supervisor.send(signal.SIGUSR1)
        deadline = time.monotonic() + 30
        while (token not in snap["answered"] and not supervisor.gone()
               and time.monotonic() < deadline):
            time.sleep(0.05)
            snap = read_json(state)
    return snap


def cmd_status(args):
    workdir = os.path.abspath(args.status)
    state = os.path.join(workdir, "state.json")
    if not os.path.exists(os.path.join(workdir, "sim.ready")):
        raise SimError(f"no running simulation in {workdir}")
    token = f"{os.getpid()}.{time.monotonic_ns()}"
    snap = ask_supervisor(workdir, read_json(state), token)
    if token not in snap["answered"]:
        # No answer: the states are the last saved; what has died since
        # shows as exited, with no status (only the supervisor has it).
        snap["stale"] = True
        for s in snap["services"]:
            if s["state"] == "running" and \
                    not is_running(s["pid"], s.get("start")):
                s["state"] = "exited"
                s["lastExit"] = "exited (status unknown)"
    log(report(snap))
    return 0


def main():
    parser = argparse.ArgumentParser(
        prog="sim/run", description="Runs the simulated BMC.")
    parser.add_argument("--build-dir", default=os.path.join(TOP, "build"))
    parser.add_argument("--detach", metavar="DIR",
                        help="run in the background under DIR")
    parser.add_argument("--stop", metavar="DIR",
                        help="stop the simulation running under DIR")
    parser.add_argument("--status", metavar="DIR",
                        help="print the status of the simulation under DIR")
    parser.add_argument("--keep", action="store_true",
                        help="keep the temporary root after Ctrl-C")
    parser.add_argument("--add-daemons", metavar="DIR", action="append",
                        help="also start the registrations in DIR")
    parser.add_argument("--owner", metavar="PID", type=int,
                        help="stop the simulation when process PID ends "
                        "(a test passes its own)")
    parser.add_argument("--supervise", metavar="DIR", help=argparse.SUPPRESS)
    parser.add_argument("--owner-fd", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--told-fd", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    try:
        if args.stop:
            return cmd_stop(args)
        if args.status:
            return cmd_status(args)
        owner = None
        if args.owner_fd is not None:
            owner = Owner(args.owner, args.owner_fd)
        elif args.owner is not None:
            owner = Owner.of(args.owner)
        if args.supervise:
            return supervise(args, os.path.abspath(args.supervise), False,
                             True, owner, args.told_fd)
        if args.detach:
            return cmd_detach(args, owner)
        return cmd_foreground(args, owner)
    except SimError as e:
        log(f"sim: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
