"""faultlogd: open asserts, records and catalogue messages of the fault
log database."""
import sqlite3

from statusline import root_path, run


def line():
    db = root_path("/var/lib/phosphor-logging/idls.db")
    con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=2)
    try:
        records = con.execute("select count(*) from tblidl").fetchone()[0]
        open_asserts = con.execute(
            "select count(*) from tblidl where WEBRES=0").fetchone()[0]
        messages = con.execute("select count(*) from tblidlmsg").fetchone()[0]
    finally:
        con.close()
    return (f"open asserts {open_asserts}, records {records}, "
            f"catalogue messages {messages}")


run(line)
