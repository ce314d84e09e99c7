#!/usr/bin/env python3
"""One status line of the fault log for the simulated BMC."""
import os
import sqlite3
import sys

db = os.path.join(os.environ.get("TARNEL_ROOT", ""),
                  "var/lib/phosphor-logging/idls.db".lstrip("/"))
if len(sys.argv) > 1:
    db = sys.argv[1]
try:
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=2)
    records = con.execute("select count(*) from tblidl").fetchone()[0]
    open_asserts = con.execute(
        "select count(*) from tblidl where WEBRES=0").fetchone()[0]
    messages = con.execute("select count(*) from tblidlmsg").fetchone()[0]
    con.close()
    print(f"open asserts {open_asserts}, records {records}, "
          f"catalogue messages {messages}")
except sqlite3.Error as e:
    print(f"fault log not readable: {e}")
