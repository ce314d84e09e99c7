"""What the processes' logs tell the one who stops the simulation: each
UBSan report line, named with its process, and each death the supervisor
noted, with the last lines the process wrote before it.

UBSan writes its reports to the program's standard error whatever its
log_path says (GCC's runtime beside ASan's), so a daemon's land in its log
under logs/, where no test looks. `sim/run --stop` writes these findings
to its standard error, which the tests pass on to their own: there
scripts/test finds the reports, as it finds those of any program a test
starts."""

import os
import re
import select
import time

from .service import NOTE

# A UBSan report line as the runtime writes it, and the stack lines after
# it (print_stacktrace=1).
REPORT = ": runtime error: "
STACK = re.compile(r"^    #\d")
# A report line shown again among a death's last lines: named once only,
# so the same report is not counted twice.
SHOWN_AGAIN = ": runtime error (named above): "
DEATH = re.compile(r"\(pid \d+\) (?:exited with status|killed by) ")
LAST_LINES = 5
CONTROL = re.compile(r"[\x00-\x1f\x7f]")


def escaped(line):
    """Outside text with its control characters escaped."""
    return CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", line)


def log_findings(name, text):
    """The findings of one process's log `text` (`name`: the process), as
    lines: its UBSan reports named, then the supervisor's notes, each death
    with the last lines before it (not empty ones, nor a report's stack,
    which is named above). A started process may write before the note of
    its start: only a death ends what a process wrote."""
    reports, notes, recent, shown = [], [], [], None
    in_report = False
    for raw in text.splitlines():
        line = escaped(raw)
        if raw.startswith(NOTE):
            in_report = False
            note = line[len(NOTE):]
            if DEATH.search(note):
                last = recent[-LAST_LINES:]
                notes.append(f"sim: {note}; its last lines:")
                if not last:
                    notes.append("sim:   (none)")
                elif last == shown:
                    notes.append("sim:   (the same as before its last "
                                 "death)")
                else:
                    notes += [f"sim:   | {r}" for r in last]
                shown = last
                recent = []
            else:
                notes.append(f"sim: {note}")
            continue
        if REPORT in raw:
            reports.append(f"sim: {name}: {line}")
            in_report = True
            recent.append(line.replace(REPORT, SHOWN_AGAIN, 1))
            continue
        if in_report and STACK.match(raw):
            reports.append(line)
            continue
        in_report = False
        if line.strip():
            recent.append(line)
    return reports + notes


def findings(logs):
    """The findings of every process's log in the folder `logs` (NAME.log),
    by name; empty when there are none."""
    try:
        names = sorted(n for n in os.listdir(logs) if n.endswith(".log"))
    except OSError:
        return []
    lines = []
    for file_name in names:
        try:
            with open(os.path.join(logs, file_name), "rb") as f:
                text = f.read().decode(errors="replace")
        except OSError:
            continue
        lines += log_findings(file_name[:-len(".log")], text)
    return lines


def write_within(fd, data, timeout):
    """Writes `data` to the file descriptor `fd` unless its reader takes
    more than `timeout` seconds to make room (a pipe nobody reads) or is
    gone: the one who tells is never held for good. The blocking mode of
    `fd` is left alone (its description may be shared with a test):
    each write of at most PIPE_BUF bytes goes where poll() found room."""
    deadline = time.monotonic() + timeout
    poller = select.poll()
    poller.register(fd, select.POLLOUT)
    try:
        while data:
            left = deadline - time.monotonic()
            if left <= 0 or not poller.poll(left * 1000):
                return False
            data = data[os.write(fd, data[:select.PIPE_BUF]):]
    except OSError:
        return False
    return True
