"""fanmoded: the fan mode, then each fan's PWM value and rate."""
import json

from statusline import prop, root_path, run

NAME = "xyz.openbmc_project.tarnel.fanMode"


def line():
    mode = prop(NAME, "/xyz/openbmc_project/tarnel/fanMode",
                "xyz.openbmc_project.fanMode", "fanMode")
    with open(root_path("/usr/share/swampd/manu_config.json")) as f:
        fans = [fan["name"] for fan in json.load(f)["fans"]]
    parts = [f"mode {mode}"]
    for fan in fans:
        path = f"/xyz/openbmc_project/tarnel/{fan}"
        pwm = prop(NAME, path, "xyz.openbmc_project.fan", "valuePwm")
        rate = prop(NAME, path, "xyz.openbmc_project.fan", "valueRate")
        parts.append(f"{fan} pwm {pwm} ({rate}%)")
    return ", ".join(parts)


run(line)
