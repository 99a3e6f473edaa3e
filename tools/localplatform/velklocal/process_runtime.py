"""The process runtime: the version's `run` through /bin/sh -c, with the
user's rights, below an exec helper (spawn.py) in a session of its own.
A spare helper is always ready, so a start does not wait for a Python to
start first.

Where the platform can make cgroups, every process of an instance lives in
a cgroup of its own, joined before the program starts: whatever it forks,
`setsid` and fork loops included, is ended with the instance, and a helper
that dies (killed by the app itself, say) ends the instance and what it
left. Without cgroups the helper holds the tree alone, as a child
subreaper that finds its processes through /proc: a process that keeps
forking can outrun it, and one that kills the helper escapes it.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import threading
from typing import Callable, Optional

from .runtime import BASE_PATH, Exit, Runtime, Spec, StartError, describe_exit, \
    first_problem, instance_env

SPAWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.py")
KILL_TREE = signal.SIGUSR1  # spawn.py kills its whole tree at once
STOP_SECONDS = 3.0  # from SIGTERM to SIGKILL
READ_LIMIT = 8192  # bytes of one output line; a longer one comes in pieces
READER_WAIT = 5.0  # for the output's last lines once the processes are gone


class Lifeline:
    """A pipe whose write end only this process holds (it is not
    inherited), the read end passed to every helper: it ends when this
    process ends, however it ends, and each helper then ends its tree."""

    def __init__(self):
        self._lock = threading.Lock()
        self._fds: Optional[tuple] = None

    def fd(self) -> int:
        with self._lock:
            if self._fds is None:
                self._fds = os.pipe()
            return self._fds[0]

    def close(self) -> None:
        with self._lock:
            fds, self._fds = self._fds, None
        for fd in fds or ():
            os.close(fd)


class Helpers:
    """The helpers that run, by pid, so that a signal reaches a helper only
    while it is this platform's child (never a process that has its pid
    since)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._procs: dict = {}

    def add(self, proc: subprocess.Popen) -> None:
        with self._lock:
            self._procs[proc.pid] = proc

    def remove(self, proc: subprocess.Popen) -> None:
        with self._lock:
            self._procs.pop(proc.pid, None)

    def signal(self, proc: subprocess.Popen, sig: int) -> None:
        with self._lock:
            if self._procs.get(proc.pid) is not proc:
                return
            try:
                proc.send_signal(sig)
            except OSError:
                pass


def read_lines(stream, line: Callable[[str], None]) -> None:
    """Passes on every line of `stream` until its end."""
    try:
        while True:
            raw = stream.readline(READ_LIMIT)
            if not raw:
                return
            line(raw.decode("utf-8", "replace").rstrip("\r\n"))
    except (OSError, ValueError):
        return


class ProcessHandle:
    def __init__(self, runtime: "ProcessRuntime", proc: subprocess.Popen, group, port: int,
                 sink):
        self._runtime = runtime
        self._proc = proc
        self._group = group  # a cgroups.Group, or None
        self.port = port
        self.what = f"process {proc.pid}"
        self.exit: Optional[Exit] = None
        self._sink = sink
        self._watcher = threading.Thread(target=self._watch, daemon=True,
                                         name=f"watch {proc.pid}")
        self._watcher.start()

    def terminate(self) -> None:
        # Through the helper, which passes it on to every process and then
        # waits for all of them (not only the program) until the grace ends.
        self._runtime.helpers.signal(self._proc, signal.SIGTERM)

    def kill(self) -> None:
        if self._group is not None:
            self._group.kill_all()
        self._runtime.helpers.signal(self._proc, KILL_TREE)

    def _watch(self) -> None:
        proc, runtime = self._proc, self._runtime
        reader = threading.Thread(target=read_lines, args=(proc.stdout, self._sink.output),
                                  daemon=True)
        reader.start()
        rc = proc.wait()
        runtime.helpers.remove(proc)
        if self._group is not None:
            # What the program left, should its helper have gone first.
            self._group.remove()
        reader.join(READER_WAIT)
        proc.stdout.close()
        runtime.reaper.forget(proc.pid)
        self.exit = Exit(rc, describe_exit(rc))
        self._sink.ended()


