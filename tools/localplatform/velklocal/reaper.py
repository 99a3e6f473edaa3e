"""The local platform's reaper: ends what a killed platform leaves behind.

    reaper.py DIR... LABEL_VALUE

Started by the platform in a session of its own, it reads lines from the
platform on standard input: "+PGID" and "-PGID" as instance process groups
start and end, "image NAME" for each image pulled, "done" when the platform
has cleaned up itself. When its input ends without "done" (the platform was
killed), it kills the process groups still listed, removes the containers
carrying the platform's label and the images it pulled, and removes the
directories it was given: an ephemeral data directory whole, of a kept
one only what holds no records (run/, uploads/). It holds a copy of the
data directory's lock (the platform passes it), so that no platform starts
on the directory before it is done.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys

LABEL = "zvelk.localplatform"
PODMAN = ["podman", "--cgroup-manager=cgroupfs"]


def main(argv) -> int:
    *dirs, label = argv
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    groups, images = set(), set()
    done = False
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8", "replace").strip()
        if line == "done":
            done = True
        elif line.startswith("+") and line[1:].isdigit():
            groups.add(int(line[1:]))
        elif line.startswith("-") and line[1:].isdigit():
            groups.discard(int(line[1:]))
        elif line.startswith("image "):
            images.add(line[6:])
    if done:
        return 0
    for pgid in groups:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except OSError:
            pass
    if shutil.which("podman"):
        r = subprocess.run([*PODMAN, "ps", "-aq", "--filter", f"label={LABEL}={label}"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        # One call per container: given one that is gone already,
        # `podman rm --force` would remove none of the others.
        for cid in r.stdout.split():
            subprocess.run([*PODMAN, "rm", "--force", "--time", "0", cid],
                           stdin=subprocess.DEVNULL, capture_output=True)
        if images:
            subprocess.run([*PODMAN, "rmi", "--force", *sorted(images)],
                           stdin=subprocess.DEVNULL, capture_output=True)
    for d in dirs:
        # rm works without recursion: any depth goes.
        subprocess.run(["rm", "-rf", "--one-file-system", "--", d], stdin=subprocess.DEVNULL,
                       capture_output=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
