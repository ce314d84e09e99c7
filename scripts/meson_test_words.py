"""scripts/test's reading of the words it passes to `meson test`, run by
meson's own Python (`meson runpython`) so that meson's parser reads them:
    meson runpython scripts/meson_test_words.py words|build -C DIR WORDS...
prints "refuse REASON" for words meson test would refuse (only after the
build, or as it runs), else "list" when they only list the tests, else
"run LOG", the log meson writes for them. "words" reads the words alone;
"build" also checks them against the build in DIR, set up (not built):
its test setups, each test name against the tests the run would take,
chosen as `meson test --list` chooses them, each suite of `--suite` and
`--no-suite` against the tests' suites and, without names, whether they
and the test setup leave any test to run."""

import argparse
import contextlib
import io
import os
import sys

from mesonbuild import mtest


class Parser(argparse.ArgumentParser):
    def error(self, message):
        print("refuse", message)
        sys.exit(0)


def setup_fault(options):
    """Why the build dir does not take these words, or None."""
    from mesonbuild.programs import ExternalProgram
    if options.verbose and options.quiet:
        return "-v and -q: a run is either verbose or quiet"
    if options.gdb and options.wrapper:
        return "--gdb and --wrapper: gdb is the wrapper of a --gdb run"
    if options.wrapper and not ExternalProgram(options.wrapper[0],
                                               silent=True).found():
        return f"--wrapper: no program {options.wrapper[0]!r}"
    options.no_rebuild = True
    with contextlib.redirect_stdout(io.StringIO()), \
            mtest.TestHarness(options) as harness:
        return (test_setup_fault(harness, options)
                or selection_fault(harness) or names_fault(harness))


def test_setup_fault(harness, options):
    """Why the build has no test setup as the words name it, or None."""
    # Without --setup, the default setup (if the build has one).
    name = options.setup
    if not name:
        return None
    setups = harness.build_data.test_setups
    main = harness.build_data.project_name

    def shown(setup):
        """A setup as named on the command line."""
        return setup.removeprefix(main + ":")

    projects = sorted({t.project_name for t in harness.tests} or {main})
    for project in projects:
        full = name if ":" in name else f"{project}:{name}"
        if full not in setups:
            known = ", ".join(repr(shown(s)) for s in sorted(setups))
            known = known or "none"
            return (f"unknown test setup {shown(name)!r} (this build "
                    f"has {known})")
        if options.wrapper and setups[full].exe_wrapper:
            return (f"--wrapper: the test setup {shown(name)!r} runs "
                    "every test through a wrapper of its own, and "
                    "meson test takes only one")
    return None


def listed(names):
    return ", ".join(repr(n) for n in names)


def selection_fault(harness):
    """Why --suite and --no-suite do not choose as written, or None: a
    suite no test is in (meson test takes it without a word), or, without
    test names, a run they and the test setup leave no test to (meson
    test would build everything, then say "No suitable tests defined.");
    names are judged by names_fault()."""
    options = harness.options
    empty = [suite for suite in dict.fromkeys(options.include_suites +
                                              options.exclude_suites)
             if not any(harness.test_in_suites(t, [suite])
                        for t in harness.tests)]
    if empty:
        suites = "suite" if len(empty) == 1 else "suites"
        return (f"no test is in the {suites} {listed(empty)} "
                "(`scripts/test --list` lists the tests)")
    if options.args or harness.get_tests():
        return None
    if not harness.tests:
        return "this build has no test"
    return "--suite, --no-suite and the test setup leave no test to run"


def names_fault(harness):
    """The test names that match no test of the run, or None. meson test
    takes a name as NAME, PROJECT:NAME, :NAME or PROJECT: (every test of
    the project), among the tests --suite, --no-suite and the test setup
    leave; a name that matches none runs nothing, and the others run
    without a word about it."""
    names = harness.options.args
    unknown, left_out = [], []
    for name in dict.fromkeys(names):
        harness.options.args = [name]
        if harness.get_tests():
            continue
        if list(harness.tests_from_args(harness.tests)):
            left_out.append(name)
        else:
            unknown.append(name)
    harness.options.args = names

    reasons = []
    if unknown:
        reasons.append(f"no test matches {listed(unknown)} "
                       "(`scripts/test --list` lists them)")
    if left_out:
        reasons.append(f"no test of this run matches {listed(left_out)}: "
                       "--suite, --no-suite or the test setup leave it out")
    return "; ".join(reasons) or None


parser = Parser(prog="meson test", add_help=False)
mtest.add_arguments(parser)
options, unknown = parser.parse_known_args(sys.argv[2:])
if unknown:
    word = unknown[0]
    print("refuse", f"unknown option {word!r}" if word.startswith("-")
          else f"unexpected argument {word!r}")
elif options.num_processes < 1:
    print("refuse", "the job count must be a positive number, not "
          f"{str(options.num_processes)!r}")
elif not options.list and not options.logbase:
    print("refuse", "--logbase needs a name: the closing line counts the "
          "log meson writes, and it writes none without one")
else:
    log = ""
    if options.logbase and not options.gdb:
        log = os.path.join(options.wd, "meson-logs", options.logbase)
        if options.wrapper:
            log += "-" + os.path.basename(options.wrapper[0]).replace(" ", "_")
        elif options.setup:
            log += "-" + options.setup.replace(":", "_").replace(" ", "_")
        log += ".json"
    fault = None
    if sys.argv[1] == "build" and not options.list:
        # A meson whose inner parts differ leaves these to meson test.
        try:
            fault = setup_fault(options)
        except Exception:
            fault = None
    if fault:
        print("refuse", fault)
    else:
        print("list" if options.list else "run", log)
