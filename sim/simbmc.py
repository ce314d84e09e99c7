#!/usr/bin/env python3
"""The simulated BMC: a private system bus, the platform stand-ins, the
simulated hardware and every daemon registered in sim/daemons/*.json, all
under one temporary root. Started through sim/run (see sim/README.md)."""

import argparse
import glob
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT_DIRS = ["/var/lib", "/var/log", "/var/volatile", "/run/lock",
             "/etc/default", "/usr/share", "/usr/sbin", "/usr/bin", "/tmp",
             "/dev", "/sys", "/proc"]
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""
HWSIM_LIB = "sim/hw/libtarnelhwsim.so"
STANDIN = "sim/platform/platform-standin"
SERVICES_DIR = "sim/platform/services"
DAEMONS_DIR = "sim/daemons"
ENTRY_KEYS = {"name", "command", "busNames", "hwsim", "env", "seed",
              "hardware", "status", "after", "startTimeout"}


class SimError(Exception):
    pass


def log(text):
    print(text, flush=True)


# ----------------------------------------------------------------------------
# Daemon registrations


def load_entries(top):
    """Reads sim/daemons/*.json, checks them and orders them by "after"."""
    entries = []
    for path in sorted(glob.glob(os.path.join(top, DAEMONS_DIR, "*.json"))):
        try:
            with open(path) as f:
                entry = json.load(f)
        except (OSError, ValueError) as e:
            raise SimError(f"{path}: {e}")
        if not isinstance(entry, dict):
            raise SimError(f"{path}: a registration is a JSON object")
        unknown = set(entry) - ENTRY_KEYS
        if unknown:
            raise SimError(f"{path}: unknown keys {sorted(unknown)}")
        entry.setdefault("name", os.path.splitext(os.path.basename(path))[0])
        command = entry.get("command")
        if (not isinstance(command, list) or not command
                or not all(isinstance(a, str) for a in command)):
            raise SimError(f"{path}: \"command\" must be a non-empty list "
                           "of strings")
        names = entry.get("busNames", [])
        if isinstance(names, str):
            names = [names]
        entry["busNames"] = names
        entry.setdefault("hwsim", False)
        entry.setdefault("env", {})
        entry.setdefault("seed", {})
        entry.setdefault("after", [])
        entry.setdefault("startTimeout", 10)
        entry["file"] = path
        entries.append(entry)
    return order_entries(entries)


def order_entries(entries):
    by_name = {e["name"]: e for e in entries}
    ordered, placed, visiting = [], set(), set()

    def place(e):
        if e["name"] in placed:
            return
        if e["name"] in visiting:
            raise SimError(f"{e['file']}: \"after\" forms a cycle")
        visiting.add(e["name"])
        for dep in e["after"]:
            if dep in by_name:
                place(by_name[dep])
        visiting.discard(e["name"])
        placed.add(e["name"])
        ordered.append(e)

    for e in entries:
        place(e)
    return ordered


def service_names(top):
    """The bus names the shipped platform stand-in descriptions serve."""
    names = []
    for path in sorted(glob.glob(os.path.join(top, SERVICES_DIR, "*.json"))):
        with open(path) as f:
            doc = json.load(f)
        items = (doc if isinstance(doc, list)
                 else doc.get("services", [doc]) if isinstance(doc, dict)
                 else [])
        for s in items:
            if isinstance(s, dict) and isinstance(s.get("service"), str):
                if s["service"] not in names:
                    names.append(s["service"])
    return names


def merge_hardware(into, more):
    """Deep merge: objects merge, lists (device lists of a bus) append."""
    for key, value in more.items():
        if isinstance(value, dict) and isinstance(into.get(key), dict):
            merge_hardware(into[key], value)
        elif isinstance(value, list) and isinstance(into.get(key), list):
            into[key].extend(value)
        else:
            into[key] = value
    return into


# ----------------------------------------------------------------------------
# Processes


