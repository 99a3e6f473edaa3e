"""Instances as real processes or containers, and the simulation.

Runtimes:
  process  the version's `run` through /bin/sh -c, with the user's rights,
           below an exec helper (spawn.py) that holds everything it starts
           and ends all of it with the instance or the platform;
  podman   the same in a podman container, as a user without rights, on an
           empty root with the host's programs and libraries (/usr, /etc
           and the like) mounted read-only, the version's files read-only
           at /velk/app and writable places only in size-limited tmpfs;
  none     nothing runs; an instance writes made-up log lines.
A version made by pushimage runs its image from the platform's registry in
podman, under the process and podman runtimes.

Each running instance has a Runner: a thread that starts the process,
stamps every line it writes into the app's run log, and starts it again
after it ended, with a pause that doubles from --restart-delay up to 30 s.
Every helper and podman client is reported to the reaper (reaper.py),
which ends their trees and removes the platform's containers should the
platform be killed.
"""

from __future__ import annotations

import base64
import errno
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Optional

# The reaper runs as a script of its own (by path, no package around it),
# so what both need is defined there.
from .reaper import LABEL, PODMAN, start_time

RUNTIMES = ("process", "podman", "none")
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
# What a container of the podman runtime sees of the host, read-only, on an
# otherwise empty root: its programs, libraries and configuration, no data.
HOST_DIRS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc")
# Its only writable places: tmpfs of a size the flavour sets, which counts
# against its memory too, so that nothing it writes reaches the host's disk.
SCRATCH = (("/tmp", 4), ("/var/tmp", 16), ("/run", 16))  # a quarter, a sixteenth
BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Memory (MiB) and CPUs of each flavour; CPUs are clamped to the host's cores.
FLAVOR_LIMITS = {"M0C1": (512, 1), "M1C2": (1024, 2), "M2C4": (2048, 4),
                 "M4C8": (4096, 8), "M8C12": (8192, 12)}
MAX_DELAY = 30.0
STOP_SECONDS = 3.0  # from SIGTERM to SIGKILL
READ_LIMIT = 8192
SPAWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.py")
KILL_TREE = signal.SIGUSR1  # spawn.py kills its whole tree at once
VARIABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A start that ends this soon on a port that something else holds by then
# lost the port between its choice and the app's bind: it is started again
# at once on another port, this many times.
PORT_CLASH_SECONDS = 10.0
PORT_TRIES = 3


def variable_problem(name: str, value: str, line_breaks: bool = False) -> str:
    """Why `name=value` cannot be one plain entry of an instance's
    environment, or "". The value is never shown (it may be a secret)."""
    if not VARIABLE_NAME.fullmatch(name):
        shown = name[:64].encode("unicode_escape").decode("ascii")
        return (f"invalid environment variable name '{shown}': letters, digits and _ "
                "only, not starting with a digit")
    if "\0" in value or (not line_breaks and ("\n" in value or "\r" in value)):
        return (f"invalid value of environment variable {name}: no NUL characters or "
                "line breaks")
    return ""


# The lifeline: a pipe whose write end only this process holds (it is not
# inherited), the read end passed to every spawn.py. It ends when this
# process ends, however it ends.
_lifeline_lock = threading.Lock()
_lifeline_fds: Optional[tuple] = None


def lifeline() -> int:
    global _lifeline_fds
    with _lifeline_lock:
        if _lifeline_fds is None:
            _lifeline_fds = os.pipe()
        return _lifeline_fds[0]


# The spawn.py helpers that run, by pid, so that a signal reaches a helper
# only while it is this platform's child (never a process that has the pid
# since).
_helpers_lock = threading.Lock()
_helpers: dict = {}

# Ports handed to instances of this platform and not yet given back.
_ports_lock = threading.Lock()
_ports: set = set()


def reserve_port() -> socket.socket:
    """A socket bound to a free port of 127.0.0.1 that no other instance of
    this platform has. Held until the instance's process starts, so that
    nothing else binds the port meanwhile; release_port gives it back."""
    for _ in range(50):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        except OSError:
            s.close()
            raise
        with _ports_lock:
            if port not in _ports:
                _ports.add(port)
                return s
        s.close()
    raise StartError("found no free port")


def release_port(port: int) -> None:
    with _ports_lock:
        _ports.discard(port)


