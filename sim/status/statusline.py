"""What every status line of the simulated BMC shares: reads over the
simulated bus (DBUS_SYSTEM_BUS_ADDRESS), under the root (TARNEL_ROOT) and
in the build (TARNEL_BUILD_DIR), and one way to print the line:
`run(line)` prints what `line()` returns, or "unavailable: <reason>" when a
read fails, and exits 0 either way.

Run with `--ready`, the script tells whether its daemon has published its
first reading: its line reads, and `pending()` (given to `run` by a daemon
whose line reads before its first reading is in) names nothing it still
waits for. It exits 0 then, else 1 with what is missing on one line."""

import json
import os
import sqlite3
import subprocess
import sys

DATA_CENTER = ("xyz.openbmc_project.data_center",
               "/xyz/openbmc_project/data_center",
               "xyz.openbmc_project.data_center.db_operate")


def busctl(*args):
    out = subprocess.run(["busctl", "--json=short", *args],
                         capture_output=True, text=True, check=True,
                         timeout=5).stdout
    return json.loads(out)["data"]


def prop(service, path, interface, name):
    return busctl("get-property", service, path, interface, name)


def call(service, path, interface, method, signature, *args):
    return busctl("call", service, path, interface, method, signature,
                  *[str(a) for a in args])


def select(db, table, columns):
    """Rows of dbhubd's `select` on database `db` (list of dicts)."""
    answer = call(*DATA_CENTER, "select", "ssass", db, table, len(columns),
                  *columns, "")
    return json.loads(answer[0])["data"]


def root_path(fixed):
    """A fixed path under the simulated root."""
    return os.path.join(os.environ.get("TARNEL_ROOT", "/"),
                        fixed.lstrip("/"))


def build_path(relative):
    """A file of the build the simulated BMC runs."""
    return os.path.join(os.environ["TARNEL_BUILD_DIR"], relative)


READ_ERRORS = (subprocess.SubprocessError, OSError, ValueError, KeyError,
               IndexError, TypeError, sqlite3.Error)


def run(line, pending=None):
    if "--ready" in sys.argv[1:]:
        try:
            line()
            missing = pending() if pending else None
        except READ_ERRORS as e:
            missing = f"unavailable: {e}"
        if missing:
            print(missing)
            sys.exit(1)
        sys.exit(0)
    try:
        print(line())
    except READ_ERRORS as e:
        print(f"unavailable: {e}")
    sys.exit(0)
