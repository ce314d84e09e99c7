"""fantune (a tool, no process of its own): the PID debug overlay it
edits, e.g.
overlay none | config 2 zones
overlay zone 0: cpu_temp on, inlet_temp off (setpoint) | config 2 zones"""
import json

from statusline import root_path, run


def overlay_part():
    try:
        with open(root_path("/usr/share/swampd/debug_config.json")) as f:
            overlay = json.load(f)
    except FileNotFoundError:
        return "overlay none"
    if not isinstance(overlay, dict) or not overlay.get("zones"):
        return "overlay empty"
    zones = []
    for zone in overlay["zones"]:
        pids = []
        for pid in zone.get("pids", []):
            text = f"{pid.get('name')} {'on' if pid.get('enable') else 'off'}"
            if pid.get("modify"):
                text += " (" + ",".join(sorted(pid["modify"])) + ")"
            pids.append(text)
        zones.append(f"zone {zone.get('id')}: " + (", ".join(pids) or "-"))
    return "overlay " + "; ".join(zones)


def line():
    with open(root_path("/usr/share/swampd/config.json")) as f:
        config = json.load(f)
    return f"{overlay_part()} | config {len(config.get('zones', []))} zones"


run(line)
