"""A scriptable fake of the platform's HTTP services, for end-to-end tests.

Every service is its own HTTP/1.1 server on 127.0.0.1 with a port chosen by
the system; nothing listens on any other address. Python standard library
only.

    with FakePlatform() as p:
        p.hub.on("GET", "/velks", json=["a", "b"])
        p.hub.on("POST", "/velks", status=401, json={"error": "bad token"})
        p.write_hosts(path)            # the file passed with --config
        ... run the tool ...
        req = p.hub.requests[0]        # method, target, headers, body

Patterns are relative to the service's base path ("/v1/velk" for the hub,
"/log" for the log service, "" for the others). A string pattern that holds
a "?" is compared with the whole target (path and query, exactly as sent);
one without is compared with the path alone, so any query matches. A
compiled regular expression must match the whole target (path and query).
Scripts are tried in the order they were added; a script is used `times`
times (None: without limit) and then skipped. A request that no script
answers is recorded and answered 500 with {"error":"unscripted request"}.

One platform can serve many tests: reset() forgets the scripts and the
recorded requests, and drops every connection still open, so that nothing a
test left behind reaches the next one.
"""

from __future__ import annotations

import http.server
import itertools
import json as jsonlib
import re
import socket
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Union

LOOPBACK = "127.0.0.1"

# Service name -> base path of its URL in the hosts file.
SERVICE_BASES = {
    "hub": "/v1/velk",
    "log": "/log",
    "acc": "",
    "up": "",
    "buildlog": "",
    "site": "",
}

UNSCRIPTED_BODY = b'{"error":"unscripted request"}'


@dataclass
class Request:
    """One request as the fake received it."""

    seq: int  # arrival order across all services of a platform
    service: str
    method: str
    target: str  # request target exactly as on the request line
    headers: list  # (name, value) pairs, original case and order
    body: bytes
    chunked: bool  # the body came with chunked transfer coding
    base: str  # the service's base path
    scripted: bool = True

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]

    @property
    def query(self) -> Optional[str]:
        """The raw query after "?", or None when the target has no "?"."""
        parts = self.target.split("?", 1)
        return parts[1] if len(parts) == 2 else None

    @property
    def rel(self) -> Optional[str]:
        """The target without the service's base path (None if it lacks it)."""
        if not self.target.startswith(self.base):
            return None
        rest = self.target[len(self.base):]
        return rest if self.base == "" or rest[:1] in ("", "/", "?") else None

    def header(self, name: str, default=None) -> Optional[str]:
        """First value of a header, name compared without regard to case."""
        values = self.header_all(name)
        return values[0] if values else default

    def header_all(self, name: str) -> list:
        lname = name.lower()
        return [v for k, v in self.headers if k.lower() == lname]

    def form(self) -> list:
        """The body decoded as an urlencoded form: (key, value) pairs in order."""
        return urllib.parse.parse_qsl(self.body.decode("latin-1"), keep_blank_values=True)

    def query_pairs(self) -> list:
        return urllib.parse.parse_qsl(self.query or "", keep_blank_values=True)

    def json(self):
        return jsonlib.loads(self.body)

    def __repr__(self) -> str:
        return f"<{self.service} #{self.seq} {self.method} {self.target} body={len(self.body)}B>"


@dataclass
class Reply:
    """What a script answers.

    headers: (name, value) pairs, sent in order; repeat a name for repeated
        headers (several X-Log for example).
    content_type: sent as Content-Type unless `headers` has one; defaults to
        "application/json" when the script gave `json`.
    no_content_length: send no Content-Length and close the connection after
        the body (a close-delimited reply).
    chunked: send the body with chunked transfer coding.
    close_after: declare the full length, send only this many body bytes,
        then drop the connection (a server dying mid-reply).
    hang_after: declare the full length, send only this many body bytes,
        then keep the connection open and silent for `hang` seconds (a
        server that stalls mid-reply); with `delay` alone the server is
        silent before the status line.
    hang: seconds the connection stays silent for hang_after.
    delay: seconds to wait before answering.
    reason: reason phrase; default the standard one for the status (empty
        for codes without one).
    """

    status: int = 200
    body: bytes = b""
    headers: tuple = ()
    content_type: Optional[str] = None
    no_content_length: bool = False
    chunked: bool = False
    close_after: Optional[int] = None
    hang_after: Optional[int] = None
    hang: float = 30.0
    delay: float = 0.0
    reason: Optional[str] = None


Responder = Callable[[Request], Reply]


