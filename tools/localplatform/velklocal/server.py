"""HTTP plumbing of the local platform: one threaded HTTP/1.1 server per
service, bound to 127.0.0.1 only, with a small router and JSON replies."""

from __future__ import annotations

import http.server
import json
import os
import re
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Optional

LOOPBACK = "127.0.0.1"

FORM_TYPE = "application/x-www-form-urlencoded"

# Bodies above this are refused before they are read. The upload endpoint
# takes more (Service.spool_dir), on disk rather than in memory.
MAX_BODY = 256 << 20
LENGTH = re.compile(r"[0-9]+")


class HttpError(Exception):
    """A failed request: answered with `status` and {"error": text}, the
    shape the tool turns into its error texts."""

    def __init__(self, status: int, text: str):
        super().__init__(text)
        self.status = status
        self.text = text


@dataclass
class Request:
    method: str
    target: str  # exactly as on the request line
    headers: object  # http.client.HTTPMessage
    body: bytes
    body_file: Optional[str] = None  # a spooled body, instead of `body`

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]

    @property
    def query(self) -> str:
        return self.target.split("?", 1)[1] if "?" in self.target else ""

    def header(self, name: str) -> Optional[str]:
        return self.headers.get(name)

    def params(self) -> dict:
        """Query and form body together, each key to its list of values."""
        out = urllib.parse.parse_qs(self.query, keep_blank_values=True)
        if self.header("Content-Type") == FORM_TYPE and self.body:
            form = urllib.parse.parse_qs(self.body.decode("utf-8", "replace"),
                                         keep_blank_values=True)
            for k, v in form.items():
                out.setdefault(k, []).extend(v)
        return out

    def param(self, name: str, default: Optional[str] = None) -> Optional[str]:
        values = self.params().get(name)
        return values[0] if values else default


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: Optional[str] = None
    headers: tuple = ()


def json_reply(value, status: int = 200) -> Reply:
    return Reply(status, json.dumps(value, separators=(",", ":")).encode(), "application/json")


def text_reply(text: str, status: int = 200) -> Reply:
    return Reply(status, text.encode(), "text/plain; charset=utf-8")


Handler = Callable[[Request, "re.Match"], Reply]


class Router:
    """Routes by method and a regular expression over the decoded path."""

    def __init__(self):
        self._routes: list = []

    def add(self, method: str, pattern: str, handler: Handler) -> None:
        self._routes.append((method, re.compile(pattern), handler))

    def dispatch(self, req: Request) -> Reply:
        path = urllib.parse.unquote(req.path)
        allowed = False
        for method, pattern, handler in self._routes:
            m = pattern.fullmatch(path)
            if m is None:
                continue
            if method != req.method:
                allowed = True
                continue
            return handler(req, m)
        if allowed:
            raise HttpError(405, "method not allowed")
        raise HttpError(404, "not found")


class RequestLog:
    """One line per request on standard error: time, service, method, path
    and status. Bodies are never logged (they carry passwords and upload
    tokens)."""

    def __init__(self, enabled: bool):
        self.enabled = enabled
        self._lock = threading.Lock()

    def line(self, text: str) -> None:
        if not self.enabled:
            return
        with self._lock:
            sys.stderr.write(time.strftime("%H:%M:%S ") + text + "\n")
            sys.stderr.flush()


class QuietServer(http.server.ThreadingHTTPServer):
    """A threading server on which a client that hangs up is no error."""

    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that hang up early are not worth a traceback.
        pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    server_version = "velk-local"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def _handle(self) -> None:
        service: Service = self.server.service
        target = self.path
        spooled = None
        try:
            raw = self.headers.get("Content-Length")
            if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
                self.close_connection = True
                raise HttpError(411, "length required")
            if raw is not None and not LENGTH.fullmatch(raw.strip()):
                # Where the body ends is unknown: the connection cannot go on.
                self.close_connection = True
                raise HttpError(400, "invalid Content-Length")
            length = int(raw) if raw is not None else 0
            if length > service.max_body:
                self.close_connection = True
                raise HttpError(413, "request body too large")
            body = b""
            if service.spool_dir is not None and length > 0:
                spooled = self._spool(service.spool_dir, length)
            elif length > 0:
                body = self.rfile.read(length)
            req = Request(self.command, target, self.headers, body, spooled)
            reply = service.router.dispatch(req)
        except HttpError as e:
            reply = json_reply({"error": e.text}, e.status)
        except Exception as e:  # a fault of the platform, not of the client
            service.log.line(f"{service.name} internal error: {e!r}")
            reply = json_reply({"error": "internal error"}, 500)
        finally:
            if spooled is not None:
                try:
                    os.unlink(spooled)
                except OSError:
                    pass
        service.log.line(f"{service.name} {self.command} {target.split('?', 1)[0]} {reply.status}")
        self.send_response(reply.status)
        for k, v in reply.headers:
            self.send_header(k, v)
        if reply.content_type:
            self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)

    def _spool(self, directory: str, length: int) -> str:
        """Writes the body to a new file in `directory`, a chunk at a time."""
        fd, path = tempfile.mkstemp(prefix="body-", dir=directory)
        try:
            with os.fdopen(fd, "wb") as out:
                left = length
                while left > 0:
                    chunk = self.rfile.read(min(left, 1 << 20))
                    if not chunk:
                        raise HttpError(400, "the body ended early")
                    out.write(chunk)
                    left -= len(chunk)
        except BaseException:
            os.unlink(path)
            self.close_connection = True
            raise
        return path

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Service:
    """One server on 127.0.0.1:`port` (0: a port the system picks)."""

    def __init__(self, name: str, port: int, router: Router, log: RequestLog,
                 base_path: str = "", max_body: int = MAX_BODY,
                 spool_dir: Optional[str] = None):
        self.name = name
        self.max_body = max_body
        self.spool_dir = spool_dir
        self.router = router
        self.log = log
        try:
            self._server = QuietServer((LOOPBACK, port), _Handler)
        except OSError as e:
            raise SystemExit(f"localplatform: cannot listen on {LOOPBACK}:{port} for the "
                             f"{name} service: {e.strerror}. Is a local platform already "
                             f"running? Stop it, or choose other ports (see --help).")
        self._server.service = self
        self.port = self._server.server_address[1]
        self.origin = f"http://{LOOPBACK}:{self.port}"
        self.base = self.origin + base_path
        self._thread: Optional[threading.Thread] = None

    def start(self) -> None:
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.2},
                                        name=self.name, daemon=True)
        self._thread.start()

    def stop(self) -> None:
        if self._thread is not None:
            self._server.shutdown()
            self._thread.join(timeout=5)
        self._server.server_close()
