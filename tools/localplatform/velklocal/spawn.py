"""The exec helper between the platform and one instance's process.

    spawn.py GRACE LIFELINE_FD HELD_FD [--cgroup PROCS_FILE] -- PROGRAM ARG...
    spawn.py GRACE LIFELINE_FD --wait

The platform starts it by path in a session of its own, without a
`preexec_fn`. It makes itself a child subreaper, so that whatever the
program starts stays below it, `setsid` and double forks included; then it
starts the program and holds that tree until it has ended:

- SIGTERM: passed on to every process of the tree; the ones still there
  GRACE seconds later are killed (the program's end does not cut that
  short while others of the tree still run);
- SIGUSR1: every process of the tree is killed at once;
- the end of LIFELINE_FD (a pipe whose other end only the platform holds:
  the platform is gone, however it ended): every process is killed;
- the program ends: what it left behind is killed.

It then ends as the program did: with its status, or by its signal.
HELD_FD (or -1) is a socket the platform bound to reserve the instance's
port; it is closed as the program starts, so the port is free for it.

With --cgroup, the program joins the cgroup whose `cgroup.procs` is
PROCS_FILE before it is started (it does not start, status 127, if it
cannot), so that everything it starts is in that group, also what gets
away from this helper (an app that kills it): signals reach the tree
through the group and the tree is killed by emptying it (cgroups.py,
loaded by path: this runs with -I -S). Without it, the tree is found by
parent ids in /proc, and a process that forks faster than it is killed
may get away.

With --wait it is a spare, started before it is needed: it makes itself
ready and waits for one line of JSON on standard input, {"argv": [...],
"env": {...}, "cwd": "...", "cgroup": "PROCS_FILE or empty"}, then runs
that program as above (its standard input from /dev/null, no held port),
so that an instance's start does not wait for this helper's own start.
It ends, having started nothing, when its input ends without a line or
the lifeline ends.

Only the standard library, one thread: prctl through ctypes is safe here.
"""

from __future__ import annotations

import os
import resource
import select
import signal
import sys
import time
import types
from importlib.machinery import SourceFileLoader

PR_SET_CHILD_SUBREAPER = 36
KILL_TREE = signal.SIGUSR1
KILL_LIMIT = 10.0  # seconds of killing and reaping before it gives up


