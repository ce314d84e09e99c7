"""A small meson project for a test of the tree's scripts (sim/run,
scripts/test): its files written under a work folder, set up beside them."""

import os
import subprocess


def set_up(work, files):
    """Writes `files` (name -> text) into `work`/project and sets it up in
    `work`/build; the two folders."""
    source = os.path.join(work, "project")
    os.makedirs(source)
    for name, text in files.items():
        with open(os.path.join(source, name), "w") as f:
            f.write(text)
    build = os.path.join(work, "build")
    subprocess.run(["meson", "setup", build, source], check=True,
                   capture_output=True, timeout=120)
    return source, build
