"""nicswitchd: the simulated NC-SI driver's files (plain files under the
root: edit them to change the driver), then what the daemon publishes."""
import os

from statusline import prop, root_path, run

NAME = ("xyz.openbmc_project.failover", "/xyz/openbmc_project/failover",
        "xyz.openbmc_project.failover.status")
DRIVER = "/proc/sys/tarnel/ncsi"


def driver(name):
    try:
        with open(root_path(os.path.join(DRIVER, name))) as f:
            return f.read().strip() or "(empty)"
    except OSError:
        return "(absent)"


def line():
    if not os.path.isdir(root_path(DRIVER)):
        state = "driver absent"
    else:
        ready = "ready" if driver("initComplete") == "1" else "not ready"
        state = (f"driver {ready} on {driver('interfaceName')}: failover "
                 f"{driver('failoverEnable')} channel "
                 f"{driver('preferrChannel')}, current "
                 f"{driver('currentChannel')} of {driver('channelCount')}")
    enable = prop(*NAME, "failoverEnable")
    channel = prop(*NAME, "preferrChannel")
    current = prop(*NAME, "currentChannel")
    return (f"{state}; published failoverEnable {str(enable).lower()}, "
            f"preferrChannel {channel}, currentChannel {current} "
            f"({root_path(DRIVER)})")


run(line)
