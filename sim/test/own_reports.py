"""The UBSan report the simulation tests' own daemons write, as the
runtime writes one, and how such a test marks its own reports in what it
passes on: scripts/test counts those of the simulation's daemons, not
these."""

REPORT = ("/src/zones.cpp:41:17: runtime error: signed integer overflow: "
          "2147483647 + 1 cannot be represented in type 'int'")
STACK = "    #0 0x55d0c0de in readZones /src/zones.cpp:41"
# Shell lines that write the report and its stack line to the standard
# error, from the environment REPORT_ENV.
WRITE_REPORT = 'echo "$REPORT" >&2; echo "$STACK" >&2'
REPORT_ENV = {"REPORT": REPORT, "STACK": STACK}


def marked_own(text):
    """`text` with each report marked as the test's own."""
    return text.replace(": runtime error: ", ": runtime error (test's own): ")
