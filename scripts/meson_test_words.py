"""scripts/test's reading of the words it passes to `meson test`, run by
meson's own Python so that meson's parser reads them:
    meson runpython scripts/meson_test_words.py -C DIR WORDS...
prints "refuse REASON" for words meson test would refuse, else "list"
when they only list the tests, else "run LOG", the log meson writes for
them."""

import argparse
import os
import sys

from mesonbuild import mtest


class Parser(argparse.ArgumentParser):
    def error(self, message):
        print("refuse", message)
        sys.exit(0)


parser = Parser(prog="meson test", add_help=False)
mtest.add_arguments(parser)
options, unknown = parser.parse_known_args(sys.argv[1:])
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
    print("list" if options.list else "run", log)
