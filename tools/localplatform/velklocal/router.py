"""The access ports: one port on 127.0.0.1 per app, served by HAProxy.

One HAProxy process tree per platform, in master-worker mode. Each app is a
frontend on its port and a backend of fixed server slots (one per possible
instance). Ports come and go by a seamless reload: the master starts a new
worker that takes over the listening sockets of the old one, which finishes
the requests in flight. Instances come and go through the runtime API
(`set server ... addr/state`), with no reload at all, so connections kept
alive by clients stay open. The configuration file written at each reload
holds the current backends too, so a new worker starts where the old one was.

What the proxy does for every app: round-robin over the running instances,
connections to them kept alive; a connection refused, an empty or garbled
reply is tried again on the next instance (the next instance only for a
request that is safe to repeat) and answered 502 when none is left; 503 with
one line of text when no instance runs; framing HAProxy finds ambiguous (two
Content-Lengths, Content-Length with Transfer-Encoding) is refused with 400
before anything reaches an instance; time limits on headers, idle and
kept-alive connections; a cap on bodies, headers and connections. A proxy
that ends on its own is started again.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Optional

HAPROXY = "haproxy"
SBIN_HAPROXY = "/usr/sbin/haproxy"  # not on every user's PATH
APP_NAME = re.compile(r"[A-Za-z0-9_-]{1,64}")
LOOPBACK = "127.0.0.1"
PARKED = f"{LOOPBACK}:1"  # the address of an unused slot, which is in maintenance
CONFIG = "haproxy.cfg"
MASTER_SOCKET = "haproxy-master.sock"
WORKER_SOCKET = "haproxy-worker.sock"  # hands the listening sockets to the next worker
START_SECONDS = 10.0
RELOAD_SECONDS = 10.0
STOP_SECONDS = 5.0
BIND_TRIES = 5
RESTART_PAUSE = 1.0  # before a proxy that ended on its own is started again


class ProxyError(RuntimeError):
    """The proxy cannot be started or cannot take a port."""


@dataclass
class Limits:
    """What the proxy allows each client; times in seconds."""
    slots: int = 10  # instances per app
    header_seconds: float = 10  # the whole request head must arrive by then
    idle_seconds: float = 60  # client or instance silent in the middle of a request
    keep_alive_seconds: float = 10  # between two requests of a kept-alive connection
    # Also the pause before a refused connection is tried again (HAProxy
    # waits the lesser of this and a second): an instance that has not yet
    # bound its port is tried again soon.
    connect_seconds: float = 0.25
    max_body: int = 256 << 20
    max_conn: int = 1000  # per app
    max_headers: int = 100
    buffer: int = 16384  # one request head must fit in it, less 1 KiB
    threads: int = 0  # 0: one per CPU
    old_worker_seconds: float = 120  # a worker replaced by a reload ends by then


def _ms(seconds: float) -> str:
    return f"{max(1, int(seconds * 1000))}ms"


def _bindable(port: int) -> bool:
    """Whether a listening socket could take the port now, with the options
    HAProxy binds with."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((LOOPBACK, port))
            return True
        except OSError:
            return False


def _any_port() -> int:
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def _proxy_name(app: str) -> str:
    return "app_" + app


