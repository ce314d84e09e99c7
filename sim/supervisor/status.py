"""The status report of the simulated BMC, built from the supervisor's
state (state.json): the same text at start-up and for `sim/run --status`."""

import subprocess
import sys

from .bus import bus_env, host_state, owned_names
from .identity import is_running
from .service import SEEDED


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def state_text(svc, owned):
    """The state of one supervised process, as systemctl would tell it."""
    state = svc["state"]
    if state == "running":
        text = f"running (pid {svc['pid']})"
        if owned is not None:
            missing = [n for n in svc["busNames"] if n not in owned]
            if missing:
                text += ", missing " + ", ".join(missing)
        if svc["restarts"]:
            text += (f", restarted {plural(svc['restarts'], 'time')} "
                     f"(last {svc['lastExit']})")
        return text
    if state == "restarting":
        return f"{svc['lastExit']}, restarting"
    if state == "failed":
        text = f"failed: {svc['failure']}"
        if svc["lastExit"]:
            text += f" (last {svc['lastExit']})"
        return text + ", not restarted"
    if state == "exited":
        return f"{svc['lastExit']}, not restarted"
    return state


def run_status(svc, env, *args):
    """Runs the daemon's status script (`svc`: its snapshot, or a
    Service's `reading`) with `args`; None when it does not end in time."""
    run_env = dict(env)
    run_env.update(svc.get("env", {}))
    try:
        return subprocess.run([sys.executable, "-B", svc["status"], *args],
                              env=run_env, capture_output=True, text=True,
                              timeout=10)
    except subprocess.TimeoutExpired:
        return None


def first_reading_missing(svc, env):
    """None once the daemon has published its first reading (its status
    script run with --ready), else what it still waits for."""
    r = run_status(svc, env, "--ready")
    if r is None:
        return "its status timed out"
    if r.returncode == 0:
        return None
    lines = (r.stdout.strip() or r.stderr.strip()).splitlines()
    return lines[-1] if lines else f"status exited {r.returncode}"


def reading(svc, env):
    """The first line printed by the daemon's status script."""
    r = run_status(svc, env)
    if r is None:
        return "(status timed out)"
    lines = r.stdout.strip().splitlines()
    if r.returncode != 0 or not lines:
        err = r.stderr.strip().splitlines()
        return "(status failed" + (": " + err[-1] if err else "") + ")"
    return lines[0]


def report(snap):
    """The whole report: where things are, every process, the readings."""
    env = bus_env(snap["address"], snap["root"], snap["build"])
    owned = owned_names(env)
    services = snap["services"]
    out = ["tarnel simulated BMC",
           f"  root      {snap['root']}",
           f"  bus       {snap['address']}",
           f"  hardware  {snap['hardware']}",
           f"  logs      {snap['logs']}"]
    if snap.get("stale"):
        alive = "did not answer" if is_running(
            snap["supervisor"], snap.get("supervisorStart")) else "is gone"
        out.append(f"  supervisor (pid {snap['supervisor']}) {alive}: "
                   "states as last saved")
    out += ["", "processes"]
    width = max(len(s["name"]) for s in services)
    for svc in services:
        label = ", ".join(svc["busNames"]) or "(no bus name)"
        out.append(f"  {svc['name'].ljust(width)}  "
                   f"{state_text(svc, owned)}: {label}")
    out += ["", "readings"]
    host = host_state(env) if owned is not None else None
    if host:
        out.append(f"  host: {host}")
    for svc in services:
        if svc.get("status") and svc["state"] in ("running", SEEDED):
            out.append(f"  {svc['name']}: {reading(svc, env)}")
    return "\n".join(out)
