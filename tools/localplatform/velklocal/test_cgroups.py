"""Cgroups that hold an instance: nothing in one gets away from its kill,
not a fork loop that ignores TERM, not a double fork after setsid, not what
outlives a killed exec helper; removal leaves no directory behind."""

import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from . import cgroups
from .spawn import KILL_TREE
from .test_spawn import ESCAPES, FINISHING, marked, marker, sleeping, wait_for

REAPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reaper.py")
# Forks, each parent leaving at once: a walk through /proc and one kill per
# pid comes too late for the newest child. Should the kill under test fail,
# it ends by itself once its lease file is gone (at the test's end) or
# after five minutes (a test run killed before its end). Its first process
# leaves at once; the second stays to reap the others (a child subreaper),
# as the machine's init may not: every round would leave a zombie.
FORK_LOOP = (f"exec {sys.executable} -c 'import ctypes, os, signal, sys, time\n"
             "for s in (signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_IGN)\n"
             "if os.fork(): os._exit(0)\n"
             "ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)\n"
             "if os.fork():\n"
             "    while True:\n"
             "        try:\n"
             "            os.wait()\n"
             "        except ChildProcessError:\n"
             "            os._exit(0)\n"
             "end = time.monotonic() + 300\n"
             "while os.path.exists(sys.argv[1]) and time.monotonic() < end:\n"
             "    if os.fork(): os._exit(0)\n' {lease} {m}")


def lease(m: str) -> str:
    return os.path.join(tempfile.gettempdir(), f"zvelk-test-{m}.lease")


def fork_loop(m: str) -> str:
    return FORK_LOOP.format(lease=lease(m), m=m)


def cgroup2_mount() -> str:
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            if fields[2] == "cgroup2":
                return fields[1]
    return ""


@pytest.fixture(params=["detected", "cgroup2"])
def holder(request):
    """A platform's parent cgroup of a name no other test has, removed with
    everything in it on every way out: the one detect() gives, and one of
    cgroup v2 where a machine that holds instances in v1 has that too."""
    label = f"test-{os.getpid()}-{secrets.token_hex(4)}"
    h, reason = cgroups.detect(label)
    if h is None:
        pytest.skip(f"instances are not held in cgroups: {reason}")
    if request.param == "cgroup2" and h.kind != "v2":
        h.remove_all()
        mount = cgroup2_mount()
        if not mount:
            pytest.skip("no cgroup2 hierarchy beside cgroup v1")
        h, reason = cgroups.prepare(os.path.join(mount, cgroups.BASE, label), "v2")
        if h is None:
            pytest.skip(f"cgroup2 at {mount} cannot hold instances: {reason}")
    elif request.param == "cgroup2":
        h.remove_all()
        pytest.skip("detected is cgroup2 already")
    yield h
    h.remove_all()


@pytest.fixture
def m(holder):
    """The marker of a test's processes; any still there at its end (they
    got away from their group, or the group's kill failed) are killed, so
    that none outlives it; then the holder removes what is left."""
    mark = marker()
    open(lease(mark), "w").close()
    yield mark
    os.unlink(lease(mark))
    for _ in range(500):
        left = marked(mark)
        if not left:
            break
        for pid in left:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.01)


@pytest.fixture
def joined(holder):
    """joined(group, script) -> Popen of /bin/sh -c script in `group`."""
    started = []

    def _start(group, script):
        p = subprocess.Popen(["/bin/sh", "-c", 'echo 0 > "$1" && exec /bin/sh -c "$2"', "sh",
                              group.procs, script], start_new_session=True)
        started.append(p)
        return p
    yield _start
    holder.remove_all()
    for p in started:
        if p.poll() is None:
            p.kill()
        p.wait()


def in_group(group, m: str, but=()) -> bool:
    """Every process marked `m` (but the pids `but`) is in `group`, and
    there is one."""
    found = {int(pid) for pid in marked(m)} - set(but)
    return bool(found) and found <= set(group.pids())


def test_a_fork_loop_that_ignores_term_is_killed(m, holder, joined):
    g = holder.make("forks")
    joined(g, fork_loop(m)).wait(timeout=10)  # its first parent has left
    for sig in (signal.SIGTERM, signal.SIGHUP):
        g.signal(sig)
    seen = set(g.pids())
    wait_for(lambda: set(g.pids()) - seen)  # still forking
    assert g.kill_all(limit=10.0)
    assert (g.pids(), marked(m)) == ([], [])


def test_setsid_and_double_forks_stay_in_the_group(m, holder, joined):
    g = holder.make("escapes")
    joined(g, ESCAPES.format(m=m) + f"exec sleep {m}0")
    wait_for(lambda: sleeping(m) == {"0", "1", "2", "3"})
    assert in_group(g, m)
    g.remove()
    assert marked(m) == []


