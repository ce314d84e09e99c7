#!/usr/bin/env python3
"""Smoke test of the simulated BMC: `sim/run --detach` brings up the bus,
the platform stand-ins and every registered daemon, each daemon owns its
bus name and has published its first reading when it returns (the PSUs
identified, the RAID tables written), whatever simulation variables the
shell that started it holds; a killed daemon is logged and restarted, one
that keeps failing stops at its start limit, `--status` tells both;
`fantune getfan` reads the fans' speeds; a second start in the same folder
begins afresh; `sim/run --stop` takes it all down again (also on
failure), and a second one says no simulation is there and fails."""

import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from outcome import finish
from simstart import build, detach, run, stop, top


def expected_names():
    names = []
    for path in sorted(glob.glob(os.path.join(top, "sim/daemons/*.json"))):
        with open(path) as f:
            entry = json.load(f)
        listed = entry.get("busNames", [])
        names += [listed] if isinstance(listed, str) else listed
    for path in sorted(glob.glob(os.path.join(top,
                                              "sim/platform/services/*.json"))):
        with open(path) as f:
            doc = json.load(f)
        services = doc if isinstance(doc, list) else doc.get("services", [doc])
        names += [s["service"] for s in services if "service" in s]
    return names


def read_env(path):
    """The environment a bash has after sourcing sim.env."""
    r = subprocess.run(["bash", "-c", '. "$1" && env -0', "bash", path],
                       capture_output=True, check=True, timeout=60)
    return dict(item.decode().split("=", 1)
                for item in r.stdout.split(b"\0") if b"=" in item)


