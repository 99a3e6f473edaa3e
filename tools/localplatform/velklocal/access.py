"""The access ports of the apps: for each, one port on 127.0.0.1 that
passes each HTTP request to the app's running instances in turn (503 with a plain text when
none runs or none answers). One request per connection."""

from __future__ import annotations

import http.client
import http.server
import threading
from typing import Optional

from .server import LENGTH, MAX_BODY, QuietServer

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
              "trailer", "trailers", "transfer-encoding", "upgrade", "proxy-connection"}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    timeout = 60
    server_version = "velk-local-access"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def _plain(self, status: int, text: str) -> None:
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self) -> None:
        port: _Port = self.server.access
        raw = self.headers.get("Content-Length")
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            return self._plain(411, "A request body needs a Content-Length.\n")
        if raw is not None and not LENGTH.fullmatch(raw.strip()):
            return self._plain(400, "Invalid Content-Length.\n")
        length = int(raw or 0)
        if length > MAX_BODY:
            return self._plain(413, "Request body too large.\n")
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        headers["Connection"] = "close"
        for backend in port.turn():
            conn = http.client.HTTPConnection("127.0.0.1", backend, timeout=60)
            try:
                conn.request(self.command, self.path, body=body, headers=headers)
                resp = conn.getresponse()
            except OSError:
                conn.close()
                continue  # not listening (yet): the next one
            try:
                self.send_response_only(resp.status, resp.reason)
                for k, v in resp.getheaders():
                    if k.lower() not in HOP_BY_HOP:
                        self.send_header(k, v)
                self.send_header("Connection", "close")
                self.end_headers()
                while True:
                    chunk = resp.read(1 << 16)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
            finally:
                conn.close()
            return
        self._plain(503, f"No instance of velk app '{port.app}' is running and answering.\n")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = _handle


class _Port:
    """One app's port and the ports of its running instances."""

    def __init__(self, app: str, port: int):
        self.app = app
        self._backends: list = []
        self._next = 0
        self._lock = threading.Lock()
        self._server = QuietServer(("127.0.0.1", port), _Handler)
        self._server.access = self
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread: Optional[threading.Thread] = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.2},
            name=f"access {app}", daemon=True)
        self._thread.start()

    def set(self, ports: list) -> None:
        with self._lock:
            self._backends = list(ports)

    def turn(self) -> list:
        """The running instances' ports, the next one in turn first."""
        with self._lock:
            ports = self._backends
            if not ports:
                return []
            k = self._next % len(ports)
            self._next += 1
        return ports[k:] + ports[:k]

    def close(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join(timeout=5)
            self._thread = None
        self._server.server_close()


class AccessPorts:
    """The access ports of all apps, one per platform. The platform tells
    it the ports of each app's running instances (set_backends) whenever
    they change; it never asks."""

    def __init__(self, run_dir: str, log, reaper):
        self._lock = threading.Lock()
        self._ports: dict = {}  # app -> _Port

    def start(self) -> None:
        pass

    def open(self, app: str, port: int = 0) -> str:
        """Opens the app's port: `port` when it is free (0: any free one),
        else any free one. Returns its URL."""
        try:
            p = _Port(app, port)
        except OSError:
            if not port:
                raise
            p = _Port(app, 0)
        with self._lock:
            old = self._ports.pop(app, None)
            self._ports[app] = p
        if old is not None:
            old.close()
        return p.url

    def set_backends(self, app: str, ports: list) -> None:
        """The ports of the app's running instances, in index order; none:
        503 with a line of text."""
        with self._lock:
            p = self._ports.get(app)
        if p is not None:
            p.set(ports)

    def close(self, app: str) -> None:
        with self._lock:
            p = self._ports.pop(app, None)
        if p is not None:
            p.close()

    def stop(self) -> None:
        with self._lock:
            ports, self._ports = list(self._ports.values()), {}
        for p in ports:
            p.close()
