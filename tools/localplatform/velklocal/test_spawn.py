"""The exec helper: nothing a program starts outlives it, whichever way it
ends (the reaper's request included); it ends as the program did; the port
it holds is free for the program."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from . import reaper
from .spawn import KILL_TREE

# An escape of each kind, each of which ignores SIGTERM, then the program.
ESCAPES = ("setsid sh -c 'trap \"\" TERM; exec sleep {m}1' & "
           "(trap '' TERM; exec sleep {m}2 &); "
           "setsid sh -c '(trap \"\" TERM; exec sleep {m}3 &)'; ")


def marked(marker: str) -> list:
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def sleeping(marker: str) -> set:
    """The marks N of the `sleep <marker>N` processes that run: each one has
    got past its `trap` to the exec."""
    found = set()
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        mark = argv[1] if argv[:1] == [b"sleep"] and len(argv) > 1 else b""
        if len(mark) == len(marker) + 1 and mark.startswith(marker.encode()):
            found.add(mark[-1:].decode())
    return found


def wait_for(check, limit=5.0):
    deadline = time.monotonic() + limit
    while not check():
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.02)


def marker() -> str:
    return f"9{os.getpid() % 1000}{time.monotonic_ns() % 10**6}"


# A grace far longer than the wait for the helper's end: a helper that
# waited it out, where it must not, fails the wait.
NO_GRACE = 600


@pytest.mark.parametrize("how, program, rc, grace", [
    # SIGTERM reaches every process; the ones that ignore it are killed
    # after the grace, also when the program has ended before (the others
    # may be finishing what they do).
    ("term", "exec sleep {m}0", -signal.SIGTERM, 0.5),
    ("term", "trap '' TERM; exec sleep {m}0", -signal.SIGKILL, 0.5),
    ("kill tree", "exec sleep {m}0", -signal.SIGKILL, NO_GRACE),
    ("lifeline", "exec sleep {m}0", -signal.SIGKILL, NO_GRACE),
    # What the program leaves behind ends with it.
    ("program ends", "sleep 1; exit 3", 3, NO_GRACE),
])
def test_no_process_outlives_the_helper(helper, how, program, rc, grace):
    m = marker()
    p = helper(ESCAPES.format(m=m) + program.format(m=m), grace=grace)
    # Every escape, and the program when it sleeps, past its trap.
    want = {"1", "2", "3"} | ({"0"} if "{m}0" in program else set())
    wait_for(lambda: want <= sleeping(m))
    began = time.monotonic()
    if how == "term":
        p.send_signal(signal.SIGTERM)
    elif how == "kill tree":
        p.send_signal(KILL_TREE)
    elif how == "lifeline":
        helper.cut()
    assert p.wait(timeout=60) == rc
    if grace != NO_GRACE:
        # The kill comes no sooner than the grace after the signal.
        assert time.monotonic() - began >= grace
    assert marked(m) == []


def test_it_ends_as_the_program_did(helper):
    for script, rc in [("exit 0", 0), ("exit 7", 7), ("kill -KILL $$", -signal.SIGKILL),
                       ("kill -SEGV $$", -signal.SIGSEGV), ("exec /nonexistent", 127)]:
        assert helper(script).wait(timeout=10) == rc, script


def test_the_held_port_is_free_for_the_program(helper):
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    port = held.getsockname()[1]
    p = helper(f"exec {sys.executable} -c 'import socket; socket.socket().bind((\"127.0.0.1\", "
               f"{port})); print(\"bound\")'", held=held.fileno())
    held.close()
    assert (p.wait(timeout=10), p.stdout.read()) == (0, b"bound\n")


def test_the_reaper_ends_helpers_it_knows_and_only_those(helper):
    m = marker()
    p = helper(ESCAPES.format(m=m) + f"exec sleep {m}0")
    other = subprocess.Popen(["sleep", f"{m}9"], start_new_session=True)
    try:
        wait_for(lambda: sleeping(m) == {"0", "1", "2", "3", "9"})
        # A pid whose start time differs is another process by now.
        reaper.end_groups({p.pid: (reaper.start_time(p.pid), "helper"),
                           other.pid: ("1", "group")})
        assert p.wait(timeout=5) == -signal.SIGKILL
        assert marked(m) == [str(other.pid)]
    finally:
        other.kill()
        other.wait()



# The shell above the app ends at SIGTERM at once; the app, finishing what
# it does, is not cut short before the grace is over.
FINISHING = ("(trap 'sleep 0.3; echo finished; exit 0' TERM; "
             "echo ready; while :; do sleep 0.05; done) & wait")


def test_a_stop_lets_the_app_below_a_shell_finish(helper):
    p = helper(FINISHING, grace=10)
    assert p.stdout.readline() == b"ready\n"
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=10) == -signal.SIGTERM
    assert p.stdout.read().endswith(b"finished\n")


def test_a_spare_runs_the_command_it_is_given(helper, tmp_path):
    p = helper.spare()
    command = {"argv": ["/bin/sh", "-c", 'echo "$A $PWD"; cat; exit 4'],
               "env": {"A": "two\nlines", "PATH": "/usr/bin:/bin"}, "cwd": str(tmp_path),
               "cgroup": ""}
    p.stdin.write((json.dumps(command) + "\n").encode())
    p.stdin.close()
    # Its environment and folder, standard input from /dev/null.
    assert (p.wait(timeout=10), p.stdout.read()) == (4, f"two\nlines {tmp_path}\n".encode())


@pytest.mark.parametrize("how", ["input ends", "lifeline"])
def test_a_spare_that_is_given_nothing_starts_nothing(helper, how):
    p = helper.spare()
    if how == "input ends":
        p.stdin.close()
    else:
        helper.cut()
    assert (p.wait(timeout=10), p.stdout.read()) == (0, b"")