def render(apps: dict, limits: Limits, stats_socket: str) -> str:
    """The configuration for `apps` (name -> (port, backend ports))."""
    lines = [
        "global",
        f"    stats socket {stats_socket} mode 600 level admin expose-fd listeners",
        "    stats timeout 10s",
        *([f"    nbthread {limits.threads}"] if limits.threads else []),
        f"    tune.bufsize {limits.buffer}",
        "    tune.maxrewrite 1024",
        f"    tune.http.maxhdr {limits.max_headers}",
        f"    hard-stop-after {_ms(limits.old_worker_seconds)}",
        "    mworker-max-reloads 50",
        # Only the port this proxy binds: no second listener on it.
        "    noreuseport",
        "",
        "defaults",
        "    mode http",
        "    option http-keep-alive",
        # Connections to instances are kept and shared between clients, so
        # that a new client rarely needs a new one: an app's accept queue may
        # be short (Python's http.server: 5), and a connection that
        # overflows it waits a second for the SYN to be sent again.
        "    http-reuse aggressive",
        "    default-server pool-purge-delay 60s",
        f"    timeout connect {_ms(limits.connect_seconds)}",
        f"    timeout client {_ms(limits.idle_seconds)}",
        f"    timeout server {_ms(limits.idle_seconds)}",
        f"    timeout http-request {_ms(limits.header_seconds)}",
        f"    timeout http-keep-alive {_ms(limits.keep_alive_seconds)}",
        f"    timeout queue {_ms(limits.idle_seconds)}",
        "    timeout client-fin 5s",
        "    timeout server-fin 5s",
        # A refused connection, an empty or garbled reply: the next
        # instance, for as long as there are others.
        "    retries 3",
        "    option redispatch 1",
        "    retry-on conn-failure empty-response junk-response",
        "",
    ]
    for app, (port, backends) in sorted(apps.items()):
        name = _proxy_name(app)
        lines += [
            f"frontend {name}",
            f"    bind {LOOPBACK}:{port}",
            f"    maxconn {limits.max_conn}",
            # A body of unknown length could not be held to the cap. And
            # HAProxy drops a Content-Length sent along with a
            # Transfer-Encoding before any rule sees it, so refusing every
            # Transfer-Encoding refuses that ambiguous framing too, with 400.
            "    http-request return status 400 content-type text/plain string "
            '"A request body needs a Content-Length (no Transfer-Encoding).\\n" '
            "if { req.hdr_cnt(transfer-encoding) gt 0 }",
            "    http-request return status 413 content-type text/plain string "
            f'"Request body too large.\\n" if {{ req.hdr_val(content-length) gt {limits.max_body} }}',
            f"    default_backend {name}",
            "",
            f"backend {name}",
            "    balance roundrobin",
            "    http-request disable-l7-retry unless METH_GET or METH_HEAD or METH_OPTIONS",
            *_error_lines(app),
        ]
        for k in range(limits.slots):
            if k < len(backends) and backends[k] is not None:
                lines.append(f"    server i{k + 1} {LOOPBACK}:{backends[k]}")
            else:
                lines.append(f"    server i{k + 1} {PARKED} disabled")
        lines.append("")
    return "\n".join(lines)


def _error_lines(app: str) -> list:
    texts = {
        503: f"No instance of velk app '{app}' is running and answering.",
        502: f"No instance of velk app '{app}' gave a valid answer.",
        504: f"No instance of velk app '{app}' answered in time.",
    }
    return [f'    http-error status {status} content-type "text/plain; charset=utf-8" '
            f'string "{text}\\n"' for status, text in texts.items()]


def _slot_commands(app: str, k: int, port: Optional[int]) -> list:
    server = f"{_proxy_name(app)}/i{k + 1}"
    if port is None:
        return [f"set server {server} state maint"]
    return [f"set server {server} addr {LOOPBACK} port {port}",
            f"set server {server} state ready"]


def _exited(proc: subprocess.Popen) -> bool:
    """Whether the process has ended, without reaping it."""
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True  # reaped already


