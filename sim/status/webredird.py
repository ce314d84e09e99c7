"""webredird: the answer to a plain HTTP request on port 80 of its own
network namespace (port 80 of the machine stays free). Reach it with
`nsenter -n -t PID curl -sI http://127.0.0.1/`."""
import subprocess

from statusline import root_path, run


def line():
    with open(root_path("/run/webredird.pid")) as f:
        pid = f.read().strip()
    head = subprocess.run(
        ["nsenter", "-n", "-t", pid, "curl", "-s", "-o", "/dev/null",
         "-D", "-", "--max-time", "5", "http://127.0.0.1/"],
        capture_output=True, text=True, check=True, timeout=10).stdout
    lines = head.splitlines()
    location = next((l.split(":", 1)[1].strip() for l in lines
                     if l.lower().startswith("location:")), "no Location")
    return (f"{lines[0].strip() if lines else 'no answer'} -> {location}; "
            f"reach it with: nsenter -n -t {pid} curl -sI http://127.0.0.1/")


run(line)
