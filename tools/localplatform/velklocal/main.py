#!/usr/bin/env python3
"""A local velk platform for zvelkctl: hub, log service, token endpoint,
upload endpoint and a web console in one process, 127.0.0.1 only.

    localplatform.py [run]        in the foreground; Ctrl-C stops it
    localplatform.py start        in the background, with a pid file
    localplatform.py stop         stops the background one
    localplatform.py account      prints the demo account of a data directory

Everything it keeps is in its data directory (--data-dir, default
$XDG_DATA_HOME/zvelk-localplatform, else ~/.local/share/zvelk-localplatform):
the demo account, apps, versions and their files, instance counts; a start
on it takes up where the last one ended, starting again the instances that
were running. --ephemeral uses a new temporary one, removed at stop.

By default it listens on the ports of zvelkctl's loopback host table, so
`zvelkctl --local ...` talks to it. Builds unpack the uploaded archive into
the data directory; instances run the version's `run` command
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
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from . import cgroups, pidfile
from .router import AccessPorts
from .accounts import Accounts
from .builds import MAX_UPLOAD, Builds
from .datadir import DataDirError, default_data_dir, fresh_dir, hold, open_log, prepare, \
    remove_tree
from .console import Console
from .console import MAX_BODY as CONSOLE_MAX_BODY
from .console_data import PlatformData
from .hub import Hub
from .launcher import RUNTIMES, Launcher, ReaperLink, id_alive, platform_id
from .lifecycle import LISTEN_TIMEOUT
from .model import State
from .podman_runtime import podman_available, remove_containers
from .reaper import LABEL, start_time
from .registry import Registry
from .runlogs import KEEP_MIB, RunLogs, RunLogStore, log_keep_bytes
from .server import RequestLog, Router, Service
from .store import Store, StoreError, read_account

# The script that runs the platform: the background one is started through it.
SCRIPT = Path(__file__).resolve().parent.parent / "localplatform.py"
READY = "Local platform ready."
RUNTIME_NOTES = {
    "process": "processes of yours, with your rights (--runtime process)",
    "podman": "podman containers, as a user without rights (--runtime podman)",
    "none": "nothing; instances only write made-up log lines (--runtime none)",
}
LOG_BASE = "/velk/log"
DB = "platform.db"
# How long a start waits for the data directory's lock: the reaper of a
# platform that was killed holds it until it has cleaned up.
LOCK_WAIT = 30


def _short_temp_parent() -> str:
    """A folder for a private folder of Unix sockets: the user's runtime
    folder, else the temporary one, else /tmp, the first short enough for a
    socket's name below it."""
    for d in (os.environ.get("XDG_RUNTIME_DIR"), tempfile.gettempdir(), "/tmp"):
        if d and len(d) <= 48 and os.path.isdir(d) and os.access(d, os.W_OK | os.X_OK):
            return d
    return "/tmp"


def default_pid_file() -> str:
    run_dir = os.environ.get("XDG_RUNTIME_DIR") or "/tmp"
    return f"{run_dir}/zvelk-localplatform-{os.getuid()}.pid"


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="localplatform.py", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("action", nargs="?", default="run",
                   choices=("run", "start", "stop", "account"),
                   help="run in the foreground (default), start in the background, stop "
                        "the background platform, or print the demo account of a data "
                        "directory")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--data-dir", metavar="DIR",
                       help=f"where the platform keeps everything (default: "
                            f"{default_data_dir()}); made 0700")
    where.add_argument("--ephemeral", action="store_true",
                       help="keep everything in a new temporary directory, removed at stop")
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
    p.add_argument("--listen-timeout", type=float, default=LISTEN_TIMEOUT, metavar="SECONDS",
                   help="how long an instance may take to accept connections on its port "
                        "before its state says it does not (default %g)" % LISTEN_TIMEOUT)
    p.add_argument("--log-interval", type=float, default=5, metavar="SECONDS",
                   help="--runtime none: how often an instance writes a log line (default 5)")
    p.add_argument("--log-keep", type=log_keep_bytes, default=KEEP_MIB << 20, metavar="MIB",
                   help=f"run log kept per app, in MiB; the oldest lines go first (default "
                        f"{KEEP_MIB})")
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
            not 0 < args.restart_delay <= 30 or not 0 < args.listen_timeout <= 3600:
        p.error("--token-lifetime and --build-seconds must be >= 0, --log-interval > 0, "
                "--restart-delay above 0 and at most 30, --listen-timeout above 0 and at "
                "most 3600")
    return args


