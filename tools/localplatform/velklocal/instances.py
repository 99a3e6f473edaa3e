"""Instances as real processes or containers, and the simulation.

Runtimes:
  process  the version's `run` through /bin/sh -c, as a child of the
           platform in a process group of its own, with the user's rights;
  podman   the same in a podman container on the host's own programs
           (--rootfs /:O), as a user without rights, the version's files
           mounted read-only and the user's files hidden;
  none     nothing runs; an instance writes made-up log lines.
A version made by pushimage runs its image from the platform's registry in
podman, under the process and podman runtimes.

Each running instance has a Runner: a thread that starts the process,
stamps every line it writes into the app's run log, and starts it again
after it ended, with a pause that doubles from --restart-delay up to 30 s.
Every process group is reported to the reaper (reaper.py), which ends them
and removes the platform's containers should the platform be killed.
"""

from __future__ import annotations

import base64
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from dataclasses import dataclass, field
from typing import Optional

RUNTIMES = ("process", "podman", "none")
LABEL = "zvelk.localplatform"
PODMAN = ["podman", "--cgroup-manager=cgroupfs"]
# The container side of a run; crun fails on this machine kind ("cgroups in
# hybrid mode not supported") and podman's default limits exceed the hard ones.
RUN_OPTIONS = ["--runtime", "runc", "--ulimit", "nofile=1024:1024",
               "--ulimit", "nproc=1024:1024", "--cap-drop=all",
               "--security-opt", "no-new-privileges", "--pids-limit", "256"]
CONTAINER_USER = "65534:65534"  # nobody
# The first process of a container ignores signals it has no handler for:
# this one passes SIGTERM on to the app and ends with the app's status.
CONTAINER_INIT = ('trap "kill -TERM -1 2>/dev/null" TERM INT; /bin/sh -c "$1" & child=$!; '
                  'wait $child; status=$?; while kill -0 $child 2>/dev/null; do '
                  'wait $child; status=$?; done; exit $status')
CONTAINER_APP = "/velk/app"
HIDDEN = ("/root", "/home", "/tmp", "/run")
BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Memory and CPUs of each flavour; CPUs are clamped to the host's cores.
FLAVOR_LIMITS = {"M0C1": ("512m", 1), "M1C2": ("1g", 2), "M2C4": ("2g", 4),
                 "M4C8": ("4g", 8), "M8C12": ("8g", 12)}
MAX_DELAY = 30.0
STOP_SECONDS = 3.0  # from SIGTERM to SIGKILL
READ_LIMIT = 8192