class Spares:
    """One exec helper started ahead of need (spawn.py --wait): an
    instance's start hands it its command instead of waiting for a new
    Python to start, and the next spare starts in the background."""

    def __init__(self, lifeline: Lifeline):
        self._lifeline = lifeline
        self._lock = threading.Lock()
        self._spare: Optional[subprocess.Popen] = None
        self._closed = False

    def _new(self) -> subprocess.Popen:
        fd = self._lifeline.fd()
        return subprocess.Popen([sys.executable, "-I", "-S", SPAWN, str(STOP_SECONDS), str(fd),
                                 "--wait"], cwd="/", env={"PATH": BASE_PATH, "LANG": "C.UTF-8"},
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True, pass_fds=(fd,))

    def take(self) -> subprocess.Popen:
        with self._lock:
            proc, self._spare = self._spare, None
            closed = self._closed
        if proc is not None and proc.poll() is not None:
            _end(proc)
            proc = None
        if proc is None:
            proc = self._new()
        if not closed:
            threading.Thread(target=self._refill, daemon=True, name="spare helper").start()
        return proc

    def _refill(self) -> None:
        with self._lock:
            if self._closed or self._spare is not None:
                return
        proc = self._new()
        with self._lock:
            if not self._closed and self._spare is None:
                self._spare, proc = proc, None
        if proc is not None:
            _end(proc)

    def close(self) -> None:
        with self._lock:
            self._closed = True
            proc, self._spare = self._spare, None
        if proc is not None:
            _end(proc)


def _end(proc: subprocess.Popen) -> None:
    """Ends a spare that was given no command: its input ends."""
    try:
        proc.stdin.close()
    except OSError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()


class ProcessRuntime(Runtime):
    name = "process"
    grace = STOP_SECONDS

    def __init__(self, reaper, cgroups=None):
        """`cgroups`: the cgroups.Holder whose groups hold instances, or
        None to rely on the helper alone."""
        self.reaper = reaper
        self.cgroups = cgroups
        self.helpers = Helpers()
        self.lifeline = Lifeline()
        self.spares = Spares(self.lifeline)
        self._serial = 0
        self._lock = threading.Lock()

    def _group_name(self, spec: Spec) -> str:
        with self._lock:
            self._serial += 1
            return f"{spec.app}-{spec.index}-{self._serial}"

    def start(self, spec, port, held, sink):
        if spec.kind != "build":
            raise StartError(f"the process runtime cannot run a version of kind {spec.kind}")
        env = instance_env(spec, port, "127.0.0.1", os.environ.get("HOME", "/"))
        problem = first_problem(spec.env, line_breaks=True)
        if problem:
            raise StartError(problem)
        group = None
        if self.cgroups is not None:
            try:
                group = self.cgroups.make(self._group_name(spec))
            except OSError as e:
                raise StartError(f"cannot make its cgroup: {e.strerror or e}")
        command = {"argv": ["/bin/sh", "-c", spec.run], "env": env, "cwd": spec.path,
                   "cgroup": group.procs if group is not None else ""}
        try:
            proc = self.spares.take()
        except OSError as e:
            if group is not None:
                group.remove()
            raise StartError(e.strerror or str(e))
        # The port is the app's from now on: the helper is ready, so the
        # app's own start is all that is left before it binds the port.
        held.close()
        try:
            proc.stdin.write((json.dumps(command) + "\n").encode())
            proc.stdin.close()
        except OSError:
            _end(proc)
            if group is not None:
                group.remove()
            raise StartError("its exec helper ended before it was given the instance")
        self.helpers.add(proc)
        self.reaper.watch(proc.pid, helper=True)
        return ProcessHandle(self, proc, group, port, sink)

    def close(self) -> None:
        self.spares.close()
        if self.cgroups is not None:
            self.cgroups.remove_all()