def _free_port() -> int:
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _alive(pid: int, started: str) -> bool:
    # Its start time, not just its pid: a platform that has ended but whose
    # parent has not reaped it yet (a platform started in the background
    # belongs to init, which may take seconds) has none, nor has another
    # process that was given the pid since.
    return start_time(pid) == started


def _data_dir(args) -> tuple:
    """(data directory, its lock's descriptor); DataDirError says why not."""
    if args.ephemeral:
        path = tempfile.mkdtemp(prefix="zvelk-localplatform-")  # mode 0700
    else:
        path = prepare(args.data_dir or default_data_dir())
    try:
        return path, hold(path, LOCK_WAIT, platform_id())
    except DataDirError:
        if args.ephemeral:
            remove_tree(path)
        raise


def run(args) -> int:
    log = RequestLog(not args.quiet)
    if args.runtime == "podman" and not podman_available():
        sys.exit("localplatform: --runtime podman needs podman (scripts/install-deps.sh "
                 "installs it)")
    try:
        data_dir, lock = _data_dir(args)
    except DataDirError as e:
        sys.exit(f"localplatform: {e}")
    try:
        if args.pid_file:
            try:
                live = pidfile.claim(args.pid_file)
            except OSError as e:
                sys.exit(f"localplatform: cannot write the pid file {args.pid_file}: "
                         f"{e.strerror or e}")
            if live is not None:
                sys.exit(f"localplatform: already running (pid {live}, {args.pid_file})")
        try:
            return _serve(args, log, data_dir, lock)
        finally:
            if args.pid_file:
                pidfile.release(args.pid_file)
    finally:
        if args.ephemeral:
            remove_tree(data_dir)
        os.close(lock)


def _serve(args, log: RequestLog, data_dir: str, lock: int) -> int:
    try:
        store = Store(os.path.join(data_dir, DB))
    except StoreError as e:
        sys.exit(f"localplatform: cannot use {os.path.join(data_dir, DB)}: {e}")
    try:
        return _serve_with(args, log, data_dir, lock, store)
    finally:
        store.close()