def has_owner(env, name):
    r = subprocess.run(
        ["busctl", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus", "NameHasOwner", "s", name],
        env=env, capture_output=True, text=True, timeout=10)
    return r.returncode == 0 and r.stdout.strip() == "b true"


def wait_for(what, condition, timeout=120):
    """Polls `condition` until it holds; False (and a note) on timeout."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            print(f"timed out waiting for {what}")
            return False
        time.sleep(0.1)
    return True


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def status_line(work, name):
    r = subprocess.run([run, "--status", work, "--build-dir", build],
                       capture_output=True, text=True, timeout=120)
    print(r.stdout, r.stderr)
    for line in r.stdout.splitlines():
        if line.startswith(f"  {name} "):
            return line
    return ""


# One more registration, the crasher: it exits at once, every time, so it
# is restarted until its start limit (3 starts in 3600 s).
EXTRA = os.path.join(top, "sim", "test", "registrations")


def check_restart(work, env, failures):
    """Kills a daemon: the supervisor logs the death, restarts it, and the
    status line tells so."""
    state = json.loads(read(os.path.join(work, "state.json")))
    svc = next(s for s in state["services"]
               if s["busNames"] and s["state"] == "running"
               and s["name"] not in ("dbus-daemon", "platform-standin"))
    name, pid = svc["name"], svc["pid"]
    os.kill(pid, signal.SIGKILL)
    sim_log = os.path.join(work, "sim.log")
    death = f"sim: {name} (pid {pid}) killed by SIGKILL; restarting in 100 ms"
    if not wait_for(f"{name}'s death and restart in sim.log",
                    lambda: death in read(sim_log)
                    and f"sim: {name} restarted (pid " in read(sim_log)):
        failures.append(f"no death and restart of {name} in sim.log")
        return
    if not wait_for(f"{name}'s bus names",
                    lambda: all(has_owner(env, n) for n in svc["busNames"])):
        failures.append(f"{name} restarted without its bus names")
    line = status_line(work, name)
    if "running (pid" not in line or \
            "restarted 1 time (last killed by SIGKILL)" not in line:
        failures.append(f"status line of the restarted {name}: {line!r}")


def check_start_limit(work, failures):
    sim_log = os.path.join(work, "sim.log")
    limit = "sim: crasher: start limit hit (3 starts in 3600 s); not restarted"
    if not wait_for("the crasher's start limit",
                    lambda: limit in read(sim_log)):
        failures.append("no start limit of the crasher in sim.log")
        return
    deaths = [line for line in read(sim_log).splitlines()
              if line.startswith("sim: crasher (pid ")
              and line.endswith("exited with status 3; restarting in 100 ms")]
    if len(deaths) != 3:
        failures.append("the crasher's three deaths are not in sim.log")
    if read(os.path.join(work, "logs", "crasher.log")).count(
            "crasher ran") != 3:
        failures.append("the crasher did not run three times")
    line = status_line(work, "crasher")
    if "failed: start limit hit (3 starts in 3600 s) (last exited with " \
            "status 3), not restarted" not in line:
        failures.append(f"status line of the crasher: {line!r}")


def foreign_shell(foreign):
    """The environment of a shell that sourced the sim.env of another
    simulation (under `foreign`) and exported a timing variable by hand:
    that simulation's control journal pulls both PSUs."""
    control = os.path.join(foreign, "hwsim.json.ctl")
    with open(control, "w") as f:
        for addr in ("0x58", "0x59"):
            f.write(json.dumps({"bus": 7, "addr": addr, "present": False})
                    + "\n")
    env = dict(os.environ)
    env.update({
        "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={foreign}/bus/socket",
        "TARNEL_ROOT": os.path.join(foreign, "root"),
        "TARNEL_HWSIM": os.path.join(foreign, "hwsim.json"),
        "TARNEL_HWSIM_CONTROL": control,
        "TARNEL_HWSIM_LOG": os.path.join(foreign, "hwsim.log"),
        "TARNEL_HWSIM_PRELOAD": os.path.join(foreign, "libtarnelhwsim.so"),
        "TARNEL_HISTRECD_TICK_MS": "7",
        "TARNEL_SVCWATCHD_CHECK_MS": "7",
    })
    return env


def check_first_readings(work, status, env, failures):
    """When `--detach` returns, every daemon has published its first
    reading, and the status says so: the PSUs are identified and read,
    their power sampled, the RAID tables written."""
    if "\nfirst readings: every daemon's is in (" not in status:
        failures.append("the start-up status does not say that every first "
                        "reading is in")
    psu = ("xyz.openbmc.PSU.Manager", "/xyz/openbmc/psu/0",
           "xyz.openbmc.psu.inventory")
    for member, want in (("id", 's "Great Wall"'), ("model", 's "CRPS550N2"')):
        r = subprocess.run(["busctl", "get-property", *psu, member], env=env,
                           capture_output=True, text=True, timeout=30)
        if r.stdout.strip() != want:
            failures.append(f"PSU 0's {member} right after --detach: "
                            f"{r.stdout.strip()!r}{r.stderr}, not {want}")
    readings = status.split("\nreadings\n", 1)[-1]
    for name, text in (("powerunitd", "psu0 Great Wall/CRPS550N2 supply 1"),
                       ("histrecd", "pin "), ("arrayd", "4 disks")):
        line = next((l for l in readings.splitlines()
                     if l.startswith(f"  {name}: ")), "")
        if text not in line or " pin 0.0 W" in line:
            failures.append(f"{name}'s first reading is not in the start-up "
                            f"status: {line!r}")


def check_not_inherited(work, foreign, failures):
    """No process of the simulation took a variable of the shell's other
    simulation: none names its folder or has its timing values."""
    state = json.loads(read(os.path.join(work, "state.json")))
    for svc in state["services"]:
        if svc["state"] != "running":
            continue
        try:
            with open(f"/proc/{svc['pid']}/environ", "rb") as f:
                items = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        taken = [i for i in items if foreign in i or
                 i in ("TARNEL_HISTRECD_TICK_MS=7",
                       "TARNEL_SVCWATCHD_CHECK_MS=7")]
        if taken:
            failures.append(f"{svc['name']} inherited {taken}")


def check_status_lines(failures):
    """Every registration has its status line in sim/status/."""
    for path in sorted(glob.glob(os.path.join(top, "sim/daemons/*.json"))):
        name = os.path.splitext(os.path.basename(path))[0]
        if not os.path.exists(os.path.join(top, "sim/status", name + ".py")):
            failures.append(f"{name} has no status line sim/status/{name}.py")


def check_readings(status, failures):
    """The start-up status holds one reading per registration."""
    readings = status.split("\nreadings\n", 1)[-1]
    for path in sorted(glob.glob(os.path.join(top, "sim/daemons/*.json"))):
        name = os.path.splitext(os.path.basename(path))[0]
        if f"\n  {name}: " not in "\n" + readings:
            failures.append(f"no reading of {name} in the status")


def check_i2c_tools(work, failures):
    """i2c-tools see the simulated devices through sim.env's `hwsim`;
    sim.env itself preloads nothing."""
    with open(os.path.join(work, "hwsim.json")) as f:
        buses = json.load(f)["buses"]
    bus, addr = next((int(b), int(str(d["addr"]), 0))
                     for b, devices in sorted(buses.items())
                     for d in devices
                     if d.get("present", True)
                     and 0x08 <= int(str(d["addr"]), 0) <= 0x77)
    sim_env = os.path.join(work, "sim.env")
    row, col = f"{addr & 0xf0:02x}:", addr & 0x0f
    command = f"hwsim i2cdetect -y -q {bus}"
    r = subprocess.run(["bash", "-c", f". {sim_env} && {command}"],
                       capture_output=True, text=True, timeout=60)
    print(command, r.returncode, r.stdout, r.stderr)
    cells = next((line.split()[1:] for line in r.stdout.splitlines()
                  if line.startswith(row)), [])
    # The row of 0x00 starts at 0x03 (blank cells are not split).
    seen = cells[col - (16 - len(cells))] if cells else None
    if r.returncode != 0 or seen != f"{addr:02x}":
        failures.append(f"`{command}` does not show {addr:#04x}: "
                        f"{r.stdout}{r.stderr}")
    r = subprocess.run(
        ["bash", "-c", f". {sim_env} && printf %s \"${{LD_PRELOAD-}}\""],
        capture_output=True, text=True, timeout=60)
    if r.stdout != os.environ.get("LD_PRELOAD", ""):
        failures.append("sim.env preloads into every command")


def built_tools():
    """name -> program of every tool in the build: a program named as its
    folder under tools/ (tools/fantune/fantune,
    tools/fwupdate/psuflash/psuflash...)."""
    tools = {}
    for folder, _, files in os.walk(os.path.join(build, "tools")):
        name = os.path.basename(folder)
        program = os.path.join(folder, name)
        if name in files and os.access(program, os.X_OK):
            tools[name] = os.path.realpath(program)
    return tools


def check_tools_on_path(work, failures):
    """After `source sim.env` each built tool runs by its name, from this
    build; the commands of the PATH before stay."""
    tools = built_tools()
    for needed in ("fantune", "seldump", "psuflash", "fwstatetool"):
        if needed not in tools:
            failures.append(f"{needed} is not built in {build}")
    sim_env = os.path.join(work, "sim.env")
    for name, program in sorted(tools.items()):
        r = subprocess.run(["bash", "-c", f". {sim_env} && command -v {name}"],
                           capture_output=True, text=True, timeout=60)
        if r.stdout.strip() != program:
            failures.append(f"`command -v {name}` after sourcing sim.env "
                            f"gives {r.stdout.strip()!r}, not {program}"
                            f"{r.stderr}")
    r = subprocess.run(["bash", "-c", f". {sim_env} && printf %s \"$PATH\""],
                       capture_output=True, text=True, timeout=60)
    if not r.stdout.endswith(":" + os.environ["PATH"]):
        failures.append(f"sim.env drops the PATH before: {r.stdout!r}")


def served_fan_speeds():
    """The speed the platform stand-in serves for each tachometer: name ->
    Value of /xyz/openbmc_project/sensors/fan_tach/<name>."""
    prefix = "/xyz/openbmc_project/sensors/fan_tach/"
    with open(os.path.join(top, "sim/platform/services/sensors.json")) as f:
        doc = json.load(f)
    services = doc if isinstance(doc, list) else doc.get("services", [doc])
    speeds = {}
    for service in services:
        for path, interfaces in service.get("objects", {}).items():
            value = interfaces.get("xyz.openbmc_project.Sensor.Value", {}) \
                .get("properties", {}).get("Value")
            if path.startswith(prefix) and isinstance(value, dict):
                speeds[path[len(prefix):]] = value["value"]
    return speeds


def check_getfan(work, failures):
    """`fantune getfan` after `source sim.env` reads each of fanmoded's
    fans with the speed its tachometer serves."""
    r = subprocess.run(
        ["bash", "-c", f". {os.path.join(work, 'sim.env')} && fantune getfan"],
        capture_output=True, text=True, timeout=60)
    print("fantune getfan", r.returncode, r.stdout, r.stderr)
    read = {}
    for line in r.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1].startswith("RPM:"):
            read[fields[0]] = float(fields[1][len("RPM:"):])
    if not read:
        failures.append(f"`fantune getfan` lists no fan: {r.stdout}{r.stderr}")
    served = served_fan_speeds()
    for fan, rpm in sorted(read.items()):
        if served.get(fan) != rpm:
            failures.append(f"`fantune getfan` reads {fan} at RPM {rpm:g}; "
                            f"its tachometer serves {served.get(fan)}")