class _Master:
    """The master's command socket: one command (or a `;` list) per
    connection, answered until the master closes it."""

    def __init__(self, run_dir: str):
        self.run_dir = run_dir
        self._dir_fd: Optional[int] = None

    def open(self) -> None:
        # A socket's path may hold 107 bytes at most, fewer than the run
        # directory's may take: the socket is reached through a descriptor
        # of its directory.
        self._dir_fd = os.open(self.run_dir, os.O_PATH | os.O_DIRECTORY)

    def close(self) -> None:
        if self._dir_fd is not None:
            os.close(self._dir_fd)
            self._dir_fd = None

    def ask(self, command: str, timeout: float = 5.0) -> str:
        if self._dir_fd is None:
            raise OSError("the proxy is not running")
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(timeout)
            s.connect(f"/proc/self/fd/{self._dir_fd}/{MASTER_SOCKET}")
            s.sendall(command.encode() + b"; quit\n")
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return out.decode("utf-8", "replace")
                out += chunk

    def reloads(self, timeout: float = 5.0) -> tuple:
        """(reloads so far, failed since the last one that worked, worker pids)."""
        text = self.ask("show proc", timeout)
        m = re.search(r"^\d+\s+master\s+(\d+) \[failed: (\d+)\]", text, re.M)
        if m is None:
            raise OSError(f"unexpected answer of the proxy's master: {text[:200]!r}")
        workers = text.split("# workers", 1)[1].split("#", 1)[0]
        pids = re.findall(r"^(\d+)\s+worker", workers, re.M)
        return int(m.group(1)), int(m.group(2)), pids