def _serve_with(args, log: RequestLog, data_dir: str, lock: int, store: Store) -> int:
    label = platform_id()
    if args.runtime != "none" and podman_available():
        # Containers of platforms that were killed; never another live one's.
        gone = remove_containers(lambda owner: not id_alive(owner))
        if gone:
            log.line(f"removed {gone} containers left by local platforms no longer running")
    # Files of one run only; a platform that ended may have left some.
    run_dir = fresh_dir(os.path.join(data_dir, "run"))
    # What the reaper removes should the platform be killed: of a kept data
    # directory only what holds no records.
    leftovers = [data_dir] if args.ephemeral else [run_dir, os.path.join(data_dir, "uploads")]
    # The proxy's Unix sockets: a path there holds at most 107 bytes, more
    # than a data directory deep in a tree may leave, so they get a short
    # private folder of their own (0700), removed at stop and by the reaper.
    sockets_dir = tempfile.mkdtemp(prefix="zvelk-proxy-", dir=_short_temp_parent())
    leftovers.append(sockets_dir)
    reaper = ReaperLink(subprocess.Popen(
        [sys.executable, str(Path(__file__).resolve().parent / "reaper.py"), *leftovers, label],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, pass_fds=(lock,)))
    state = State()
    runlogs = RunLogStore(os.path.join(data_dir, "runlogs"), args.log_keep)
    accounts = Accounts(args.token_lifetime, store)
    builds = Builds(state, args.build_seconds, data_dir, store)
    registry = Registry(builds, reaper)
    holder = None
    if args.runtime == "process":
        holder, why = cgroups.detect(label)
        if holder is None:
            # Said whatever the request log does: it changes what a stop holds.
            print(f"localplatform: instances are not held in cgroups: {why}; each is held "
                  "by its exec helper alone, which a process that keeps forking or that "
                  "kills the helper can escape", file=sys.stderr, flush=True)
        else:
            reaper.cgroup(holder.parent)
    launcher = Launcher(args.runtime, data_dir, runlogs, reaper, label, args.restart_delay,
                        args.log_interval, args.listen_timeout, cgroups=holder)
    access = AccessPorts(sockets_dir, log, reaper)
    hub = Hub(state, accounts, builds, registry, launcher, runlogs, store, access)
    log_service = RunLogs(state, accounts, runlogs)
    apps = store.load_apps()
    builds.restore(apps)
    console = Console(PlatformData(state, runlogs, accounts))

    hub_router = Router()
    hub.routes(hub_router)
    builds.log_routes(hub_router)
    registry.routes(hub_router)
    services = [
        Service("hub", args.hub_port, hub_router, log, "/v1/velk"),
        Service("log", args.log_port, log_service.routes(LOG_BASE), log, LOG_BASE),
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
                           hub_svc.origin + "/registry/token",
                           root=os.path.join(data_dir, "registry"))
            if registry.address:
                launcher.set_registry_credential(registry.address, registry.pull_user,
                                                 registry.pull_password)
        access.start()
        # The records before the first request; then the services.
        hub.restore(apps)
        for s in services:
            s.start()
        hosts = {"velkhub": hub_svc.base, "velklog": log_svc.base, "acc": acc_svc.base,
                 "up": up_svc.base}
        if args.hosts_file:
            Path(args.hosts_file).write_text(json.dumps(hosts, indent=2) + "\n")
        print(_banner(args, data_dir, hub_svc, log_svc, acc_svc, up_svc, registry.note, label,
                      accounts, apps, console_svc), flush=True)
        if args.detached:
            # The starter read the lines above; from now on, only the log.
            os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
        while not stopping.wait(0.5):
            pass
    finally:
        # Nothing it started outlives it: no new request, no new build;
        # then the instances, while the registry is still there.
        for s in services:
            s.stop()
        builds.shutdown()
        launcher.shutdown()
        hub.close()
        access.stop()
        registry.stop()
        reaper.close()
        remove_tree(sockets_dir)
        if not args.ephemeral:
            # The rest of a kept data directory is records; these were of this run.
            remove_tree(run_dir)
            remove_tree(builds.spool_dir)
    return 0


def _banner(args, data_dir, hub_svc, log_svc, acc_svc, up_svc, registry_note, label,
            accounts, apps, console_svc) -> str:
    local = (args.hub_port, args.log_port, args.acc_port, args.up_port) == \
        (12500, 2237, 9100, 11200)
    how = "zvelkctl --local" if local else \
        f"zvelkctl --config <hosts file> (with ZVELK_UP_HOST={up_svc.origin} for build)"
    stop_hint = "" if args.detached else "Ctrl-C stops it.\n"
    if args.ephemeral:
        kept = "  ephemeral: removed, with everything in it, when the platform stops\n"
    else:
        running = sum(1 for a in apps for i in a.instances if i.runner is not None)
        kept = (f"  kept across starts: {_count(len(apps), 'app')}, "
                f"{_count(running, 'instance')} started again\n" if apps else
                "  kept across starts (remove it to start afresh)\n")
    where = "" if args.data_dir is None else f" --data-dir {args.data_dir}"
    if accounts.made:
        kind = "for this run (the secrets are shown only here)" if args.ephemeral else \
            f"for this data directory (`localplatform.py account{where}` shows it again)"
        account = (f"Demo account, made {kind}:\n"
                   f"  email:      {accounts.email}\n"
                   f"  password:   {accounts.password}\n"
                   f"  access key: {accounts.access_key}\n"
                   f"  secret key: {accounts.secret_key}\n")
    else:
        account = (f"Demo account: {accounts.email}, kept from an earlier start; saved logins "
                   f"go on working (`localplatform.py account{where}` shows its secrets)\n")
    return (f"Local velk platform (pid {os.getpid()}), on 127.0.0.1 only:\n"
            f"  hub             {hub_svc.base}\n"
            f"  log service     {log_svc.base}\n"
            f"  token endpoint  {acc_svc.base}/oauth2/token\n"
            f"  upload          {up_svc.base}\n"
            f"  image registry  {registry_note}\n"
            f"  web console     {console_svc.base}\n"
            f"Instances run as: {RUNTIME_NOTES[args.runtime]}\n"
            f"Data directory: {data_dir}\n"
            f"{kept}"
            f"Container label: {LABEL}={label}\n"
            f"Use it with: {how}\n"
            f"Point the tool at the console (the address it shows after a build):\n"
            f"  export ZVELK_CONSOLE_URL={console_svc.base}\n"
            f"{account}"
            f"{stop_hint}{READY}")