def check_fresh_start(work, failures):
    """A second `--detach` into the folder starts from the seeded root as
    the first did: nothing the first run wrote there is kept (a file under
    its root, its logs and sim.log, which count the crasher's runs), and
    what the simulation never wrote stays."""
    left = os.path.join(work, "root", "var", "lib", "left-by-the-last-run")
    with open(left, "w") as f:
        f.write("a record of the first run\n")
    mine = os.path.join(work, "notes.txt")
    with open(mine, "w") as f:
        f.write("not the simulation's\n")
    r = stop(work)
    print(r.stdout)
    if r.returncode != 0:
        failures.append(f"sim/run --stop before the second start exited "
                        f"{r.returncode}")
        return
    # Scripts call --stop: a second one says so and fails.
    r = stop(work)
    if (r.returncode, r.stdout) != (1, f"sim: no simulation in {work}\n"):
        failures.append(f"a second sim/run --stop: exit {r.returncode}, "
                        f"{r.stdout!r}")
    r = detach(work, [EXTRA])
    print(r.stdout)
    if r.returncode != 0:
        failures.append(f"a second sim/run --detach into {work} exited "
                        f"{r.returncode}")
        return
    if os.path.exists(left):
        failures.append("the second start kept the first run's root")
    if read(mine) != "not the simulation's\n":
        failures.append("the second start removed a file it never wrote")
    check_start_limit(work, failures)


