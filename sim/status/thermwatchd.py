"""thermwatchd: its timer, the host state it guards and the CPU
temperatures against their non-recoverable thresholds (change them on the
sensor stand-in with SetProperty to see a power-off request)."""
from statusline import prop, run

NAME = ("xyz.openbmc_project.tarnel.thermwatchd",
        "/xyz/openbmc_project/thermwatchd",
        "xyz.openbmc_project.thermwatchd.status")
HOST = ("xyz.openbmc_project.State.Host", "/xyz/openbmc_project/state/host0",
        "xyz.openbmc_project.State.Host")
SENSORS = "xyz.openbmc_project.HwmonTempSensor"


def cpu(name):
    path = f"/xyz/openbmc_project/sensors/temperature/{name}"
    value = prop(SENSORS, path, "xyz.openbmc_project.Sensor.Value", "Value")
    limit = prop(SENSORS, path,
                 "xyz.openbmc_project.Sensor.Threshold.Nonrecoverable",
                 "NonrecoverableHigh")
    return f"{name} {value:g} C (limit {limit:g})"


def line():
    status = prop(*NAME, "TimerStatus")
    interval = prop(*NAME, "TimerInterval")
    host = prop(*HOST, "CurrentHostState").rsplit(".", 1)[-1]
    requested = prop(*HOST, "RequestedHostTransition").rsplit(".", 1)[-1]
    return (f"timer {status} every {interval} s; host {host} (requested "
            f"{requested}); " + ", ".join(cpu(n) for n in
                                          ("CPU_TEMP_01", "CPU_TEMP_02")))


run(line)
