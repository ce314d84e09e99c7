"""The simulated BMC: a private system bus, the platform stand-ins, the
simulated hardware and every registered daemon, all under one root, kept
running as systemd would keep them."""

import json
import os
import shutil
import socket
import time
from shlex import quote

from .bus import bus_env, own_env, owned_names
from .identity import start_of
from .registrations import SimError, load_entries, merge_hardware
from .service import SEEDED, Service
from .status import first_reading_missing, report

ROOT_DIRS = ["/var/lib", "/var/log", "/var/volatile", "/run/lock",
             "/etc/default", "/usr/share", "/usr/sbin", "/usr/bin", "/tmp",
             "/tmp/bmclog", "/dev", "/sys", "/proc"]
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
STATUS_DIR = "sim/status"
# Folders of the command-line tools: each <folder>/<name>/ of the source
# holds the tool <name>, built into the same path of the build.
TOOL_FOLDERS = ["tools", "tools/fwupdate"]


def log(text):
    print(text, flush=True)


class Simulator:
    def __init__(self, top, build, workdir, extra_dirs=()):
        self.top = top
        self.build = build
        self.dir = workdir
        self.registration_dirs = ([os.path.join(top, DAEMONS_DIR)]
                                  + [os.path.abspath(d) for d in extra_dirs])
        self.root = os.path.join(workdir, "root")
        self.logs = os.path.join(workdir, "logs")
        self.socket = os.path.join(workdir, "bus", "system_bus_socket")
        self.address = "unix:path=" + self.socket
        self.services = []  # in start order
        self.entries = []
        self.standin_names = []
        self.hwsim = None  # path of the hardware description when simulated
        self.hw_summary = ""
        self.answered = []  # status requests this state answers
        self.started = start_of(os.getpid())  # the supervisor's own start
        # Why the start-up must end early (a stop signal, the owner gone),
        # or None; asked between the steps of start().
        self.stop_reason = lambda: None

    # -- environment ---------------------------------------------------------

    def base_env(self):
        return bus_env(self.address, self.root, self.build)

    def expand(self, text):
        return (text.replace("{root}", self.root)
                .replace("{build}", self.build)
                .replace("{source}", self.top)
                .replace("{dir}", self.dir))

    def output_of(self, name, lines=5):
        try:
            with open(os.path.join(self.logs, name + ".log"), "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            return ""
        return "\n".join(text.strip().splitlines()[-lines:])

    # -- processes -----------------------------------------------------------

    def add_service(self, name, argv, env, restart=None, bus_names=()):
        svc = Service(name, argv, env, os.path.join(self.logs, name + ".log"),
                      restart, bus_names)
        self.services.append(svc)
        return svc

    def start_infrastructure(self, svc):
        if not svc.start():
            raise SimError(f"{svc.name}: {svc.failure}")
        self.save_state()

    def check_stop(self):
        """Ends the start-up when the supervisor is to stop."""
        reason = self.stop_reason()
        if reason:
            raise SimError(f"start-up stopped: {reason}")

    def wait_names(self, svc, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self.check_stop()
            owned = owned_names(self.base_env()) or set()
            missing = [n for n in svc.bus_names if n not in owned]
            if not missing:
                return []
            if svc.proc.poll() is not None or time.monotonic() > deadline:
                return missing
            time.sleep(0.05)

    def start_bus(self):
        os.makedirs(os.path.dirname(self.socket), exist_ok=True)
        config = os.path.join(os.path.dirname(self.socket), "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.socket))
        svc = self.add_service("dbus-daemon",
                               ["dbus-daemon", "--nofork", "--nopidfile",
                                "--config-file=" + config],
                               own_env(),
                               bus_names=["org.freedesktop.DBus"])
        self.start_infrastructure(svc)
        deadline = time.monotonic() + 10
        while True:
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(self.socket)
                return
            except OSError:
                if svc.proc.poll() is not None or \
                        time.monotonic() > deadline:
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

    def hwsim_control(self):
        """The control file of the simulated hardware (its changes at run
        time), beside its description."""
        return self.hwsim + ".ctl"

    def start_standin(self):
        ready = os.path.join(self.dir, "standin.ready")
        argv = [os.path.join(self.build, STANDIN),
                "--log", os.path.join(self.dir, "standin-calls.jsonl"),
                "--ready", ready, os.path.join(self.top, SERVICES_DIR)]
        svc = self.add_service("platform-standin", argv, self.base_env())
        self.start_infrastructure(svc)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if svc.proc.poll() is not None or time.monotonic() > deadline:
                raise SimError("platform-standin did not start: " +
                               self.output_of("platform-standin"))
            time.sleep(0.02)
        with open(ready) as f:
            self.standin_names = [n for n in f.read().split() if n]
        svc.bus_names = self.standin_names

    def status_script(self, name):
        """sim/status/<name>.py, where every status line lives."""
        path = os.path.join(self.top, STATUS_DIR, name + ".py")
        return path if os.path.exists(path) else None

    def start_daemon(self, e):
        script = self.status_script(e["name"])
        if e.get("command") is None:
            # Only files to seed: nothing to run, only a status line.
            svc = self.add_service(e["name"], None, None)
            svc.state = SEEDED
            svc.reading = {"status": script, "env": {}} if script else None
            return
        argv = [self.expand(a) for a in e["command"]]
        if not os.path.isabs(argv[0]):
            argv[0] = os.path.join(self.build, argv[0])
        env = self.base_env()
        env["TARNEL_LOG_CAPTURE"] = os.path.join(self.logs,
                                                 e["name"] + ".syslog")
        if e["hwsim"] and self.hwsim:
            # A sanitizer build's runtime comes first (see meson.build).
            env["LD_PRELOAD"] = (os.environ.get("TARNEL_PRELOAD_FIRST", "") +
                                 os.path.join(self.build, HWSIM_LIB))
            env["TARNEL_HWSIM"] = self.hwsim
            env["TARNEL_HWSIM_CONTROL"] = self.hwsim_control()
        extra = {k: self.expand(str(v)) for k, v in e["env"].items()}
        env.update(extra)
        svc = self.add_service(
            e["name"], argv, env,
            restart=(e["restartSec"], e["startLimitBurst"],
                     e["startLimitIntervalSec"]),
            bus_names=e["busNames"])
        svc.reading = {"status": script, "env": extra} if script else None
        if not os.path.exists(argv[0]):
            svc.state = "not built"
            return
        svc.start()
        self.save_state()
        if svc.proc is not None:
            self.wait_names(svc, e["startTimeout"])
        self.watch()

    def start(self):
        self.entries = load_entries(self.registration_dirs)
        self.prepare_root()
        self.prepare_hardware()
        self.start_bus()
        self.start_standin()
        for e in self.entries:
            self.check_stop()
            self.start_daemon(e)

    def wait_first_readings(self, timeout):
        """Waits until every running daemon with a status line has
        published its first reading (sim/status/<name>.py --ready), while
        watching the processes as always. A daemon that stops running
        (failed, not built) is not waited for: its state tells. What is
        still missing after `timeout` seconds, by daemon (empty: all in)."""
        deadline = time.monotonic() + timeout
        waiting = {svc.name: None for svc in self.services
                   if svc.reading and svc.argv}
        while True:
            self.check_stop()
            self.watch()
            for svc in self.services:
                if svc.name not in waiting:
                    continue
                if svc.state not in ("running", "restarting"):
                    del waiting[svc.name]
                elif svc.state == "running":
                    missing = first_reading_missing(svc.reading,
                                                    self.base_env())
                    if missing is None:
                        del waiting[svc.name]
                    else:
                        waiting[svc.name] = missing
            if not waiting or time.monotonic() > deadline:
                return {name: missing or "restarting"
                        for name, missing in waiting.items()}
            time.sleep(0.2)

    # -- running -------------------------------------------------------------

    def watch(self):
        """Notices deaths and restarts what is due; saves the state when
        anything changed."""
        changed = [svc.check(log) for svc in self.services]
        if any(changed):
            self.save_state()

    def snapshot(self):
        return {"supervisor": os.getpid(), "supervisorStart": self.started,
                "answered": self.answered,
                "root": self.root, "address": self.address,
                "build": self.build, "logs": self.logs,
                "hardware": self.hw_summary,
                "services": [svc.snapshot() for svc in self.services]}

    def save_state(self):
        tmp = os.path.join(self.dir, "state.json.tmp")
        with open(tmp, "w") as f:
            json.dump(self.snapshot(), f)
        os.replace(tmp, os.path.join(self.dir, "state.json"))

    def status(self):
        return report(self.snapshot())

    def tool_dirs(self):
        """The build's folders of the built tools (fantune, seldump, the
        firmware update tools...), absolute."""
        dirs = []
        for parent in TOOL_FOLDERS:
            try:
                names = sorted(os.listdir(os.path.join(self.top, parent)))
            except OSError:
                continue
            for name in names:
                folder = os.path.join(self.build, parent, name)
                program = os.path.join(folder, name)
                if os.path.isfile(program) and os.access(program, os.X_OK):
                    dirs.append(folder)
        return dirs

    def path_lines(self):
        """The lines of sim.env putting the built tools first on PATH."""
        dirs = self.tool_dirs()
        if not dirs:
            return []
        if ":" in self.build:
            return [f"# The tools are not on PATH: the build dir "
                    f"{quote(self.build)} holds a ':'."]
        # No empty entry (the current directory) when PATH was empty.
        return ["# The built tools (fantune, seldump, psuflash...).",
                f"export PATH={quote(':'.join(dirs))}"
                + '"${PATH:+:$PATH}"']

    def write_env(self):
        """sim.env: the bus and root for every command, the built tools on
        PATH; the simulated hardware only for commands run through `hwsim`
        (no preload into the shell and all it starts)."""
        lines = [f"export DBUS_SYSTEM_BUS_ADDRESS={quote(self.address)}",
                 f"export TARNEL_ROOT={quote(self.root)}"]
        lines += self.path_lines()
        if self.hwsim:
            lines += [
                "# The simulated I2C buses: `hwsim i2cdetect -y -q 7` runs "
                "one command with",
                "# the hardware simulator preloaded (see sim/hw/README.md).",
                f"export TARNEL_HWSIM={quote(self.hwsim)}",
                f"export TARNEL_HWSIM_CONTROL={quote(self.hwsim_control())}",
                "export TARNEL_HWSIM_PRELOAD="
                + quote(os.environ.get("TARNEL_PRELOAD_FIRST", "") +
                        os.path.join(self.build, HWSIM_LIB)),
                'hwsim() { LD_PRELOAD="$TARNEL_HWSIM_PRELOAD'
                '${LD_PRELOAD:+ $LD_PRELOAD}" "$@"; }']
        path = os.path.join(self.dir, "sim.env")
        with open(path + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(path + ".tmp", path)

    # -- shut-down -----------------------------------------------------------

    def stop(self):
        for svc in reversed(self.services):
            svc.stop()
