"""shellsessd: the sessions counted and listed from the utmp file under the
root (append a user-process record to it, e.g. with Python's struct in the
layout of <utmp.h>, to see one appear)."""
from statusline import call, prop, root_path, run

NAME = ("xyz.openbmc_project.tarnel.shellsessd",
        "/xyz/openbmc_project/shellsessds",
        "xyz.openbmc_project.shellsessds")


def line():
    count = prop(*NAME, "counts")
    sessions = call(*NAME, "getSessionInfo", "")[0]
    listed = ", ".join(f"{key} {user}@{host}"
                       for key, (user, host) in sorted(sessions.items()))
    return (f"{count} sessions counted ({listed or 'none listed'}); "
            f"utmp {root_path('/run/utmp')}")


run(line)
