"""The access port of an app: one port on 127.0.0.1 that passes each HTTP
request to the app's running instances in turn (503 with a plain text when
none runs or none answers). One request per connection."""

from __future__ import annotations

import http.client
import http.server
import threading
from typing import Callable, Optional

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
        port: AccessPort = self.server.access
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


class AccessPort:
    def __init__(self, app: str, backends: Callable[[], list]):
        """`backends()` lists the ports of the running instances."""
        self.app = app
        self._backends = backends
        self._next = 0
        self._lock = threading.Lock()
        self._server = QuietServer(("127.0.0.1", 0), _Handler)
        self._server.access = self
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}"
        self._thread: Optional[threading.Thread] = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.2},
            name=f"access {app}", daemon=True)
        self._thread.start()

    def turn(self) -> list:
        """The running instances' ports, the next one in turn first."""
        ports = self._backends()
        if not ports:
            return []
        with self._lock:
            k = self._next % len(ports)
            self._next += 1
        return ports[k:] + ports[:k]

    def close(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join(timeout=5)
            self._thread = None
        self._server.server_close()