def port_taken(port: int) -> bool:
    """Whether something holds `port` of 127.0.0.1 (sockets waiting out a
    closed connection of the instance do not count)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError as e:
            return e.errno == errno.EADDRINUSE
    return False


def flavor_limits(flavor: str) -> tuple:
    """(memory MiB, CPUs) of a flavour, CPUs clamped to the host's."""
    memory, cpus = FLAVOR_LIMITS.get(flavor, FLAVOR_LIMITS["M1C2"])
    return memory, min(cpus, os.cpu_count() or 1)


def empty_root(run_dir: str) -> str:
    """The root of podman runtime containers: empty but for the mount points
    of HOST_DIRS (a link where the host has one, as /bin -> usr/bin) and of
    SCRATCH (mode 1777: a tmpfs takes the mode of the folder it covers)."""
    root = os.path.join(run_dir, "rootfs")
    os.makedirs(root, 0o755, exist_ok=True)
    os.chmod(root, 0o755)
    for d in HOST_DIRS:
        try:
            if os.path.islink(d):
                os.symlink(os.readlink(d), root + d)
            elif os.path.isdir(d):
                os.mkdir(root + d, 0o755)
        except FileExistsError:  # made by an earlier start
            pass
    for d, _ in SCRATCH:
        mine = root + d
        os.makedirs(mine, exist_ok=True)
        os.chmod(mine, 0o1777 if "tmp" in d else 0o755)
    return root


def podman_client_env() -> dict:
    """The environment of podman commands that run instances: what podman
    needs, none of the platform's other variables (should a setting make
    podman pass the host's variables on, there are none to pass)."""
    keep = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "TZ", "TMPDIR",
            "DBUS_SESSION_BUS_ADDRESS")
    return {k: v for k, v in os.environ.items()
            if k in keep or k.startswith(("XDG_", "CONTAINERS_", "LC_"))}


def platform_id() -> str:
    """This platform's label value: its pid and start time, so that a pid
    used again by another process does not pass for it."""
    return f"{os.getpid()}-{start_time(os.getpid())}"