def descendants(root: int) -> list:
    """The live processes below `root`, by their parent ids in /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != b"Z":
            children.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], [root]
    while todo:
        for pid in children.get(todo.pop(), ()):
            found.append(pid)
            todo.append(pid)
    return found


def become_subreaper() -> bool:
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


def load_cgroups():
    """cgroups.py beside this file, without a package around it."""
    # The loader itself, not importlib.util: that one costs a quarter of
    # this helper's start.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgroups.py")
    module = types.ModuleType("cgroups")
    module.__file__ = path
    SourceFileLoader("cgroups", path).exec_module(module)
    return module


class Tree:
    def __init__(self, group=None):
        self.me = os.getpid()
        self.program = 0
        self.status = None  # the program's wait status, once it ended
        self.group = group  # a cgroups.Group that holds the program, or None

    def reap(self) -> bool:
        """Reaps every child that ended; False once no child is left."""
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return False
            if pid == 0:
                return True
            if pid == self.program:
                self.status = status

    def holds_others(self, children: bool) -> bool:
        """Whether processes of the tree are left besides the program
        (`children`: whether this process has children left)."""
        if self.group is not None:
            return bool(self.group.pids())
        return children

    def signal_all(self, sig: int) -> None:
        if self.group is not None:
            self.group.signal(sig)
        else:
            self.signal_descendants(sig)

    def signal_descendants(self, sig: int) -> None:
        for pid in descendants(self.me):
            try:
                os.kill(pid, sig)
            except OSError:
                pass

    def kill_all(self) -> None:
        """Kills and reaps until no child is left. Orphans come to this
        process, so a fork that races the killing is found next round.
        With a group, it is emptied first; then the round below only
        reaps (and kills what a process of the group moved out of it)."""
        if self.group is not None:
            self.group.kill_all(KILL_LIMIT)
        deadline = time.monotonic() + KILL_LIMIT
        while self.reap() and time.monotonic() < deadline:
            self.signal_descendants(signal.SIGKILL)
            time.sleep(0.01)


def start(argv: list, held: int, procs: str, env=None, cwd: str = "") -> int:
    """Forks and execs the program: in the cgroup of `procs`, if given; with
    `env` and in `cwd` (and standard input from /dev/null), if given."""
    pid = os.fork()
    if pid == 0:
        try:
            for sig in (signal.SIGTERM, KILL_TREE, signal.SIGCHLD, signal.SIGINT,
                        signal.SIGHUP):
                signal.signal(sig, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            if procs:
                # Before the exec: nothing of the program runs outside it.
                try:
                    with open(procs, "w") as f:
                        f.write("0")
                except OSError as e:
                    os.write(2, f"cannot join the cgroup {procs}: {e.strerror}\n".encode())
                    os._exit(127)
            if held >= 0:
                os.close(held)
            if cwd:
                os.chdir(cwd)
            if env is not None:
                null = os.open(os.devnull, os.O_RDONLY)
                os.dup2(null, 0)
                os.close(null)
                os.execve(argv[0], argv, env)
            os.execv(argv[0], argv)
        except OSError as e:
            os.write(2, f"cannot start {argv[0]}: {e.strerror}\n".encode())
        os._exit(127)
    return pid


def wait_for_command(lifeline: int):
    """The one line of JSON a spare helper is sent on standard input, or
    None when the input ends without one or the platform is gone."""
    import json
    poller = select.poll()
    poller.register(0, select.POLLIN)
    poller.register(lifeline, select.POLLIN)
    data = b""
    while b"\n" not in data:
        ready = {fd for fd, _ in poller.poll()}
        if 0 not in ready:  # only the lifeline: the platform has ended
            return None
        chunk = os.read(0, 1 << 16)
        if not chunk:
            return None
        data += chunk
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.close(null)
    try:
        return json.loads(data)
    except ValueError:
        return None


def spare(grace: float, lifeline: int) -> int:
    """A helper started ahead of need: everything but the program is made
    ready, so that a start costs only the fork and exec of the program."""
    if not become_subreaper():
        os.write(2, b"cannot become a child subreaper\n")
        return 127
    cgroups = load_cgroups()
    command = wait_for_command(lifeline)
    if command is None:
        return 0
    procs = command.get("cgroup") or ""
    group = None
    if procs:
        try:
            group = cgroups.Group.at(os.path.dirname(os.path.abspath(procs)))
        except OSError as e:
            os.write(2, f"cannot use the cgroup of {procs}: {e}\n".encode())
            return 127
    return run(grace, lifeline, -1, command["argv"], procs, group, True,
               env=command["env"], cwd=command["cwd"])


def main(args: list) -> int:
    grace, lifeline = float(args[0]), int(args[1])
    if args[2:] == ["--wait"]:
        return spare(grace, lifeline)
    held = int(args[2])
    procs = ""
    rest = args[3:]
    if rest[:1] == ["--cgroup"] and len(rest) > 1:
        procs, rest = rest[1], rest[2:]
    if rest[:1] != ["--"] or len(rest) < 2:
        os.write(2, b"usage: spawn.py GRACE LIFELINE_FD HELD_FD [--cgroup PROCS_FILE] "
                    b"-- PROGRAM ARG...\n       spawn.py GRACE LIFELINE_FD --wait\n")
        return 127
    argv = rest[1:]
    group = None
    if procs:
        try:
            group = load_cgroups().Group.at(os.path.dirname(os.path.abspath(procs)))
        except (OSError, ImportError) as e:
            os.write(2, f"cannot use the cgroup of {procs}: {e}\n".encode())
            return 127
    # Orphans come to this process, also with a group that holds them: it
    # reaps them (the machine's init may not). With a group, only once the
    # program has started: loading ctypes takes as long as the rest of this
    # helper's start, and the group holds what the program forks meanwhile.
    if group is None and not become_subreaper():
        os.write(2, b"cannot become a child subreaper\n")
        return 127
    return run(grace, lifeline, held, argv, procs, group, group is None)


def run(grace: float, lifeline: int, held: int, argv: list, procs: str, group,
        subreaper: bool, env=None, cwd: str = "") -> int:
    """Starts the program and holds its tree until it has ended."""
    os.set_inheritable(lifeline, False)
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    signal.set_wakeup_fd(wake_w)
    asked = []
    for sig in (signal.SIGTERM, KILL_TREE, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda signum, frame: asked.append(signum))
    signal.signal(signal.SIGCHLD, lambda signum, frame: None)

    tree = Tree(group)
    tree.program = start(argv, held, procs, env, cwd)
    if not subreaper:
        become_subreaper()
    if held >= 0:
        os.close(held)
    # poll, not select: the platform's descriptor numbers may exceed 1023.
    poller = select.poll()
    poller.register(wake_r, select.POLLIN)
    poller.register(lifeline, select.POLLIN)
    kill_at = None
    while True:
        others = tree.reap()
        if tree.status is not None:
            # Ended by itself: what it left goes at once. Asked to stop: the
            # rest has its grace too, for the shell above an app ends at
            # SIGTERM while the app finishes its requests.
            if kill_at is None or kill_at == 0.0 or not tree.holds_others(others):
                break
        while asked:
            sig = asked.pop(0)
            if sig == KILL_TREE:
                kill_at = 0.0
            elif kill_at is None:
                tree.signal_all(signal.SIGTERM)
                kill_at = time.monotonic() + grace
        if kill_at is not None and time.monotonic() >= kill_at:
            break
        timeout = 5.0 if kill_at is None else max(0.0, kill_at - time.monotonic())
        if tree.status is not None:
            timeout = min(timeout, 0.05)  # members of a group may not be children
        ready = {fd for fd, _ in poller.poll(timeout * 1000)}
        if lifeline in ready:  # readable or hung up: its only writer has ended
            break
        if wake_r in ready:
            try:
                os.read(wake_r, 512)
            except BlockingIOError:
                pass
    tree.kill_all()
    status = tree.status
    if status is None:
        return 128 + signal.SIGKILL
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        # Ends by the same signal, without leaving a core file of its own.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if sig not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(sig, signal.SIG_DFL)
        os.kill(os.getpid(), sig)
        return 128 + sig
    return os.WEXITSTATUS(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