def _count(n: int, what: str) -> str:
    return f"{n} {what}" if n == 1 else f"{n} {what}s"


def account(args) -> int:
    if args.ephemeral:
        print("localplatform: an ephemeral platform's account is shown only when it starts",
              file=sys.stderr)
        return 1
    data_dir = os.path.abspath(args.data_dir or default_data_dir())
    try:
        found = read_account(os.path.join(data_dir, DB))
    except StoreError as e:
        print(f"localplatform: cannot read {os.path.join(data_dir, DB)}: {e}", file=sys.stderr)
        return 1
    if found is None:
        print(f"localplatform: no demo account in {data_dir} yet: the first start there "
              f"makes one", file=sys.stderr)
        return 1
    print(f"Demo account of {data_dir}:\n"
          f"  email:      {found['email']}\n"
          f"  password:   {found['password']}\n"
          f"  access key: {found['access_key']}\n"
          f"  secret key: {found['secret_key']}")
    return 0


def start(args, argv) -> int:
    pid_file = args.pid_file or default_pid_file()
    pid = pidfile.owner(pid_file)
    if pid is not None:
        print(f"localplatform: already running (pid {pid}, {pid_file})", file=sys.stderr)
        return 1
    log_file = args.log_file or str(Path(pid_file).with_suffix(".log"))
    rest = [a for a in argv if a not in ("start",)]
    cmd = [sys.executable, str(SCRIPT), "run", "--detached",
           "--pid-file", pid_file, *rest]
    try:
        logfd = open_log(log_file)
    except OSError as e:
        print(f"localplatform: cannot open the log file {log_file}: {e.strerror}",
              file=sys.stderr)
        return 1
    try:
        child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=logfd, start_new_session=True)
    finally:
        os.close(logfd)
    for raw in child.stdout:
        line = raw.decode("utf-8", "replace")
        sys.stdout.write(line)
        if line.strip() == READY:
            break
    else:
        child.wait()
        child.stdout.close()
        print(f"localplatform: did not start (see {log_file})", file=sys.stderr)
        return 1
    child.stdout.close()
    print(f"Running in the background; log: {log_file}\n"
          f"Stop it with: python3 {sys.argv[0]} stop" +
          (f" --pid-file {pid_file}" if args.pid_file else ""), flush=True)
    return 0


def stop(args) -> int:
    pid_file = args.pid_file or default_pid_file()
    found = pidfile.read(pid_file)
    if found is None or not _alive(*found):
        print(f"localplatform: not running (no live pid in {pid_file})", file=sys.stderr)
        pidfile.remove_stale(pid_file)
        return 1
    pid = found[0]
    os.kill(pid, signal.SIGTERM)
    deadline = time.time() + 60  # its instances end first
    while _alive(*found) and time.time() < deadline:
        time.sleep(0.1)
    if _alive(*found):
        print(f"localplatform: pid {pid} did not stop", file=sys.stderr)
        return 1
    pidfile.remove_stale(pid_file)
    print(f"Local platform stopped (pid {pid}).")
    return 0


def main(argv) -> int:
    args = parse_args(argv)
    if args.action == "start":
        return start(args, argv)
    if args.action == "stop":
        return stop(args)
    if args.action == "account":
        return account(args)
    return run(args)