class Simulator:
    def __init__(self, top, build, workdir):
        self.top = top
        self.build = build
        self.dir = workdir
        self.root = os.path.join(workdir, "root")
        self.logs = os.path.join(workdir, "logs")
        self.socket = os.path.join(workdir, "bus", "system_bus_socket")
        self.address = "unix:path=" + self.socket
        self.procs = []  # (name, Popen), in start order
        self.entries = []
        self.standin_names = []
        self.hwsim = None  # path of the hardware description when simulated
        self.hw_summary = ""

    # -- environment ---------------------------------------------------------

    def base_env(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env["DBUS_STARTER_BUS_TYPE"] = "system"
        env["TARNEL_ROOT"] = self.root
        return env

    def expand(self, text):
        return (text.replace("{root}", self.root)
                .replace("{build}", self.build)
                .replace("{source}", self.top)
                .replace("{dir}", self.dir))

    def spawn(self, name, argv, env):
        out = open(os.path.join(self.logs, name + ".log"), "ab")
        try:
            p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        except OSError as e:
            raise SimError(f"cannot start {name} ({argv[0]}): {e}")
        finally:
            out.close()
        self.procs.append((name, p))
        self.save_state()
        return p

    def save_state(self):
        state = {"supervisor": os.getpid(),
                 "processes": [{"name": n, "pid": p.pid}
                               for n, p in self.procs]}
        tmp = os.path.join(self.dir, "state.json.tmp")
        with open(tmp, "w") as f:
            json.dump(state, f)
        os.replace(tmp, os.path.join(self.dir, "state.json"))

    def output_of(self, name, lines=5):
        try:
            with open(os.path.join(self.logs, name + ".log"), "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            return ""
        return "\n".join(text.strip().splitlines()[-lines:])

    # -- bus -----------------------------------------------------------------

    def owned_names(self):
        r = subprocess.run(
            ["busctl", "--json=short", "call", "org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"],
            env=self.base_env(), capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            return set()
        return set(json.loads(r.stdout)["data"][0])

    def wait_names(self, names, proc, timeout):
        deadline = time.monotonic() + timeout
        while True:
            missing = [n for n in names if n not in self.owned_names()]
            if not missing:
                return []
            if proc.poll() is not None or time.monotonic() > deadline:
                return missing
            time.sleep(0.05)

    def start_bus(self):
        os.makedirs(os.path.dirname(self.socket), exist_ok=True)
        config = os.path.join(os.path.dirname(self.socket), "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.socket))
        p = self.spawn("dbus-daemon",
                       ["dbus-daemon", "--nofork", "--nopidfile",
                        "--config-file=" + config], dict(os.environ))
        deadline = time.monotonic() + 10
        while True:
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.socket)
                return
            except OSError:
                if p.poll() is not None or time.monotonic() > deadline:
                    raise SimError("dbus-daemon did not start: " +
                                   self.output_of("dbus-daemon"))
                time.sleep(0.02)

    # -- start-up ------------------------------------------------------------

    def prepare_root(self):
        for d in ROOT_DIRS:
            os.makedirs(self.root + d, exist_ok=True)
        os.makedirs(self.logs, exist_ok=True)
        for e in self.entries:
            for fixed, source in e["seed"].items():
                if not fixed.startswith("/"):
                    raise SimError(f"{e['file']}: seed path {fixed} is not "
                                   "absolute")
                target = os.path.normpath(self.root + fixed)
                if not target.startswith(self.root + "/"):
                    raise SimError(f"{e['file']}: seed path {fixed} leaves "
                                   "the root")
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if isinstance(source, str):
                    shutil.copyfile(os.path.join(self.top, source), target)
                elif isinstance(source, dict) and "text" in source:
                    with open(target, "w") as f:
                        f.write(source["text"])
                elif isinstance(source, dict) and "json" in source:
                    with open(target, "w") as f:
                        json.dump(source["json"], f, indent=2)
                else:
                    raise SimError(f"{e['file']}: seed {fixed} must be a "
                                   "source file, {\"text\"} or {\"json\"}")

    def prepare_hardware(self):
        lib = os.path.join(self.build, HWSIM_LIB)
        description = {"buses": {}}
        for e in self.entries:
            if isinstance(e.get("hardware"), dict):
                merge_hardware(description, e["hardware"])
        buses = description.get("buses", {})
        devices = sum(len(v) for v in buses.values() if isinstance(v, list))
        if not os.path.exists(lib):
            self.hw_summary = "not built: daemons run without it"
            return
        self.hwsim = os.path.join(self.dir, "hwsim.json")
        with open(self.hwsim, "w") as f:
            json.dump(description, f, indent=2)
        self.hw_summary = (f"{HWSIM_LIB}, {len(buses)} buses, "
                           f"{devices} devices ({self.hwsim})")

    def start_standin(self):
        ready = os.path.join(self.dir, "standin.ready")
        argv = [os.path.join(self.build, STANDIN),
                "--log", os.path.join(self.dir, "standin-calls.jsonl"),
                "--ready", ready, os.path.join(self.top, SERVICES_DIR)]
        p = self.spawn("platform-standin", argv, self.base_env())
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if p.poll() is not None or time.monotonic() > deadline:
                raise SimError("platform-standin did not start: " +
                               self.output_of("platform-standin"))
            time.sleep(0.02)
        with open(ready) as f:
            self.standin_names = [n for n in f.read().split() if n]

    def start_daemon(self, e):
        argv = [self.expand(a) for a in e["command"]]
        if not os.path.isabs(argv[0]):
            argv[0] = os.path.join(self.build, argv[0])
        if not os.path.exists(argv[0]):
            e["state"] = "not built"
            return
        env = self.base_env()
        env["TARNEL_LOG_CAPTURE"] = os.path.join(self.logs,
                                                 e["name"] + ".syslog")
        if e["hwsim"] and self.hwsim:
            env["LD_PRELOAD"] = os.path.join(self.build, HWSIM_LIB)
            env["TARNEL_HWSIM"] = self.hwsim
        for k, v in e["env"].items():
            env[k] = self.expand(str(v))
        p = self.spawn(e["name"], argv, env)
        missing = self.wait_names(e["busNames"], p, e["startTimeout"])
        if p.poll() is not None:
            e["state"] = f"exited ({p.returncode})"
        elif missing:
            e["state"] = "running, missing " + ", ".join(missing)
        else:
            e["state"] = "running"

    def start(self):
        self.entries = load_entries(self.top)
        self.prepare_root()
        self.prepare_hardware()
        self.start_bus()
        self.start_standin()
        for e in self.entries:
            self.start_daemon(e)

    # -- status --------------------------------------------------------------

    def run_status(self, e):
        env = self.base_env()
        for k, v in e["env"].items():
            env[k] = self.expand(str(v))
        try:
            r = subprocess.run(["bash", "-c", self.expand(e["status"])],
                               env=env, capture_output=True, text=True,
                               timeout=10)
        except subprocess.TimeoutExpired:
            return "(status timed out)"
        lines = r.stdout.strip().splitlines()
        if r.returncode != 0 or not lines:
            err = r.stderr.strip().splitlines()
            return "(status failed" + (": " + err[-1] if err else "") + ")"
        return lines[0]

    def host_state(self):
        r = subprocess.run(
            ["busctl", "get-property", "xyz.openbmc_project.State.Host",
             "/xyz/openbmc_project/state/host0",
             "xyz.openbmc_project.State.Host", "CurrentHostState"],
            env=self.base_env(), capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            return None
        return r.stdout.strip().split(".")[-1].rstrip('"')

    def status(self):
        running = {n: p.poll() is None for n, p in self.procs}
        out = ["tarnel simulated BMC",
               f"  root      {self.root}",
               f"  bus       {self.address}",
               f"  hardware  {self.hw_summary}",
               f"  logs      {self.logs}",
               "",
               "daemons"]
        width = max([len(e["name"]) for e in self.entries] +
                    [len("platform-standin")])
        state = "running" if running.get("platform-standin") else "stopped"
        out.append(f"  {'platform-standin'.ljust(width)}  {state}: "
                   + ", ".join(self.standin_names))
        for e in self.entries:
            st = e.get("state", "not started")
            if st == "running" and not running.get(e["name"]):
                st = "exited"
            names = ", ".join(e["busNames"]) or "(no bus name)"
            out.append(f"  {e['name'].ljust(width)}  {st}: {names}")
        out += ["", "readings"]
        host = self.host_state()
        if host:
            out.append(f"  host: {host}")
        for e in self.entries:
            if e.get("status") and running.get(e["name"]):
                out.append(f"  {e['name']}: {self.run_status(e)}")
        return "\n".join(out)

    def write_env(self):
        path = os.path.join(self.dir, "sim.env")
        with open(path + ".tmp", "w") as f:
            f.write(f"export DBUS_SYSTEM_BUS_ADDRESS='{self.address}'\n")
            f.write(f"export TARNEL_ROOT='{self.root}'\n")
        os.replace(path + ".tmp", path)

    # -- shut-down -----------------------------------------------------------

    def stop(self):
        for name, p in reversed(self.procs):
            stop_process(p.pid, lambda p=p: p.poll() is not None)
        self.procs = []


def stop_process(pid, gone, grace=5.0):
    """SIGTERM, then SIGKILL after `grace` seconds."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while not gone():
        if time.monotonic() > deadline:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + grace
        time.sleep(0.02)


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


# ----------------------------------------------------------------------------
# Commands


def supervise(args, workdir, foreground, keep):
    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    sim = Simulator(TOP, args.build_dir, workdir)
    status = 0
    try:
        sim.start()
        sim.write_env()
        report = sim.status()
        with open(os.path.join(workdir, "status.txt"), "w") as f:
            f.write(report + "\n")
        log(report)
        if foreground:
            log("\nrunning; Ctrl-C stops it")
        with open(os.path.join(workdir, "sim.ready"), "w") as f:
            f.write(str(os.getpid()) + "\n")
        while not stopping:
            time.sleep(0.2)
    except SimError as e:
        log(f"sim: {e}")
        with open(os.path.join(workdir, "sim.failed"), "w") as f:
            f.write(str(e) + "\n")
        status = 1
    finally:
        sim.stop()
        for f in ("sim.ready", "sim.env", "state.json"):
            try:
                os.unlink(os.path.join(workdir, f))
            except OSError:
                pass
        if foreground and not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        if foreground:
            log("sim: stopped")
    return status


def cmd_foreground(args):
    workdir = tempfile.mkdtemp(prefix="tarnel-sim.")
    return supervise(args, workdir, True, args.keep)


def cmd_detach(args):
    workdir = os.path.abspath(args.detach)
    os.makedirs(workdir, exist_ok=True)
    if os.path.exists(os.path.join(workdir, "state.json")):
        raise SimError(f"{workdir} already holds a running simulation "
                       "(--stop it first)")
    for f in ("sim.ready", "sim.failed", "status.txt"):
        try:
            os.unlink(os.path.join(workdir, f))
        except OSError:
            pass
    with open(os.path.join(workdir, "sim.log"), "ab") as out:
        p = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--supervise",
             workdir, "--build-dir", args.build_dir],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
    with open(os.path.join(workdir, "sim.pid"), "w") as f:
        f.write(f"{p.pid}\n")
    while True:
        if os.path.exists(os.path.join(workdir, "sim.ready")):
            with open(os.path.join(workdir, "status.txt")) as f:
                log(f.read().rstrip())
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


def cmd_stop(args):
    workdir = os.path.abspath(args.stop)
    pidfile = os.path.join(workdir, "sim.pid")
    try:
        with open(pidfile) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        raise SimError(f"no simulation in {workdir}")
    leftovers = []
    try:
        with open(os.path.join(workdir, "state.json")) as f:
            leftovers = [p["pid"] for p in json.load(f)["processes"]]
    except (OSError, ValueError, KeyError):
        pass
    if pid_alive(pid):
        stop_process(pid, lambda: not pid_alive(pid), grace=30)
    # A supervisor killed hard leaves its children: stop them too.
    for child in reversed(leftovers):
        if pid_alive(child):
            stop_process(child, lambda c=child: not pid_alive(c))
    for f in ("sim.pid", "state.json", "sim.env", "sim.ready"):
        try:
            os.unlink(os.path.join(workdir, f))
        except OSError:
            pass
    log(f"sim: stopped ({workdir})")
    return 0


def cmd_status(args):
    workdir = os.path.abspath(args.status)
    if not os.path.exists(os.path.join(workdir, "sim.ready")):
        raise SimError(f"no running simulation in {workdir}")
    sim = Simulator(TOP, args.build_dir, workdir)
    sim.entries = load_entries(TOP)
    with open(os.path.join(workdir, "state.json")) as f:
        state = json.load(f)
    owned = sim.owned_names()

    class Known:
        def __init__(self, pid):
            self.pid = pid

        def poll(self):
            return None if pid_alive(self.pid) else 0

    sim.procs = [(p["name"], Known(p["pid"])) for p in state["processes"]]
    with open(os.path.join(workdir, "standin.ready")) as f:
        sim.standin_names = f.read().split()
    for e in sim.entries:
        started = any(n == e["name"] for n, _ in sim.procs)
        missing = [n for n in e["busNames"] if n not in owned]
        e["state"] = ("not started" if not started else
                      "running, missing " + ", ".join(missing) if missing
                      else "running")
    sim.hw_summary = ("simulated" if os.path.exists(
        os.path.join(workdir, "hwsim.json")) else "not simulated")
    log(sim.status())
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
    parser.add_argument("--supervise", metavar="DIR", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    try:
        if args.stop:
            return cmd_stop(args)
        if args.status:
            return cmd_status(args)
        if args.supervise:
            return supervise(args, os.path.abspath(args.supervise), False,
                             True)
        if args.detach:
            return cmd_detach(args)
        return cmd_foreground(args)
    except SimError as e:
        log(f"sim: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
