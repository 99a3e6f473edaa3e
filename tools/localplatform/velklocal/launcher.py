"""The instances of the platform: what their runners share (the runtimes,
the port pool, the clock, the run logs) and the link to the reaper.

Runtimes (runtime.py is their interface):
  process  the version's `run` as processes of the user, each instance in a
           cgroup of its own where the platform can make one
           (process_runtime.py);
  podman   the same in a podman container (podman_runtime.py);
  none     nothing runs; a simulated process writes made-up log lines
           (sim_runtime.py).
A version made by pushimage runs its image in podman under the process and
podman runtimes. Every helper and podman client is reported to the reaper
(reaper.py), which ends what they hold and removes the platform's
containers should the platform be killed.
"""

from __future__ import annotations

import os
import subprocess
import threading
from typing import Callable, Optional

from .lifecycle import LISTEN_TIMEOUT, Clock, Runner, stop_all
from .podman_runtime import PodmanRuntime
from .ports import PortPool
from .process_runtime import ProcessRuntime
# The reaper runs as a script of its own (by path, no package around it),
# so what both need is defined there.
from .reaper import start_time
from .runtime import Spec
from .sim_runtime import SimRuntime

RUNTIMES = ("process", "podman", "none")


def platform_id() -> str:
    """This platform's label value: its pid and start time, so that a pid
    used again by another process does not pass for it."""
    return f"{os.getpid()}-{start_time(os.getpid())}"


def id_alive(pid_start: str) -> bool:
    pid, _, start = pid_start.partition("-")
    return pid.isdigit() and start_time(int(pid)) == start


class ReaperLink:
    """The line protocol to reaper.py: "+PGID START KIND" (a process group
    whose leader has that start time; KIND "helper" for spawn.py, else
    "group"), "-PGID", "image NAME", "cgroup PATH", "done"."""

    def __init__(self, proc: Optional[subprocess.Popen]):
        self._proc = proc
        self._lock = threading.Lock()

    def _send(self, line: str) -> None:
        if self._proc is None:
            return
        with self._lock:
            try:
                self._proc.stdin.write((line + "\n").encode())
                self._proc.stdin.flush()
            except (OSError, ValueError):
                pass

    def watch(self, pgid: int, helper: bool = False) -> None:
        self._send(f"+{pgid} {start_time(pgid) or 0} {'helper' if helper else 'group'}")

    def forget(self, pgid: int) -> None:
        self._send(f"-{pgid}")

    def image(self, name: str) -> None:
        self._send(f"image {name}")

    def cgroup(self, path: str) -> None:
        self._send(f"cgroup {path}")

    def close(self) -> None:
        if self._proc is None:
            return
        self._send("done")
        with self._lock:
            try:
                self._proc.stdin.close()
            except OSError:
                pass
        try:
            self._proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        self._proc = None


class Launcher:
    def __init__(self, runtime: str, state_dir: str, runlogs, reaper: ReaperLink, label: str,
                 restart_delay: float, log_interval: float,
                 listen_timeout: float = LISTEN_TIMEOUT, cgroups=None, clock=None):
        """`runlogs`: the run-log store the instances write to; `cgroups`:
        the cgroups.Holder of the process runtime, or None."""
        self.runtime = runtime
        self.runlogs = runlogs
        self.reaper = reaper
        self.label = label
        self.restart_delay = restart_delay
        self.listen_timeout = listen_timeout
        self.clock = clock or Clock()
        self.ports = PortPool()
        self.run_dir = os.path.join(state_dir, "run")
        os.makedirs(self.run_dir, 0o700, exist_ok=True)
        self.podman = PodmanRuntime(self.run_dir, label, reaper)
        if runtime == "none":
            self._main = SimRuntime(log_interval)
        elif runtime == "podman":
            self._main = self.podman
        else:
            self._main = ProcessRuntime(reaper, cgroups)
        self._lock = threading.Lock()
        self.runners = set()
        self._closed = False  # shut down: what starts now stops at once
        # Told the app whenever one of its runners changes state; called with
        # no lock of the runner held.
        self.on_change: Optional[Callable[[str], None]] = None

    def set_registry_credential(self, address: str, user: str, password: str) -> None:
        self.podman.set_registry_credential(address, user, password)

    def runtime_for(self, spec: Spec):
        if spec.kind == "image" and self.runtime != "none":
            return self.podman
        return self._main

    def start(self, app: str, index: int, source: Callable[[], Spec]) -> Runner:
        """A runner of the instance, its thread started; each of its starts
        runs what `source()` returns then. It does not wait for the first
        start (runner.settle() does), so it may be called with the
        records' lock held."""
        runner = Runner(self, app, index, source)
        with self._lock:
            self.runners.add(runner)
            closed = self._closed
        if closed:
            runner.request_stop()
        runner.begin()
        return runner

    # What runners tell -----------------------------------------------------

    def output(self, app: str, text: str) -> None:
        self.runlogs.add(app, text)

    def note(self, app: str, who: str, text: str) -> None:
        self.runlogs.add(app, f"platform: {who} {text}")

    def changed(self, app: str) -> None:
        if self.on_change is not None:
            self.on_change(app)

    def done(self, runner: Runner) -> None:
        with self._lock:
            self.runners.discard(runner)

    def shutdown(self) -> None:
        """Stops every instance, all at once under one grace period; then
        nothing of this platform's is left in any runtime. The records are
        left as they are: the next start on the data directory starts them
        again."""
        with self._lock:
            self._closed = True
            runners = list(self.runners)
        stop_all(runners)
        if self.runtime != "none":
            self.podman.close()
        if self._main is not self.podman:
            self._main.close()
