#!/usr/bin/env python3
"""A test run takes no simulation variable from the shell that starts it:
tests of the simulated hardware, run through `meson test` from a shell that
sourced a running simulation's sim.env, pass as they do from a clean shell
(their devices change through their own control journal, not the other
simulation's). Each case is one `meson test` of this build with its own
log."""

import os
import shutil
import subprocess
import tempfile

from outcome import check_all, finish
from simstart import build

# The tests run, and the variables set on top of this process's
# environment ({other}: a folder of another simulation).
CASES = [
    (["hwsim-psu-bootloader", "tarnel-device-bus"], {
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path={other}/bus/system_bus_socket",
        "TARNEL_ROOT": "{other}/root",
        "TARNEL_HWSIM": "{other}/hwsim.json",
        "TARNEL_HWSIM_CONTROL": "{other}/hwsim.json.ctl",
        "TARNEL_HWSIM_LOG": "{other}/hwsim.log",
        "TARNEL_HWSIM_PRELOAD": "{other}/libtarnelhwsim.so",
    }),
    (["tarnel-device-bus"], {
        "TARNEL_HWSIM_CONTROL": "{other}/hwsim.json.ctl",
    }),
]


def check(case, failures):
    tests, variables = case
    other = tempfile.mkdtemp(prefix="tarnel-other-sim.")
    logbase = f"inherited-env-{os.getpid()}"
    try:
        env = dict(os.environ)
        env.update({k: v.format(other=other) for k, v in variables.items()})
        r = subprocess.run(
            ["meson", "test", "-C", build, "--no-rebuild", "--logbase",
             logbase, "--print-errorlogs", *tests],
            env=env, capture_output=True, text=True, timeout=600)
        print(r.stdout, r.stderr)
        if r.returncode != 0:
            failures.append(f"{' '.join(tests)} with {sorted(variables)} "
                            f"inherited: meson test exited {r.returncode}")
    finally:
        shutil.rmtree(other, ignore_errors=True)
        for suffix in (".json", ".txt", ".junit.xml"):
            try:
                os.unlink(os.path.join(build, "meson-logs", logbase + suffix))
            except OSError:
                pass


if __name__ == "__main__":
    finish(check_all(CASES, check))
