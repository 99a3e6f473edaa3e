"""The podman runtime: an instance in a podman container, as a user
without rights, on an empty root with the host's programs and libraries
(/usr, /etc and the like) mounted read-only, the version's files read-only
at /velk/app and writable places only in size-limited tmpfs. A version made
by pushimage runs its image, pulled from the platform's registry, under
every runtime but `none`.

The container holds every process of the instance (it is a cgroup of its
own); removing it ends them all.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import signal
import subprocess
import threading
from typing import Callable, Optional

# The reaper runs as a script of its own (by path, no package around it),
# so what both need is defined there.
from .reaper import LABEL, PODMAN
from .runtime import Exit, Runtime, StartError, describe_exit, first_problem, instance_env
from .process_runtime import READER_WAIT, STOP_SECONDS, read_lines

# The container side of a run; crun fails on this machine kind ("cgroups in
# hybrid mode not supported") and podman's default limits exceed the hard ones.
RUN_OPTIONS = ["--runtime", "runc", "--ulimit", "nofile=1024:1024",
               "--ulimit", "nproc=1024:1024", "--cap-drop=all",
               "--security-opt", "no-new-privileges", "--pids-limit", "256"]
CONTAINER_USER = "65534:65534"  # nobody
# The first process of a container ignores signals it has no handler for:
# this one passes SIGTERM on to every process and ends with the app's
# status, once all of them have ended (the shell above the app ends at the
# signal; the app may still be finishing its requests).
CONTAINER_INIT = ('trap "stopping=1; kill -TERM -1 2>/dev/null" TERM INT; /bin/sh -c "$1" & '
                  'child=$!; wait $child; status=$?; while kill -0 $child 2>/dev/null; do '
                  'wait $child; status=$?; done; if [ -n "$stopping" ]; then '
                  'while kill -0 -1 2>/dev/null; do sleep 0.05; done; fi; exit $status')
CONTAINER_APP = "/velk/app"
# What a container of the podman runtime sees of the host, read-only, on an
# otherwise empty root: its programs, libraries and configuration, no data.
HOST_DIRS = ("/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc")
# Its only writable places: tmpfs of a part of the flavour's memory (they
# count against it too), writable by all as on any host (sticky), so that
# nothing it writes reaches the host's disk; /dev/shm, podman's own, too.
SCRATCH = (("/tmp", 4), ("/var/tmp", 16), ("/run", 16))  # a quarter, a sixteenth
SHM_PART = 16
# Memory (MiB) and CPUs of each flavour; CPUs are clamped to the host's cores.
FLAVOR_LIMITS = {"M0C1": (512, 1), "M1C2": (1024, 2), "M2C4": (2048, 4),
                 "M4C8": (4096, 8), "M8C12": (8192, 12)}
# Beyond the app's grace: podman's own stop and removal.
PODMAN_SECONDS = 8.0


def flavor_limits(flavor: str) -> tuple:
    """(memory MiB, CPUs) of a flavour, CPUs clamped to the host's."""
    memory, cpus = FLAVOR_LIMITS.get(flavor, FLAVOR_LIMITS["M1C2"])
    return memory, min(cpus, os.cpu_count() or 1)


def podman_available() -> bool:
    return shutil.which("podman") is not None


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
        os.chmod(mine, 0o1777)
    return root


def scratch_options(memory: int) -> list:
    argv = []
    for d, part in SCRATCH:
        argv += ["--tmpfs", f"{d}:rw,nosuid,nodev,size={memory // part}m"]
    return argv + ["--shm-size", f"{memory // SHM_PART}m"]


def podman_client_env() -> dict:
    """The environment of podman commands that run instances: what podman
    needs, none of the platform's other variables (should a setting make
    podman pass the host's variables on, there are none to pass)."""
    keep = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "TZ", "TMPDIR",
            "DBUS_SESSION_BUS_ADDRESS")
    return {k: v for k, v in os.environ.items()
            if k in keep or k.startswith(("XDG_", "CONTAINERS_", "LC_"))}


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


