"""svcwatchd: the SubState of the five watched units on the systemd
stand-in and the events raised so far (CommitWithLvl calls through
busctl). Set a unit's SubState to "failed" with the stand-in's SetProperty
to see it restarted after five checks (100 s)."""
import json
import os

from statusline import prop, root_path, run

SYSTEMD = "org.freedesktop.systemd1"
UNITS = (("bmcweb", "bmcweb_2eservice"),
         ("fanModeCtrl", "fanModeCtrl_2eservice"),
         ("Network", "xyz_2eopenbmc_5fproject_2eNetwork_2eservice"),
         ("ipmi-host", "phosphor_2dipmi_2dhost_2eservice"),
         ("User.Manager",
          "xyz_2eopenbmc_5fproject_2eUser_2eManager_2eservice"))


def events():
    path = os.environ.get("TARNEL_BUSCTL_LOG") or root_path(
        "/run/busctl-calls.jsonl")
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum("CommitWithLvl" in json.loads(line)["args"]
                   for line in f if line.strip())


def line():
    states = [
        f"{name} " + prop(SYSTEMD, "/org/freedesktop/systemd1/unit/" + esc,
                          "org.freedesktop.systemd1.Unit", "SubState")
        for name, esc in UNITS
    ]
    return "units " + ", ".join(states) + f"; events raised {events()}"


run(line)