class AccessPorts:
    """Every app's access port, served by one HAProxy process tree."""

    def __init__(self, run_dir: str, log, reaper, limits: Optional[Limits] = None):
        """`run_dir`: a private directory for the configuration and sockets;
        `log.line(text)` takes the proxy's alerts; `reaper` is told about the
        proxy's process group."""
        self.run_dir = run_dir
        self.log = log
        self.reaper = reaper
        self.limits = limits or Limits()
        # HAProxy runs in run_dir and names its files relative to it, so
        # that no path needs quoting in its configuration.
        self.config = os.path.join(run_dir, CONFIG)
        self.master = _Master(run_dir)
        self._lock = threading.Lock()  # the records below; never held over I/O
        self._ports: dict = {}  # app -> port
        self._backends: dict = {}  # app -> list of ports
        # app -> the backends the running worker has (None: not known); an
        # app missing here is not in the worker's configuration
        self._live: dict = {}
        self._reloading = False
        self._reload_lock = threading.Lock()  # one reload at a time (open, close, stop)
        self._api_lock = threading.Lock()  # one runtime API exchange at a time
        self._proc: Optional[subprocess.Popen] = None
        self._reader: Optional[threading.Thread] = None
        self._alerts: list = []  # the latest of the proxy's alerts
        self._alert_count = 0
        self._stopped = False

    # The process ----------------------------------------------------------

    def start(self) -> None:
        """Starts the proxy with the ports opened so far. Raises ProxyError
        when it cannot."""
        with self._reload_lock:
            self._launch()

    def _launch(self) -> None:
        binary = shutil.which(HAPROXY) or (SBIN_HAPROXY if os.access(SBIN_HAPROXY, os.X_OK)
                                           else None)
        if binary is None:
            raise ProxyError("haproxy is not installed (scripts/install-deps.sh installs it)")
        with self._lock:
            alerts = self._alert_count
        self.master.open()
        snapshot = self._write_config()
        self._proc = subprocess.Popen(
            [binary, "-W", "-db", "-f", CONFIG, "-S", f"unix@{MASTER_SOCKET},mode,600"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"},
            cwd=self.run_dir, start_new_session=True)
        self.reaper.watch(self._proc.pid)
        self._reader = threading.Thread(target=self._read_stderr, args=(self._proc,),
                                        name="access proxy log", daemon=True)
        self._reader.start()
        deadline = time.monotonic() + START_SECONDS
        while True:
            if _exited(self._proc):
                self._end()
                raise ProxyError("the proxy did not start: " + self._first_alert(alerts))
            try:
                if self.master.reloads()[2]:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                self._end()
                raise ProxyError("the proxy did not start in time")
            time.sleep(0.02)
        with self._api_lock:
            with self._lock:
                self._live = snapshot
            self._push_locked()

    def _restart(self, proc: subprocess.Popen) -> None:
        """Starts the proxy again after it ended on its own (killed, out of
        memory), with the same ports and instances."""
        with self._reload_lock:
            if self._stopped or self._proc is not proc:
                return
            self._end()  # its workers too, which would answer with a stale view
            self.log.line("access proxy: ended on its own; starting it again")
        time.sleep(RESTART_PAUSE)  # not a loop of starts should it end at once again
        with self._reload_lock:
            if self._stopped or self._proc is not None:
                return
            try:
                self._launch()
            except (OSError, ProxyError) as e:
                self.log.line(f"access proxy: cannot start it again: {e}")

    def stop(self) -> None:
        """Closes every port and ends the proxy; it is reaped before this
        returns."""
        with self._reload_lock:
            self._stopped = True
            proc = self._proc
            if proc is not None:
                try:
                    os.kill(proc.pid, signal.SIGTERM)  # the master ends its workers first
                except OSError:
                    pass
                deadline = time.monotonic() + STOP_SECONDS
                while not _exited(proc) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self._end()
        for name in (CONFIG, CONFIG + ".new", MASTER_SOCKET, WORKER_SOCKET):
            try:
                os.unlink(os.path.join(self.run_dir, name))
            except OSError:
                pass

    def _end(self) -> None:
        """Kills what is left of the process group and reaps the master. The
        master is reaped last: until then its pid, the group's id, cannot
        pass to another process."""
        proc = self._proc
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        proc.wait()
        if self._reader is not None:
            self._reader.join(5)
        proc.stderr.close()
        self.reaper.forget(proc.pid)
        self._proc = None
        self.master.close()

    def _read_stderr(self, proc: subprocess.Popen) -> None:
        for raw in proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip()
            # A backend without servers is what no running instance means.
            if line.startswith("[ALERT]") and "has no server available" not in line:
                text = re.sub(r"^\[ALERT\]\s+\(\d+\) : ", "", line)
                with self._lock:
                    self._alerts = (self._alerts + [text])[-20:]
                    self._alert_count += 1
                if not self._stopped:
                    self.log.line(f"access proxy: {text}")
        if not self._stopped:
            threading.Thread(target=self._restart, args=(proc,), name="access proxy restart",
                             daemon=True).start()

    def _first_alert(self, since: int) -> str:
        """The first alert after `since` were counted."""
        with self._lock:
            new = self._alerts[max(0, len(self._alerts) - (self._alert_count - since)):]
            return new[0] if new else "no reason given"

    # Ports ----------------------------------------------------------------

    def open(self, app: str, port: int = 0) -> str:
        """The app's access URL. `port` is the one wanted (0: any free one);
        one that is taken gives another. Raises ProxyError when the proxy
        cannot listen for it."""
        if not APP_NAME.fullmatch(app):
            raise ValueError(f"unusable app name {app!r}")
        with self._reload_lock:
            if self._stopped:
                raise ProxyError("the access ports are stopped")
            with self._lock:
                if app in self._ports:
                    return f"http://{LOOPBACK}:{self._ports[app]}"
            why = ""
            for attempt in range(BIND_TRIES):
                # The port is checked first, but someone else may take it before
                # the proxy binds it: then the reload fails and another is tried.
                chosen = port if attempt == 0 and port and _bindable(port) else _any_port()
                with self._lock:
                    self._ports[app] = chosen
                    self._backends.setdefault(app, [])
                ok, why = self._reload()
                if ok:
                    return f"http://{LOOPBACK}:{chosen}"
                with self._lock:
                    del self._ports[app]
            with self._lock:
                self._backends.pop(app, None)
            raise ProxyError(f"the proxy cannot listen for app {app}: {why}")

    def close(self, app: str) -> None:
        """The app's port closes; requests in flight on it are answered."""
        with self._reload_lock:
            with self._lock:
                if self._ports.pop(app, None) is None:
                    return
                self._backends.pop(app, None)
            if self._stopped:
                return
            ok, why = self._reload()
            if not ok:
                self.log.line(f"access proxy: closing the port of {app} failed: {why}")

    def url(self, app: str) -> str:
        with self._lock:
            port = self._ports.get(app)
        return f"http://{LOOPBACK}:{port}" if port else ""

    def _write_config(self) -> dict:
        """Writes the configuration of the current records; returns the
        backends it holds."""
        with self._lock:
            apps = {a: (p, list(self._backends.get(a, []))) for a, p in self._ports.items()}
        text = render(apps, self.limits, "unix@" + WORKER_SOCKET)
        tmp = os.path.join(self.run_dir, CONFIG + ".new")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.replace(tmp, self.config)
        return {a: b for a, (_, b) in apps.items()}

    def _reload(self) -> tuple:
        """Has the proxy load the current records (caller holds the reload
        lock); returns (worked, why not)."""
        if self._proc is None:
            return True, ""  # not started: start() loads them
        with self._lock:
            self._reloading = True
        ok, why, snapshot = False, "", {}
        try:
            snapshot = self._write_config()
            ok, why = self._ask_reload()
        finally:
            # The new worker holds the configuration just written; what was
            # set since goes to it now. After a failed reload the old worker
            # goes on with what it had.
            with self._api_lock:
                with self._lock:
                    self._reloading = False
                    if ok:
                        self._live = snapshot
                self._push_locked()
        return ok, why

    def _ask_reload(self) -> tuple:
        with self._lock:
            alerts = self._alert_count
        try:
            before = self.master.reloads()[0]
            self.master.ask("reload")
        except OSError as e:
            return False, f"the proxy's master does not answer ({e})"
        deadline = time.monotonic() + RELOAD_SECONDS
        while time.monotonic() < deadline and not _exited(self._proc):
            time.sleep(0.005)
            try:
                # A master that failed to load starts again in a mode of
                # waiting: a connection made before that is never answered.
                count, failed, _ = self.master.reloads(0.25)
            except OSError:
                continue  # the master is starting again
            if count > before:
                return (False, self._first_alert(alerts)) if failed else (True, "")
        return False, "the proxy did not load its new configuration in time"

    # Instances ------------------------------------------------------------

    def set_backends(self, app: str, ports: list) -> None:
        """The ports (on 127.0.0.1) of the app's instances, in the order of
        their numbers, None for one that takes no requests; slot k serves
        the k-th. No port answers 503."""
        if len(ports) > self.limits.slots:
            raise ValueError(f"at most {self.limits.slots} instances per app")
        with self._lock:
            if app not in self._ports:
                return
            self._backends[app] = [None if p is None else int(p) for p in ports]
            if self._reloading or self._proc is None:
                return  # the reload (or the start) takes them
        with self._api_lock:
            self._push_locked()

    def _push_locked(self) -> None:
        """Sends the runtime API what the worker lacks (caller holds the API
        lock)."""
        with self._lock:
            if self._reloading or self._proc is None:
                return
            wanted = {a: list(b) for a, b in self._backends.items() if a in self._live}
            applied = dict(self._live)
        commands, done = [], {}
        for app, ports in wanted.items():
            have = applied.get(app)
            if have == ports:
                continue
            for k in range(self.limits.slots):
                port = ports[k] if k < len(ports) else None
                old = (have[k] if k < len(have) else None) if have is not None else -1
                if port != old:
                    commands += _slot_commands(app, k, port)
            done[app] = ports
        if not commands:
            return
        try:
            answer = self.master.ask("; ".join("@1 " + c for c in commands))
        except OSError as e:
            answer = f"no answer ({e})"
        errors = [line for line in answer.splitlines()
                  if line.strip() and not line.startswith("IP changed")
                  and "no need to change" not in line]
        with self._lock:
            for app, ports in done.items():
                if app in self._live:
                    self._live[app] = None if errors else ports
        if errors and not self._reloading:
            self.log.line(f"access proxy: setting instances failed: {errors[0]}")

