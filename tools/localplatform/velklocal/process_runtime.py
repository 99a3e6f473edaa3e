"""The process runtime: the version's `run` through /bin/sh -c, with the
user's rights, below an exec helper (spawn.py) in a session of its own.

Where the platform can make cgroups, every process of an instance lives in
a cgroup of its own, joined before the program starts: whatever it forks,
`setsid` and fork loops included, is ended with the instance, and a helper
that dies (killed by the app itself, say) ends the instance and what it
left. Without cgroups the helper holds the tree alone, as a child
subreaper that finds its processes through /proc: a process that keeps
forking can outrun it, and one that kills the helper escapes it.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
from typing import Callable, Optional

from .runtime import Exit, Runtime, Spec, StartError, describe_exit, first_problem, \
    instance_env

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
        lifeline = self.lifeline.fd()
        joins = ["--cgroup", group.procs] if group is not None else []
        argv = [sys.executable, "-I", "-S", SPAWN, str(STOP_SECONDS), str(lifeline),
                str(held.fileno()), *joins, "--", "/bin/sh", "-c", spec.run]
        try:
            proc = subprocess.Popen(argv, cwd=spec.path, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    start_new_session=True, pass_fds=(lifeline, held.fileno()))
        except OSError as e:
            if group is not None:
                group.remove()
            raise StartError(e.strerror or str(e))
        finally:
            held.close()
        self.helpers.add(proc)
        self.reaper.watch(proc.pid, helper=True)
        return ProcessHandle(self, proc, group, port, sink)

    def close(self) -> None:
        if self.cgroups is not None:
            self.cgroups.remove_all()