def id_alive(pid_start: str) -> bool:
    pid, _, start = pid_start.partition("-")
    return pid.isdigit() and start_time(int(pid)) == start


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
    """The line protocol to reaper.py: "+PGID START KIND" (a process group
    whose leader has that start time; KIND "helper" for spawn.py, else
    "group"), "-PGID", "image NAME", "done"."""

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
        podman = spec.kind == "image" or launcher.runtime == "podman"
        if podman and not podman_available():
            raise StartError("podman is not installed")
        for k, v in spec.env.items():
            problem = variable_problem(k, v, line_breaks=not podman)
            if problem:
                raise StartError(problem)
        held = reserve_port()
        port = held.getsockname()[1]
        try:
            return self._spawn_on(held, port, podman)
        except BaseException:
            release_port(port)
            raise
        finally:
            held.close()

    def _spawn_on(self, held: socket.socket, port: int, podman: bool) -> tuple:
        """Starts the instance on `port`, which `held` reserves until then:
        spawn.py closes it as the app starts; podman must bind the port
        itself, so it is closed just before podman starts."""
        spec, launcher = self.spec, self.launcher
        env = {"PATH": BASE_PATH, "LANG": "C.UTF-8", "PYTHONUNBUFFERED": "1",
               "HOME": "/tmp" if podman else os.environ.get("HOME", "/")}
        env.update(spec.env)
        env.update({"PORT": str(port), "HOST": "0.0.0.0" if podman else "127.0.0.1",
                    "VELK_APP": spec.app, "VELK_VERSION": str(spec.version),
                    "VELK_INSTANCE": str(spec.index)})
        container = ""
        if podman:
            if spec.kind == "image":
                self.tried.set()
                launcher.pull(spec)
            container = launcher.next_name(spec)
            argv = self._podman_argv(container, port, env)
            child_env, cwd, fds = podman_client_env(), launcher.run_dir, ()
        else:
            argv = [sys.executable, "-I", "-S", SPAWN, str(STOP_SECONDS), str(lifeline()),
                    str(held.fileno()), "--", "/bin/sh", "-c", spec.run]
            child_env, cwd, fds = env, spec.path, (lifeline(), held.fileno())
        try:
            with self.cv:
                if not self.wanted:
                    raise StartError("stopped before it started")
                if podman:
                    held.close()
                try:
                    proc = subprocess.Popen(argv, cwd=cwd, env=child_env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, start_new_session=True,
                                            pass_fds=fds)
                except OSError as e:
                    raise StartError(str(e))
                if not podman:
                    with _helpers_lock:
                        _helpers[proc.pid] = proc
                launcher.reaper.watch(proc.pid, helper=not podman)
                self.proc, self.container, self.port = proc, container, port
                self.state, self.error, self.started_at = "Running", "", int(time.time())
                self._began = time.monotonic()
        except BaseException:
            if container:
                _unlink(self._env_file(container))
            raise
        what = f"container {container}" if container else f"process {proc.pid}"
        launcher.line(spec, f"started ({what}, port {port})")
        return proc, bool(container)

    def _env_file(self, name: str) -> str:
        return os.path.join(self.launcher.run_dir, name + ".env")

    def _podman_argv(self, name: str, port: int, env: dict) -> list:
        spec, launcher = self.spec, self.launcher
        # One NAME=value line per variable, each checked: podman takes a line
        # with a bare name, or a name ending in *, from the host's variables.
        for k, v in env.items():
            problem = variable_problem(k, v)
            if problem:
                raise StartError(problem)
        env_file = self._env_file(name)
        fd = os.open(env_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("".join(f"{k}={v}\n" for k, v in env.items()))
        memory, cpus = flavor_limits(spec.flavor)
        argv = [*PODMAN, "run", "--rm", "--name", name, "--label", f"{LABEL}={launcher.label}",
                *RUN_OPTIONS, "--memory", f"{memory}m", "--cpus", str(cpus),
                "--env-host=false", "--http-proxy=false", "--env-file", env_file,
                "--publish", f"127.0.0.1:{port}:{port}", "--read-only", "--read-only-tmpfs=false"]
        for d, part in SCRATCH:
            argv += ["--tmpfs", f"{d}:rw,nosuid,nodev,size={memory // part}m"]
        if spec.kind == "image":
            return [*argv, spec.image]
        root = empty_root(launcher.run_dir)
        for d in HOST_DIRS:
            if os.path.isdir(d) and not os.path.islink(d):
                argv += ["--volume", f"{d}:{d}:ro"]
        return [*argv, "--user", CONTAINER_USER, "--volume", f"{spec.path}:{CONTAINER_APP}:ro",
                "--workdir", CONTAINER_APP, "--rootfs", root, "/bin/sh", "-c", CONTAINER_INIT,
                "velk-init", spec.run]

    def _watch(self, proc: subprocess.Popen, podman: bool) -> str:
        """Waits until the instance's process has ended; one that lost its
        port before it could bind it is started again at once on another."""
        spec, launcher = self.spec, self.launcher
        for tries in range(PORT_TRIES + 1):
            rc = self._watch_one(proc, podman)
            reason = describe_exit(rc, podman)
            with self.cv:
                port, wanted = self.port, self.wanted
                early = time.monotonic() - self._began < PORT_CLASH_SECONDS
            clash = early and rc != 0 and port_taken(port)
            release_port(port)
            if not clash or not wanted or tries == PORT_TRIES:
                return reason
            launcher.line(spec, f"{reason}: its port {port} was taken meanwhile; starting it "
                                "on another port")
            try:
                proc, podman = self._spawn()
            except Exception as e:  # noqa: BLE001 - the state shows why
                return f"cannot start: {e if isinstance(e, StartError) else repr(e)}"
            launcher.changed(spec.app)  # the access router: the new port
        return reason

    def _watch_one(self, proc: subprocess.Popen, podman: bool) -> int:
        launcher = self.launcher
        reader = threading.Thread(target=self._read, args=(proc,), daemon=True)
        reader.start()
        rc = proc.wait()
        with _helpers_lock:
            helper = _helpers.pop(proc.pid, None) is not None
        if not helper:
            # Whatever the podman client left behind in its group ends with
            # it (a helper has ended its whole tree before it ended).
            _killpg(proc.pid, signal.SIGKILL)
        reader.join(5)
        proc.stdout.close()
        launcher.reaper.forget(proc.pid)
        if podman:
            _unlink(self._env_file(self.container))
        return rc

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
    """Signals an instance's processes: those below a spawn.py helper
    through the helper (SIGKILL becomes its KILL_TREE, so that it lives to
    kill every process it holds), a podman client's process group else."""
    with _helpers_lock:
        helper = _helpers.get(pgid)
    if helper is not None:
        try:
            helper.send_signal(KILL_TREE if sig == signal.SIGKILL else sig)
        except OSError:
            pass
        return
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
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