def _die_with_parent_and_lead() -> None:
    # The group leader ends with the platform; the reaper ends the rest.
    os.setsid()
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def start_time(pid: int) -> Optional[str]:
    """The kernel's start time of a live process (not a zombie), or None."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return None if fields[0] == "Z" else fields[19]


def platform_id() -> str:
    """This platform's label value: its pid and start time, so that a pid
    used again by another process does not pass for it."""
    return f"{os.getpid()}-{start_time(os.getpid())}"


def id_alive(pid_start: str) -> bool:
    pid, _, start = pid_start.partition("-")
    return pid.isdigit() and start_time(int(pid)) == start


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def describe_exit(rc: int, podman: bool) -> str:
    sig = -rc if rc < 0 else (rc - 128 if podman and 128 < rc < 128 + 65 else 0)
    if sig:
        try:
            name = signal.Signals(sig).name
        except ValueError:
            name = "unknown"
        return f"ended by signal {sig} ({name})"
    return f"exited with status {rc}"


def podman_available() -> bool:
    return shutil.which("podman") is not None


class StartError(Exception):
    pass


class _Pull:
    def __init__(self):
        self.lock = threading.Lock()
        self.done = False


@dataclass
class Spec:
    """What one instance runs."""
    app: str
    index: int
    version: int
    flavor: str
    kind: str  # "build" or "image"
    path: str = ""
    run: str = ""
    image: str = ""
    env: dict = field(default_factory=dict)  # env -s, then velk.yaml's env

    @property
    def who(self) -> str:
        return f"instance {self.index} v{self.version}"


class ReaperLink:
    """The line protocol to reaper.py: "+pgid", "-pgid", "image NAME",
    "done"."""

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

    def watch(self, pgid: int) -> None:
        self._send(f"+{pgid}")

    def forget(self, pgid: int) -> None:
        self._send(f"-{pgid}")

    def image(self, name: str) -> None:
        self._send(f"image {name}")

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
    def __init__(self, runtime: str, state_dir: str, store, reaper: ReaperLink, label: str,
                 restart_delay: float, log_interval: float):
        self.runtime = runtime
        self.state_dir = state_dir
        self.store = store
        self.reaper = reaper
        self.label = label
        self.restart_delay = restart_delay
        self.log_interval = log_interval
        self.run_dir = os.path.join(state_dir, "run")
        os.makedirs(self.run_dir, 0o700, exist_ok=True)
        self.authfile = ""  # the platform's credential for its registry
        self._lock = threading.Lock()
        self._pulled = {}  # image -> _Pull
        self._serial = 0
        self.runners = set()
        self._closed = False  # shut down: what starts now stops at once
        # Told the app whenever one of its runners enters or leaves
        # "Running"; called with no lock of the runner held.
        self.on_change = None

    def set_registry_credential(self, address: str, user: str, password: str) -> None:
        self.authfile = os.path.join(self.run_dir, "registry-auth.json")
        auth = base64.b64encode(f"{user}:{password}".encode()).decode()
        fd = os.open(self.authfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump({"auths": {address: {"auth": auth}}}, f)

    def start(self, spec: Spec):
        """A runner for `spec`, its thread started; it does not wait for
        the first start (runner.settle() does), so that it may be called
        with the records' lock held."""
        if self.runtime == "none":
            runner = SimRunner(self, spec)
        else:
            runner = Runner(self, spec)
        with self._lock:
            self.runners.add(runner)
            closed = self._closed
        if closed:
            runner.request_stop()
        runner.begin()
        return runner

    def changed(self, app: str) -> None:
        if self.on_change is not None:
            self.on_change(app)

    def done(self, runner) -> None:
        with self._lock:
            self.runners.discard(runner)

    def next_name(self, spec: Spec) -> str:
        with self._lock:
            self._serial += 1
            return f"zvelk-{os.getpid()}-{spec.app}-{spec.index}-{self._serial}"

    def line(self, spec: Spec, text: str) -> None:
        self.store.add(spec.app, f"platform: {spec.who} {text}")

    def pull(self, spec: Spec) -> None:
        """Pulls an image of the registry once; instances of it wait."""
        with self._lock:
            pull = self._pulled.setdefault(spec.image, _Pull())
        with pull.lock:
            if pull.done:
                return
            if not self.authfile:
                raise StartError("the platform has no image registry to pull from")
            self.line(spec, f"pulls image {spec.image}")
            r = subprocess.run([*PODMAN, "pull", "--tls-verify=false", "--authfile",
                                self.authfile, "--quiet", spec.image],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if r.returncode != 0:
                last = r.stderr.strip().splitlines()
                raise StartError(f"pulling {spec.image} failed: "
                                 f"{last[-1] if last else r.returncode}")
            pull.done = True
            self.reaper.image(spec.image)

    def shutdown(self) -> None:
        """Stops every instance, all at once under one grace period; then no
        container of this platform is left. The records are left as they
        are: the next start on the data directory starts them again."""
        with self._lock:
            self._closed = True
            runners = list(self.runners)
        stop_all(runners)
        if self.runtime != "none" and podman_available():
            remove_containers(lambda owner: owner == self.label)
            with self._lock:
                images = [i for i, pull in self._pulled.items() if pull.done]
            if images:
                subprocess.run([*PODMAN, "rmi", "--force", *images], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_all(runners: list) -> None:
    """Stops runners in parallel: each is asked to stop, then all are waited
    for against one deadline, the longest grace period among them; what is
    still running then is killed."""
    for r in runners:
        r.request_stop()
    deadline = time.monotonic() + max((r.grace() for r in runners), default=0)
    for r in runners:
        r.wait_stopped(deadline)


def remove_containers(chosen) -> int:
    """Removes the containers of local platforms whose label value
    `chosen(value)` picks; returns how many."""
    r = subprocess.run([*PODMAN, "ps", "-a", "--filter", f"label={LABEL}", "--format",
                        '{{.ID}} {{index .Labels "%s"}}' % LABEL],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    ids = [cid for cid, _, owner in (line.partition(" ") for line in r.stdout.splitlines())
           if cid and chosen(owner)]
    remove_each(ids)
    return len(ids)


def remove_each(ids: list) -> None:
    """Removes containers, each with a call of its own (in parallel): given
    a name that is gone already, `podman rm --force` removes none of the
    others and still succeeds."""
    threads = [threading.Thread(target=subprocess.run, args=(
        [*PODMAN, "rm", "--force", "--time", "0", cid],),
        kwargs={"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
                "stderr": subprocess.DEVNULL}) for cid in ids]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


class Runner:
    """One instance of a real runtime, from start to stop."""

    def __init__(self, launcher: Launcher, spec: Spec):
        self.launcher = launcher
        self.spec = spec
        self.cv = threading.Condition()
        self.wanted = True
        self.state, self.error, self.started_at = "Starting", "", 0
        self.proc: Optional[subprocess.Popen] = None
        self.container = ""
        self.port = 0
        self.tried = threading.Event()  # the first start has been tried
        self._stopper: Optional[threading.Thread] = None  # removes the container
        self.thread = threading.Thread(target=self._loop, daemon=True,
                                       name=f"{spec.app} {spec.who}")

    def begin(self) -> None:
        self.thread.start()

    def settle(self) -> None:
        # The reply that started it shows it running (or why not); an image
        # to pull first keeps it "Starting".
        self.tried.wait(5)

    def status(self) -> tuple:
        with self.cv:
            return self.state, self.error, self.started_at

    def backend(self) -> Optional[int]:
        """The port to send requests to, while the process runs."""
        with self.cv:
            return self.port if self.state == "Running" else None

    # Stopping -------------------------------------------------------------

    def request_stop(self) -> None:
        with self.cv:
            if not self.wanted:
                return
            self.wanted = False
            self.state = "Stopping"
            self.cv.notify_all()
            proc, container = self.proc, self.container
        self.launcher.changed(self.spec.app)
        if proc is not None:
            self._end(proc, container)

    def _end(self, proc: subprocess.Popen, container: str) -> None:
        if container:
            self._stopper = threading.Thread(target=_stop_container, args=(proc, container),
                                             daemon=True)
            self._stopper.start()
        else:
            _killpg(proc.pid, signal.SIGTERM)

    def grace(self) -> float:
        """Seconds from request_stop to the kill: a container's include
        podman's own stop (which kills after STOP_SECONDS) and removal."""
        podman = self.spec.kind == "image" or self.launcher.runtime == "podman"
        return STOP_SECONDS + (8 if podman else 0)

    def wait_stopped(self, deadline: Optional[float] = None) -> None:
        """Waits until the instance has ended, up to `deadline` (monotonic;
        default: its grace period from now), then kills it."""
        if deadline is None:
            deadline = time.monotonic() + self.grace()
        self.thread.join(max(0.0, deadline - time.monotonic()))
        if self.thread.is_alive():
            with self.cv:
                proc = self.proc
            if proc is not None:
                _killpg(proc.pid, signal.SIGKILL)
            self.thread.join(10)
        if self._stopper is not None:
            # Until podman has removed the container, not just stopped it.
            self._stopper.join(max(0.0, deadline + 10 - time.monotonic()))

    # The loop -------------------------------------------------------------

    def _loop(self) -> None:
        spec, launcher = self.spec, self.launcher
        delay = launcher.restart_delay
        try:
            while True:
                began = time.time()
                try:
                    proc, how = self._spawn()
                except Exception as e:  # noqa: BLE001 - the state shows why
                    text = str(e) if isinstance(e, StartError) else repr(e)
                    proc, reason = None, f"cannot start: {text}"
                    with self.cv:
                        self.state, self.error = "Restarting", reason
                self.tried.set()
                if proc is not None:
                    launcher.changed(spec.app)
                    reason = self._watch(proc, how)
                with self.cv:
                    if not self.wanted:
                        break
                    if time.time() - began >= MAX_DELAY:
                        delay = launcher.restart_delay
                    self.state, self.error, self.port = "Restarting", reason, 0
                launcher.changed(spec.app)
                launcher.line(spec, f"{reason}; starting it again in {delay:g} s")
                with self.cv:
                    self.cv.wait_for(lambda: not self.wanted, timeout=delay)
                    if not self.wanted:
                        break
                delay = min(delay * 2, MAX_DELAY)
        finally:
            with self.cv:
                self.state, self.port, self.proc = "Stopped", 0, None
            self.tried.set()
            launcher.changed(spec.app)
            launcher.line(spec, "stopped")
            launcher.done(self)

    def _spawn(self) -> tuple:
        spec, launcher = self.spec, self.launcher
        if spec.kind == "gone":
            raise StartError(f"version {spec.version} has been removed")
        port = free_port()
        host = "127.0.0.1"
        podman = spec.kind == "image" or launcher.runtime == "podman"
        if podman:
            if not podman_available():
                raise StartError("podman is not installed")
            host = "0.0.0.0"
        env = {"PATH": BASE_PATH, "LANG": "C.UTF-8", "PYTHONUNBUFFERED": "1",
               "HOME": "/tmp" if podman else os.environ.get("HOME", "/")}
        env.update(spec.env)
        env.update({"PORT": str(port), "HOST": host, "VELK_APP": spec.app,
                    "VELK_VERSION": str(spec.version), "VELK_INSTANCE": str(spec.index)})
        container = ""
        if podman:
            if spec.kind == "image":
                self.tried.set()
                launcher.pull(spec)
            container = launcher.next_name(spec)
            argv = self._podman_argv(container, port, env)
            child_env, cwd = None, launcher.run_dir
        else:
            argv = ["/bin/sh", "-c", spec.run]
            child_env, cwd = env, spec.path
        with self.cv:
            if not self.wanted:
                raise StartError("stopped before it started")
            try:
                proc = subprocess.Popen(argv, cwd=cwd, env=child_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        preexec_fn=_die_with_parent_and_lead)
            except OSError as e:
                raise StartError(str(e))
            launcher.reaper.watch(proc.pid)
            self.proc, self.container, self.port = proc, container, port
            self.state, self.error, self.started_at = "Running", "", int(time.time())
        what = f"container {container}" if container else f"process {proc.pid}"
        launcher.line(spec, f"started ({what}, port {port})")
        return proc, bool(container)

    def _podman_argv(self, name: str, port: int, env: dict) -> list:
        spec, launcher = self.spec, self.launcher
        env_file = os.path.join(launcher.run_dir, name + ".env")
        for k, v in env.items():
            if "\n" in v or "\r" in v:
                raise StartError(f"the variable {k} holds a line break, which a container "
                                 "cannot take")
        fd = os.open(env_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("".join(f"{k}={v}\n" for k, v in env.items()))
        memory, cpus = FLAVOR_LIMITS.get(spec.flavor, FLAVOR_LIMITS["M1C2"])
        cpus = min(cpus, os.cpu_count() or 1)
        argv = [*PODMAN, "run", "--rm", "--name", name, "--label", f"{LABEL}={launcher.label}",
                *RUN_OPTIONS, "--memory", memory, "--cpus", str(cpus), "--env-file", env_file,
                "--publish", f"127.0.0.1:{port}:{port}"]
        if spec.kind == "image":
            return [*argv, spec.image]
        for d in (*HIDDEN, launcher.state_dir):
            argv += ["--tmpfs", f"{d}:notmpcopyup"]
        return [*argv, "--user", CONTAINER_USER, "--volume", f"{spec.path}:{CONTAINER_APP}:ro",
                "--workdir", CONTAINER_APP, "--rootfs", "/:O", "/bin/sh", "-c", CONTAINER_INIT,
                "velk-init", spec.run]

    def _watch(self, proc: subprocess.Popen, podman: bool) -> str:
        launcher = self.launcher
        reader = threading.Thread(target=self._read, args=(proc,), daemon=True)
        reader.start()
        rc = proc.wait()
        # Whatever the leader left behind in its group ends with it.
        _killpg(proc.pid, signal.SIGKILL)
        reader.join(5)
        proc.stdout.close()
        launcher.reaper.forget(proc.pid)
        if podman:
            try:
                os.unlink(os.path.join(launcher.run_dir, self.container + ".env"))
            except OSError:
                pass
        return describe_exit(rc, podman)

    def _read(self, proc: subprocess.Popen) -> None:
        prefix = f"{self.spec.who}: "
        try:
            while True:
                raw = proc.stdout.readline(READ_LIMIT)
                if not raw:
                    return
                text = raw.decode("utf-8", "replace").rstrip("\r\n")
                self.launcher.store.add(self.spec.app, prefix + text)
        except (OSError, ValueError):
            return


def _stop_container(client: subprocess.Popen, name: str) -> None:
    # A container that podman has not made yet cannot be removed yet: try
    # again until its client, the instance's process, has ended.
    for _ in range(20):
        subprocess.run([*PODMAN, "rm", "--force", "--time", str(int(STOP_SECONDS)), name],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            client.wait(timeout=1)
            return
        except subprocess.TimeoutExpired:
            pass


def _killpg(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


class SimRunner:
    """--runtime none: nothing runs; the instance writes a line when it
    starts and then every --log-interval seconds."""

    def __init__(self, launcher: Launcher, spec: Spec):
        self.launcher = launcher
        self.spec = spec
        self.cv = threading.Condition()
        self.wanted = True
        self.started_at = int(time.time())
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def begin(self) -> None:
        self.launcher.store.add(self.spec.app, f"{self.spec.who}: started, running version "
                                               f"{self.spec.version}")
        self.thread.start()

    def settle(self) -> None:
        pass

    def grace(self) -> float:
        return 1.0

    def status(self) -> tuple:
        return "Running", "", self.started_at

    def backend(self) -> Optional[int]:
        return None

    def request_stop(self) -> None:
        with self.cv:
            self.wanted = False
            self.cv.notify_all()

    def wait_stopped(self, deadline: Optional[float] = None) -> None:
        self.thread.join(5 if deadline is None else max(0.0, deadline + 4 - time.monotonic()))

    def _loop(self) -> None:
        k = 0
        while True:
            with self.cv:
                self.cv.wait_for(lambda: not self.wanted, timeout=self.launcher.log_interval)
                if not self.wanted:
                    break
            k += 1
            self.launcher.store.add(self.spec.app, f"{self.spec.who}: heartbeat {k}: healthy, "
                                                   f"{k * 3 % 17} requests handled")
        self.launcher.store.add(self.spec.app, f"{self.spec.who}: stopped")
        self.launcher.done(self)
