"""The local platform's reaper: ends what a killed platform leaves behind.

    reaper.py DIR... LABEL_VALUE

Started by the platform in a session of its own, it reads lines from the
platform on standard input: "+PGID START KIND" and "-PGID" as the process
groups of instances start and end (their leader's start time, and KIND
"helper" for a spawn.py that holds an instance's tree, "group" for a podman
client), "image NAME" for each image pulled, "cgroup PATH" (once, at the
start) for the parent cgroup that holds the platform's instances, "done"
when the platform has cleaned up itself. When its input ends without "done"
(the platform was killed), it ends what is still listed: each helper is told
to kill its whole tree (as it also does by itself when the platform ends)
and, should it still be there after a while, killed with its group; other
groups are killed. A leader whose start time differs is another process
with a pid used again, and is left alone. Then it kills every process in
the parent cgroup's groups (also what got away from a helper) and removes
them with the parent. Then it removes the containers carrying the platform's
label and the images it pulled, and removes the directories it was given:
an ephemeral data directory whole, of a kept one only what holds no
records (run/, uploads/). It holds a copy of the data directory's lock (the
platform passes it), so that no platform starts on the directory before it
is done.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import time
from typing import Optional

# Run by path (no package around it), this file's folder is sys.path[0].
if __package__:
    from .cgroups import kill_tree
else:
    from cgroups import kill_tree

LABEL = "zvelk.localplatform"
PODMAN = ["podman", "--cgroup-manager=cgroupfs"]
KILL_TREE = signal.SIGUSR1  # spawn.py kills its whole tree
HELPER_SECONDS = 12  # spawn.py gives up killing after 10


def start_time(pid: int) -> Optional[str]:
    """The kernel's start time of a live process (not a zombie), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else fields[19]


def end_groups(groups: dict) -> None:
    """groups: pgid -> (its leader's start time, kind). A leader that has
    ended is passed over: a helper ends only once its tree has, and the pid
    of another could be that of an unrelated process by now."""
    def ours(pgid: int) -> bool:
        return start_time(pgid) == groups[pgid][0]

    helpers = [pgid for pgid, (_, kind) in groups.items() if kind == "helper" and ours(pgid)]
    for pgid in helpers:
        try:
            os.kill(pgid, KILL_TREE)
        except OSError:
            pass
    deadline = time.monotonic() + HELPER_SECONDS
    while time.monotonic() < deadline and any(ours(pgid) for pgid in helpers):
        time.sleep(0.05)
    for pgid in groups:
        if ours(pgid):
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass


def main(argv) -> int:
    *dirs, label = argv
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    groups, images, cgroup = {}, set(), ""
    done = False
    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8", "replace").strip()
        if line == "done":
            done = True
        elif line.startswith("+"):
            pgid, start, kind = (line[1:].split() + ["0", "group"])[:3]
            if pgid.isdigit():
                groups[int(pgid)] = (start, kind)
        elif line.startswith("-") and line[1:].isdigit():
            groups.pop(int(line[1:]), None)
        elif line.startswith("image "):
            images.add(line[6:])
        elif line.startswith("cgroup "):
            cgroup = line[7:]
    if done:
        return 0
    end_groups(groups)
    if cgroup:
        kill_tree(cgroup)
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