@pytest.mark.parametrize("script", [
    None,  # never had a process
    "exec sleep {m}0",
    # A process may make groups below its own and move into one.
    'mkdir "$G/inner" && echo $$ > "$G/inner/cgroup.procs" && exec sleep {m}0',
])
def test_remove_leaves_no_directory(m, holder, joined, script):
    g = holder.make("removed")
    if script is not None:
        joined(g, f"G={g.path}; " + script.format(m=m))
        wait_for(lambda: in_group(g, m))
    g.remove()
    assert not os.path.exists(g.path)
    assert marked(m) == []
    g.remove()  # once more: nothing to do


def test_kill_tree_removes_every_group_and_the_parent(m, holder, joined):
    for i in range(3):
        joined(holder.make(f"g{i}"), f"exec sleep {m}{i}")
    joined(holder.make("forks"), fork_loop(m))
    wait_for(lambda: sleeping(m) == {"0", "1", "2"})
    # Not a platform's parent (not below the base): left alone.
    cgroups.kill_tree(os.path.join(holder.parent, "g0"))
    assert sleeping(m) == {"0", "1", "2"}
    cgroups.kill_tree(holder.parent)
    assert not os.path.exists(holder.parent)
    assert marked(m) == []


def test_make_refuses_a_path_and_a_name_in_use(holder):
    for bad in ("a/b", "..", ""):
        with pytest.raises(OSError):
            holder.make(bad)
    holder.make("twice")
    with pytest.raises(FileExistsError):
        holder.make("twice")


# The exec helper with a cgroup --------------------------------------------

@pytest.mark.parametrize("how", ["term", "kill tree", "lifeline", "program ends"])
def test_the_helper_empties_its_group(m, holder, helper, tmp_path, how):
    g = holder.make("helper")
    ends = tmp_path / "end"
    program = (f"while [ ! -e {ends} ]; do sleep 0.05; done; exit 3" if how == "program ends"
               else f"trap '' TERM; exec sleep {m}0")
    p = helper(f"({fork_loop(m)}) & " + ESCAPES.format(m=m) + program, cgroup=g.procs)
    wait_for(lambda: {"1", "2", "3"} <= sleeping(m))
    wait_for(lambda: in_group(g, f"{m}1", but=[p.pid]))
    if how == "program ends":
        ends.touch()
    elif how == "term":
        p.send_signal(signal.SIGTERM)
    elif how == "kill tree":
        p.send_signal(KILL_TREE)
    elif how == "lifeline":
        helper.cut()
    assert p.wait(timeout=30) == (3 if how == "program ends" else -signal.SIGKILL)
    assert (g.pids(), marked(m)) == ([], [])


def test_what_outlives_a_killed_helper_is_still_in_its_group(m, holder, helper):
    g = holder.make("orphans")
    p = helper(ESCAPES.format(m=m) + f"kill -KILL $PPID; exec sleep {m}0", cgroup=g.procs)
    assert p.wait(timeout=10) == -signal.SIGKILL
    wait_for(lambda: sleeping(m) == {"0", "1", "2", "3"})
    assert in_group(g, m)
    assert g.kill_all()
    assert marked(m) == []


@pytest.mark.parametrize("where, message", [
    ("{group}/nonexistent/cgroup.procs", b"cannot join the cgroup"),
    ("/tmp/cgroup.procs", b"cannot use the cgroup"),
])
def test_the_program_does_not_start_outside_its_group(holder, helper, where, message):
    g = holder.make("missing")
    p = helper("echo started", cgroup=where.format(group=g.path))
    assert p.wait(timeout=10) == 127
    out = p.stdout.read()
    assert message in out and b"started" not in out


# The reaper ----------------------------------------------------------------

@pytest.mark.parametrize("ending, removed", [("", True), ("done\n", False)])
def test_the_reaper_kills_the_groups_of_a_killed_platform(m, holder, joined, tmp_path, ending,
                                                          removed):
    for i in range(2):
        joined(holder.make(f"g{i}"), f"exec sleep {m}{i}")
    wait_for(lambda: sleeping(m) == {"0", "1"})
    # Run by path, as the platform runs it: cgroups is a plain module then.
    label = os.path.basename(holder.parent)
    r = subprocess.run([sys.executable, REAPER, str(tmp_path / "run"), label],
                       input=f"cgroup {holder.parent}\n{ending}".encode(), capture_output=True,
                       timeout=120)
    assert (r.returncode, r.stderr) == (0, b"")
    assert os.path.exists(holder.parent) != removed
    assert (marked(m) == []) == removed


def test_a_stop_lets_the_app_below_a_shell_finish_in_its_group(holder, helper):
    g = holder.make("finishing")
    p = helper(FINISHING, grace=10, cgroup=g.procs)
    assert p.stdout.readline() == b"ready\n"
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=10) == -signal.SIGTERM
    assert p.stdout.read().endswith(b"finished\n") and g.pids() == []
