#!/usr/bin/env python3
"""A local velk platform for zvelkctl: hub, log service, token endpoint,
upload endpoint and a web console in one process, state in memory,
127.0.0.1 only.

    localplatform.py [run]        in the foreground; Ctrl-C stops it
    localplatform.py start        in the background, with a pid file
    localplatform.py stop         stops the background one

By default it listens on the ports of zvelkctl's loopback host table, so
`zvelkctl --local ...` talks to it. Builds unpack the uploaded archive into
the platform's state directory; instances run the version's `run` command
as processes of the user (--runtime process), in podman containers
(--runtime podman) or not at all (--runtime none); each app has an access
port on 127.0.0.1 that passes requests to its instances in turn. A web
console at /velk (--console-port) shows all of it to whoever signs in with
the demo account. Everything it started ends with it.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from .accounts import Accounts
from .builds import MAX_UPLOAD, Builds
from .console import Console
from .console import MAX_BODY as CONSOLE_MAX_BODY
from .console_data import PlatformData
from .hub import Hub
from .instances import (LABEL, RUNTIMES, Launcher, ReaperLink, id_alive, platform_id,
                        podman_available, remove_containers)
from .model import State
from .registry import Registry
from .runlogs import RunLogs, RunLogStore
from .server import RequestLog, Router, Service

# The script that runs the platform: the background one is started through it.
SCRIPT = Path(__file__).resolve().parent.parent / "localplatform.py"
READY = "Local platform ready."
RUNTIME_NOTES = {
    "process": "processes of yours, with your rights (--runtime process)",
    "podman": "podman containers, as a user without rights (--runtime podman)",
    "none": "nothing; instances only write made-up log lines (--runtime none)",
}
LOG_BASE = "/velk/log"


def default_pid_file() -> str:
    run_dir = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
    return f"{run_dir}/zvelk-localplatform-{os.getuid()}.pid"


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="localplatform.py", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("action", nargs="?", default="run", choices=("run", "start", "stop"),
                   help="run in the foreground (default), start in the background, or stop "
                        "the background platform")
    ports = p.add_argument_group("ports on 127.0.0.1 (0: any free port)")
    ports.add_argument("--hub-port", type=int, default=12500, help="hub (default 12500)")
    ports.add_argument("--log-port", type=int, default=2237, help="log service (default 2237)")
    ports.add_argument("--acc-port", type=int, default=9100,
                       help="OAuth token endpoint (default 9100)")
    ports.add_argument("--up-port", type=int, default=11200,
                       help="upload endpoint (default 11200)")
    ports.add_argument("--registry-port", type=int, default=12600,
                       help="image registry, when docker-registry is installed (default 12600)")
    ports.add_argument("--console-port", type=int, default=12700,
                       help="web console (default 12700)")
    p.add_argument("--no-registry", action="store_true",
                   help="serve no image registry, even when docker-registry is installed")
    p.add_argument("--token-lifetime", type=int, default=3600, metavar="SECONDS",
                   help="lifetime of issued access tokens (default 3600; 0: never expire)")
    p.add_argument("--runtime", choices=RUNTIMES, default="process",
                   help="how instances run: 'process' (default) as your own processes, with "
                        "your rights; 'podman' in podman containers without rights; 'none': "
                        "nothing runs, instances only write made-up log lines")
    p.add_argument("--build-seconds", type=float, default=1, metavar="SECONDS",
                   help="the least time a build stays 'building' (default 1)")
    p.add_argument("--restart-delay", type=float, default=1, metavar="SECONDS",
                   help="the first pause before an instance that ended is started again; "
                        "it doubles up to 30 s (default 1)")
    p.add_argument("--log-interval", type=float, default=5, metavar="SECONDS",
                   help="--runtime none: how often an instance writes a log line (default 5)")
    p.add_argument("--hosts-file", metavar="PATH",
                   help="write a zvelkctl --config hosts file for the ports in use")
    p.add_argument("--pid-file", metavar="PATH",
                   help=f"pid file (default for start/stop: {default_pid_file()})")
    p.add_argument("--log-file", metavar="PATH",
                   help="start: where the background platform logs its requests "
                        "(default: the pid file's path with .log)")
    p.add_argument("--quiet", action="store_true", help="do not log requests")
    p.add_argument("--detached", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    if args.token_lifetime < 0 or args.build_seconds < 0 or args.log_interval <= 0 or \
            not 0 < args.restart_delay <= 30:
        p.error("--token-lifetime and --build-seconds must be >= 0, --log-interval > 0, "
                "--restart-delay above 0 and at most 30")
    return args


def _free_port() -> int:
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _alive(pid: int) -> bool:
    # A process that has ended but whose parent has not reaped it yet (a
    # platform started in the background belongs to init, which may take
    # seconds) still answers kill(pid, 0): its state tells.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        pass
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _read_pid(path: str):
    try:
        return int(Path(path).read_text().strip())
    except (OSError, ValueError):
        return None


def run(args) -> int:
    if args.pid_file:
        pid = _read_pid(args.pid_file)
        if pid and pid != os.getpid() and _alive(pid):
            sys.exit(f"localplatform: already running (pid {pid}, {args.pid_file})")

    log = RequestLog(not args.quiet)
    if args.runtime == "podman" and not podman_available():
        sys.exit("localplatform: --runtime podman needs podman (scripts/install-deps.sh "
                 "installs it)")
    label = platform_id()
    if args.runtime != "none" and podman_available():
        # Containers of platforms that were killed; never another live one's.
        gone = remove_containers(lambda owner: not id_alive(owner))
        if gone:
            log.line(f"removed {gone} containers left by local platforms no longer running")
    state_dir = tempfile.mkdtemp(prefix="zvelk-localplatform-")  # mode 0700
    reaper = ReaperLink(subprocess.Popen(
        [sys.executable, str(Path(__file__).resolve().parent / "reaper.py"), state_dir, label],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True))
    state = State()
    store = RunLogStore()
    accounts = Accounts(args.token_lifetime)
    builds = Builds(state, args.build_seconds, state_dir)
    registry = Registry(builds)
    launcher = Launcher(args.runtime, state_dir, store, reaper, label, args.restart_delay,
                        args.log_interval)
    hub = Hub(state, accounts, builds, registry, launcher, store)
    runlogs = RunLogs(state, accounts, store)
    console = Console(PlatformData(state, store, accounts))

    hub_router = Router()
    hub.routes(hub_router)
    builds.log_routes(hub_router)
    registry.routes(hub_router)
    services = [
        Service("hub", args.hub_port, hub_router, log, "/v1/velk"),
        Service("log", args.log_port, runlogs.routes(LOG_BASE), log, LOG_BASE),
        Service("acc", args.acc_port, accounts.routes(), log),
        Service("up", args.up_port, builds.upload_routes(), log, max_body=MAX_UPLOAD,
                spool_dir=builds.spool_dir),
        Service("console", args.console_port, console.routes(), log, "/velk",
                max_body=CONSOLE_MAX_BODY),
    ]
    hub_svc, log_svc, acc_svc, up_svc, console_svc = services
    console.port = console_svc.port
    builds.hub_origin = hub_svc.origin

    stopping = threading.Event()

    def on_signal(signum, frame):
        stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    try:
        if args.no_registry:
            registry.note = "none (--no-registry)"
        else:
            registry.start(args.registry_port or _free_port(),
                           hub_svc.origin + "/registry/token")
            if registry.address:
                launcher.set_registry_credential(registry.address, registry.pull_user,
                                                 registry.pull_password)
        for s in services:
            s.start()
        hosts = {"velkhub": hub_svc.base, "velklog": log_svc.base, "acc": acc_svc.base,
                 "up": up_svc.base}
        if args.hosts_file:
            Path(args.hosts_file).write_text(json.dumps(hosts, indent=2) + "\n")
        if args.pid_file:
            Path(args.pid_file).write_text(f"{os.getpid()}\n")
        local = (args.hub_port, args.log_port, args.acc_port, args.up_port) == \
            (12500, 2237, 9100, 11200)
        how = "zvelkctl --local" if local else \
            f"zvelkctl --config <hosts file> (with ZVELK_UP_HOST={up_svc.origin} for build)"
        stop_hint = "" if args.detached else "Ctrl-C stops it.\n"
        print(f"Local velk platform (pid {os.getpid()}), on 127.0.0.1 only:\n"
              f"  hub             {hub_svc.base}\n"
              f"  log service     {log_svc.base}\n"
              f"  token endpoint  {acc_svc.base}/oauth2/token\n"
              f"  upload          {up_svc.base}\n"
              f"  image registry  {registry.note}\n"
              f"  web console     {console_svc.base}\n"
              f"Instances run as: {RUNTIME_NOTES[args.runtime]}\n"
              f"State directory: {state_dir}\n"
              f"Container label: {LABEL}={label}\n"
              f"Use it with: {how}\n"
              f"Point the tool at the console (the address it shows after a build):\n"
              f"  export ZVELK_CONSOLE_URL={console_svc.base}\n"
              f"Demo account, new at every start (the secrets are shown only here):\n"
              f"  email:      {accounts.email}\n"
              f"  password:   {accounts.password}\n"
              f"  access key: {accounts.access_key}\n"
              f"  secret key: {accounts.secret_key}\n"
              f"{stop_hint}{READY}", flush=True)
        if args.detached:
            # The starter read the lines above; from now on, only the log.
            os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
        while not stopping.wait(0.5):
            pass
    finally:
        # Nothing it started outlives it: instances first, while the
        # registry and the services are still there.
        launcher.shutdown()
        with state.lock:
            for app in state.apps.values():
                app.access.close()
        for s in services:
            s.stop()
        registry.stop()
        reaper.close()
        shutil.rmtree(state_dir, ignore_errors=True)
        if args.pid_file and _read_pid(args.pid_file) == os.getpid():
            Path(args.pid_file).unlink(missing_ok=True)
    return 0


def start(args, argv) -> int:
    pid_file = args.pid_file or default_pid_file()
    pid = _read_pid(pid_file)
    if pid and _alive(pid):
        print(f"localplatform: already running (pid {pid}, {pid_file})", file=sys.stderr)
        return 1
    log_file = args.log_file or str(Path(pid_file).with_suffix(".log"))
    rest = [a for a in argv if a not in ("start",)]
    cmd = [sys.executable, str(SCRIPT), "run", "--detached",
           "--pid-file", pid_file, *rest]
    with open(log_file, "ab") as logf:
        child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=logf, start_new_session=True)
    for raw in child.stdout:
        line = raw.decode("utf-8", "replace")
        sys.stdout.write(line)
        if line.strip() == READY:
            break
    else:
        child.wait()
        print(f"localplatform: did not start (see {log_file})", file=sys.stderr)
        return 1
    child.stdout.close()
    print(f"Running in the background; log: {log_file}\n"
          f"Stop it with: python3 {sys.argv[0]} stop" +
          (f" --pid-file {pid_file}" if args.pid_file else ""), flush=True)
    return 0


def stop(args) -> int:
    pid_file = args.pid_file or default_pid_file()
    pid = _read_pid(pid_file)
    if not pid or not _alive(pid):
        print(f"localplatform: not running (no live pid in {pid_file})", file=sys.stderr)
        Path(pid_file).unlink(missing_ok=True)
        return 1
    try:
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        cmdline = b""
    if b"localplatform.py" not in cmdline:
        print(f"localplatform: pid {pid} in {pid_file} is not a local platform; "
              f"not stopping it", file=sys.stderr)
        return 1
    os.kill(pid, signal.SIGTERM)
    deadline = time.time() + 60  # its instances end first
    while _alive(pid) and time.time() < deadline:
        time.sleep(0.1)
    if _alive(pid):
        print(f"localplatform: pid {pid} did not stop", file=sys.stderr)
        return 1
    Path(pid_file).unlink(missing_ok=True)
    print(f"Local platform stopped (pid {pid}).")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    if args.action == "start":
        return start(args, argv)
    if args.action == "stop":
        return stop(args)
    return run(args)
