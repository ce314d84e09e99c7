"""How each python test of the tree runs its table of cases and ends: a
FAIL line per problem, the closing line "N passed, N failed" and the exit
status."""

import sys


def finish(problems):
    for p in problems:
        print("FAIL:", p)
    print("1 passed, 0 failed" if not problems else "0 passed, 1 failed")
    sys.exit(1 if problems else 0)


def check_all(cases, check):
    """Runs `check(case, failures)` for each case; the failures."""
    failures = []
    for case in cases:
        check(case, failures)
    return failures