@dataclass
class Script:
    method: Optional[str]  # None or "*": any method
    pattern: Union[str, "re.Pattern"]
    respond: Union[Reply, Responder]
    times: Optional[int] = 1
    calls: list = field(default_factory=list)

    @property
    def exhausted(self) -> bool:
        return self.times is not None and len(self.calls) >= self.times

    def matches(self, req: Request) -> bool:
        if self.method not in (None, "*") and self.method != req.method:
            return False
        rel = req.rel
        if rel is None:
            return False
        if isinstance(self.pattern, re.Pattern):
            return self.pattern.fullmatch(rel) is not None
        if "?" in self.pattern:
            return rel == self.pattern
        return rel.split("?", 1)[0] == self.pattern


def _to_bytes(body) -> bytes:
    if body is None:
        return b""
    if isinstance(body, str):
        return body.encode("utf-8")
    return bytes(body)


_NO_JSON = object()


class Service:
    """One fake service: its own server, scripts and recorded requests."""

    def __init__(self, platform: "FakePlatform", name: str, base_path: str):
        self.platform = platform
        self.name = name
        self.base_path = base_path
        self.scripts: list = []
        self.requests: list = []
        self.errors: list = []  # exceptions raised while serving
        self._lock = threading.Lock()
        self._connections: set = set()  # sockets of the connections open now
        self._server = _Server((LOOPBACK, 0), _Handler)
        self._server.service = self
        self.port = self._server.server_address[1]
        self.origin = f"http://{LOOPBACK}:{self.port}"
        self.base = self.origin + base_path
        self._thread: Optional[threading.Thread] = None

    def url(self, rel: str = "") -> str:
        """Full URL of `rel` below the base (rel begins with "/")."""
        return self.base + rel

    def on(self, method: Optional[str], pattern, status: int = 200, body=b"", *,
           json=_NO_JSON, headers=(), content_type: Optional[str] = None,
           no_content_length: bool = False, chunked: bool = False,
           close_after: Optional[int] = None, hang_after: Optional[int] = None,
           hang: float = 30.0, delay: float = 0.0,
           reason: Optional[str] = None, times: Optional[int] = 1,
           respond: Optional[Responder] = None) -> Script:
        """Adds a script; see the module text and `Reply` for the options.

        `respond`, when given, is called with the Request and returns the
        Reply; the other reply options are then ignored.
        """
        if respond is None:
            if json is not _NO_JSON:
                body = jsonlib.dumps(json, separators=(",", ":")).encode()
                if content_type is None:
                    content_type = "application/json"
            respond = Reply(status=status, body=_to_bytes(body), headers=tuple(headers),
                            content_type=content_type, no_content_length=no_content_length,
                            chunked=chunked, close_after=close_after,
                            hang_after=hang_after, hang=hang, delay=delay, reason=reason)
        script = Script(method=method, pattern=pattern, respond=respond, times=times)
        with self._lock:
            self.scripts.append(script)
        return script

    @property
    def unscripted(self) -> list:
        with self._lock:
            return [r for r in self.requests if not r.scripted]

    @property
    def unused(self) -> list:
        """Scripts with a limited count that were not used up."""
        with self._lock:
            return [s for s in self.scripts if s.times is not None and not s.exhausted]

    def clear(self) -> None:
        with self._lock:
            self.scripts.clear()
            self.requests.clear()

    def _reset(self) -> None:
        """Forgets scripts, requests and errors, and shuts every open
        connection: its handler reads the end of input and stops."""
        with self._lock:
            self.scripts.clear()
            self.requests.clear()
            self.errors.clear()
            connections = list(self._connections)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _opened(self, conn: socket.socket) -> int:
        """Registers a new connection; returns the platform's generation,
        taken first so that a reset racing with this one counts it stale."""
        generation = self.platform.generation
        with self._lock:
            self._connections.add(conn)
        return generation

    def _closed(self, conn: socket.socket) -> None:
        with self._lock:
            self._connections.discard(conn)

    def _dispatch(self, req: Request, generation: int) -> Optional[Reply]:
        """The reply to `req`, or None when its connection was opened before
        the last reset: the request belongs to a test that is over and is
        neither recorded nor answered."""
        with self._lock:
            if generation != self.platform.generation:
                return None
            req.seq = next(self.platform._seq)
            self.requests.append(req)
            for script in self.scripts:
                if not script.exhausted and script.matches(req):
                    script.calls.append(req)
                    respond = script.respond
                    break
            else:
                req.scripted = False
                respond = Reply(500, UNSCRIPTED_BODY, content_type="application/json")
        if callable(respond):
            respond = respond(req)
        return respond

    def start(self) -> None:
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name=f"fake-{self.name}", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join(timeout=5)
            self._thread = None
        self._server.server_close()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    service: Service

    def handle_error(self, request, client_address):
        # A client that hangs up early is normal in these tests; keep the
        # error for inspection instead of printing a traceback.
        import sys
        self.service.errors.append(sys.exc_info()[1])


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # an idle keep-alive connection is dropped after this

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def setup(self) -> None:
        super().setup()
        self._generation = self.server.service._opened(self.connection)

    def finish(self) -> None:
        try:
            super().finish()
        finally:
            self.server.service._closed(self.connection)

    def _read_body(self) -> tuple:
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    # Trailer fields up to the empty line.
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline(65537)
            return b"".join(chunks), True
        length = self.headers.get("Content-Length")
        if length is not None and int(length) > 0:
            return self.rfile.read(int(length)), False
        return b"", False

    def _handle(self) -> None:
        service: Service = self.server.service
        body, chunked = self._read_body()
        parts = self.requestline.split()
        target = parts[1] if len(parts) >= 2 else self.path
        req = Request(seq=0, service=service.name, method=self.command, target=target,
                      headers=list(self.headers.items()), body=body, chunked=chunked,
                      base=service.base_path)
        reply = service._dispatch(req, self._generation)
        if reply is None:
            self.close_connection = True
            return
        self._send(reply)

    def _send(self, reply: Reply) -> None:
        if reply.delay:
            time.sleep(reply.delay)
        body = _to_bytes(reply.body)
        self.send_response(reply.status, reply.reason)
        names = {k.lower() for k, _ in reply.headers}
        for k, v in reply.headers:
            self.send_header(k, v)
        if reply.content_type is not None and "content-type" not in names:
            self.send_header("Content-Type", reply.content_type)
        send_body = self.command != "HEAD"
        if reply.chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if send_body:
                if body:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(body), body))
                self.wfile.write(b"0\r\n\r\n")
        elif reply.no_content_length:
            self.send_header("Connection", "close")  # also ends this connection
            self.end_headers()
            if send_body:
                self.wfile.write(body)
        else:
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body and reply.hang_after is not None:
                self.wfile.write(body[:reply.hang_after])
                self.wfile.flush()
                self._hang(reply.hang)
            elif send_body and reply.close_after is not None:
                self.wfile.write(body[:reply.close_after])
                self.wfile.flush()
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            elif send_body:
                self.wfile.write(body)
        self.wfile.flush()

    def _hang(self, seconds: float) -> None:
        """Stays silent until the client hangs up or `seconds` pass, then
        drops the connection."""
        self.close_connection = True
        self.connection.settimeout(seconds)
        try:
            while self.connection.recv(65536):
                pass
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class FakePlatform:
    """All fake services of the platform. Use as a context manager or call
    start() and stop()."""

    def __init__(self):
        self._seq = itertools.count(1)
        self.generation = 0  # counts resets
        self.services = {name: Service(self, name, base) for name, base in SERVICE_BASES.items()}
        self.hub: Service = self.services["hub"]
        self.log: Service = self.services["log"]
        self.acc: Service = self.services["acc"]
        self.up: Service = self.services["up"]
        self.buildlog: Service = self.services["buildlog"]
        self.site: Service = self.services["site"]
        self.hosts_file: Optional[Path] = None

    @property
    def hosting_site(self) -> str:
        """Base URL of the update site; the file name is appended to it."""
        return self.site.origin + "/"

    @property
    def upload_url(self) -> str:
        return self.up.origin

    def env(self) -> dict:
        """Environment settings that point the tool's built-in hosts here."""
        return {"ZVELK_UP_HOST": self.upload_url, "ZVELK_HOSTING_SITE": self.hosting_site}

    def hosts(self, omit=(), **extra) -> dict:
        table = {
            "velkhub": self.hub.base,
            "velklog": self.log.base,
            "acc": self.acc.base,
            "up": self.up.base,
        }
        for key in omit:
            table.pop(key, None)
        table.update(extra)
        return table

    def write_hosts(self, path, omit=(), **extra) -> Path:
        """Writes the hosts file for --config and returns its path."""
        path = Path(path)
        path.write_text(jsonlib.dumps(self.hosts(omit, **extra)))
        return path

    @property
    def requests(self) -> list:
        """All recorded requests of all services, in arrival order."""
        reqs = [r for s in self.services.values() for r in list(s.requests)]
        return sorted(reqs, key=lambda r: r.seq)

    @property
    def unscripted(self) -> list:
        return [r for r in self.requests if not r.scripted]

    @property
    def unused(self) -> list:
        return [s for svc in self.services.values() for s in svc.unused]

    def reset(self) -> None:
        """Back to the state of a fresh start on the same ports: no scripts,
        no recorded requests, request numbers from 1, no open connection.
        A request on a connection opened before the reset is dropped."""
        self.generation += 1
        self._seq = itertools.count(1)
        for s in self.services.values():
            s._reset()

    def start(self) -> "FakePlatform":
        for s in self.services.values():
            s.start()
        return self

    def stop(self) -> None:
        # In parallel: each server needs up to one poll interval to notice.
        threads = [threading.Thread(target=s.stop) for s in self.services.values()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def __enter__(self) -> "FakePlatform":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