def main():
    failures = []
    check_status_lines(failures)
    # Holds only what the simulation writes: when this test is killed the
    # simulation ends with it and removes it all.
    work = tempfile.mkdtemp(prefix="tarnel-smoke.")
    foreign = tempfile.mkdtemp(prefix="tarnel-smoke-other.")
    try:
        r = detach(work, [EXTRA], foreign_shell(foreign))
        print(r.stdout)
        if r.returncode != 0:
            failures.append(f"sim/run --detach exited {r.returncode}")
            return failures
        check_readings(r.stdout, failures)
        env = read_env(os.path.join(work, "sim.env"))
        check_first_readings(work, r.stdout, env, failures)
        check_not_inherited(work, foreign, failures)
        if not os.path.isdir(env.get("TARNEL_ROOT", "")):
            failures.append("sim.env names no existing TARNEL_ROOT")
        for name in expected_names():
            if not has_owner(env, name):
                failures.append(f"{name} has no owner")
        check_i2c_tools(work, failures)
        check_tools_on_path(work, failures)
        check_restart(work, env, failures)
        check_start_limit(work, failures)
        check_getfan(work, failures)
        check_fresh_start(work, failures)
        return failures
    finally:
        r = stop(work)
        print(r.stdout)
        if r.returncode != 0:
            failures.append(f"sim/run --stop exited {r.returncode}")
        if os.path.exists(os.path.join(work, "bus", "system_bus_socket")):
            # dbus-daemon removes its socket when it ends.
            socket_left = subprocess.run(
                ["busctl", "--address=unix:path=" +
                 os.path.join(work, "bus", "system_bus_socket"), "list"],
                capture_output=True).returncode == 0
            if socket_left:
                failures.append("the bus still runs after --stop")
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(foreign, ignore_errors=True)


if __name__ == "__main__":
    finish(main())