def _quiet(argv: list) -> None:
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def remove_each(ids: list) -> None:
    """Removes containers, each with a call of its own (in parallel): given
    a name that is gone already, `podman rm --force` removes none of the
    others and still succeeds."""
    threads = [threading.Thread(target=_quiet, args=([*PODMAN, "rm", "--force", "--time", "0",
                                                      cid],)) for cid in ids]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def _killpg(pgid: int, sig: int) -> None:
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _unlink(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


class _Pull:
    def __init__(self):
        self.lock = threading.Lock()
        self.done = False


class PodmanHandle:
    def __init__(self, runtime: "PodmanRuntime", proc: subprocess.Popen, name: str,
                 env_file: str, port: int, sink):
        self._runtime = runtime
        self._proc = proc  # the podman client, in a session of its own
        self.name = name
        self._env_file = env_file
        self.port = port
        self.what = f"container {name}"
        self.exit: Optional[Exit] = None
        self._sink = sink
        self._stopper: Optional[threading.Thread] = None
        self._lock = threading.Lock()
        threading.Thread(target=self._watch, daemon=True, name=f"watch {name}").start()

    def terminate(self) -> None:
        with self._lock:
            if self._stopper is not None:
                return
            self._stopper = threading.Thread(target=self._remove, args=(int(STOP_SECONDS),),
                                             daemon=True)
            self._stopper.start()

    def kill(self) -> None:
        _quiet([*PODMAN, "rm", "--force", "--time", "0", self.name])
        _killpg(self._proc.pid, signal.SIGKILL)

    def _remove(self, seconds: int) -> None:
        # A container that podman has not made yet cannot be removed yet: try
        # again until its client has ended.
        for _ in range(20):
            _quiet([*PODMAN, "rm", "--force", "--time", str(seconds), self.name])
            try:
                self._proc.wait(timeout=1)
                return
            except subprocess.TimeoutExpired:
                pass

    def _watch(self) -> None:
        proc = self._proc
        reader = threading.Thread(target=read_lines, args=(proc.stdout, self._sink.output),
                                  daemon=True)
        reader.start()
        rc = proc.wait()
        # Whatever the client left behind in its group ends with it.
        _killpg(proc.pid, signal.SIGKILL)
        reader.join(READER_WAIT)
        proc.stdout.close()
        self._runtime.reaper.forget(proc.pid)
        _unlink(self._env_file)
        with self._lock:
            stopper = self._stopper
        if stopper is not None:
            # Until podman has removed the container, not just stopped it.
            stopper.join(PODMAN_SECONDS + STOP_SECONDS)
        self.exit = Exit(rc, describe_exit(rc, signal_offset=True))
        self._sink.ended()


class PodmanRuntime(Runtime):
    name = "podman"
    grace = STOP_SECONDS + PODMAN_SECONDS

    def __init__(self, run_dir: str, label: str, reaper):
        self.run_dir = run_dir
        self.label = label
        self.reaper = reaper
        self.authfile = ""  # the platform's credential for its registry
        self._lock = threading.Lock()
        self._pulled: dict = {}  # image -> _Pull
        self._serial = 0

    def set_registry_credential(self, address: str, user: str, password: str) -> None:
        self.authfile = os.path.join(self.run_dir, "registry-auth.json")
        auth = base64.b64encode(f"{user}:{password}".encode()).decode()
        fd = os.open(self.authfile, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump({"auths": {address: {"auth": auth}}}, f)

    def _next_name(self, spec) -> str:
        with self._lock:
            self._serial += 1
            return f"zvelk-{os.getpid()}-{spec.app}-{spec.index}-{self._serial}"

    def _pull(self, spec, note: Callable[[str], None]) -> None:
        """Pulls an image of the registry once; instances of it wait."""
        with self._lock:
            pull = self._pulled.setdefault(spec.image, _Pull())
        with pull.lock:
            if pull.done:
                return
            if not self.authfile:
                raise StartError("the platform has no image registry to pull from")
            note(f"pulls image {spec.image}")
            r = subprocess.run([*PODMAN, "pull", "--tls-verify=false", "--authfile",
                                self.authfile, "--quiet", spec.image],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if r.returncode != 0:
                last = r.stderr.strip().splitlines()
                raise StartError(f"pulling {spec.image} failed: "
                                 f"{last[-1] if last else r.returncode}")
            pull.done = True
            self.reaper.image(spec.image)

    def start(self, spec, port, held, sink):
        if not podman_available():
            raise StartError("podman is not installed")
        if spec.kind not in ("build", "image"):
            raise StartError(f"the podman runtime cannot run a version of kind {spec.kind}")
        # One NAME=value line per variable, each checked: podman takes a line
        # with a bare name, or a name ending in *, from the host's variables.
        env = instance_env(spec, port, "0.0.0.0", "/tmp")
        problem = first_problem(env, line_breaks=False)
        if problem:
            raise StartError(problem)
        if spec.kind == "image":
            self._pull(spec, sink.note)
        name = self._next_name(spec)
        env_file = os.path.join(self.run_dir, name + ".env")
        fd = os.open(env_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("".join(f"{k}={v}\n" for k, v in env.items()))
        try:
            argv = self._argv(spec, name, port, env_file)
            # podman binds the port itself.
            held.close()
            try:
                proc = subprocess.Popen(argv, cwd=self.run_dir, env=podman_client_env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
            except OSError as e:
                raise StartError(e.strerror or str(e))
        except BaseException:
            _unlink(env_file)
            raise
        self.reaper.watch(proc.pid)
        return PodmanHandle(self, proc, name, env_file, port, sink)

    def _argv(self, spec, name: str, port: int, env_file: str) -> list:
        memory, cpus = flavor_limits(spec.flavor)
        argv = [*PODMAN, "run", "--rm", "--name", name, "--label", f"{LABEL}={self.label}",
                *RUN_OPTIONS, "--memory", f"{memory}m", "--cpus", str(cpus),
                "--env-host=false", "--http-proxy=false", "--env-file", env_file,
                "--publish", f"127.0.0.1:{port}:{port}", "--read-only",
                "--read-only-tmpfs=false", *scratch_options(memory)]
        if spec.kind == "image":
            return [*argv, spec.image]
        root = empty_root(self.run_dir)
        for d in HOST_DIRS:
            if os.path.isdir(d) and not os.path.islink(d):
                argv += ["--volume", f"{d}:{d}:ro"]
        return [*argv, "--user", CONTAINER_USER, "--volume", f"{spec.path}:{CONTAINER_APP}:ro",
                "--workdir", CONTAINER_APP, "--rootfs", root, "/bin/sh", "-c", CONTAINER_INIT,
                "velk-init", spec.run]

    def close(self) -> None:
        """No container of this platform is left; the images it pulled go."""
        if not podman_available():
            return
        remove_containers(lambda owner: owner == self.label)
        with self._lock:
            images = [i for i, pull in self._pulled.items() if pull.done]
        if images:
            _quiet([*PODMAN, "rmi", "--force", *images])
