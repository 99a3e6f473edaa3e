"""HTTP plumbing of the local platform: one threaded HTTP/1.1 server per
service, bound to 127.0.0.1 only, with a small router and JSON replies.

Serving model: a thread per connection (http.server), at most
Limits.connections of them per service; one more is answered 503 and
closed. Every read has a deadline, not only a timeout per read: a request
head must arrive within head_seconds of its first byte, a body within
body_seconds plus a second per min_rate bytes, so a slow client holds a
thread for a bounded time. A request is taken in this order, and refused
at the first step that fails, before its body is read: the length (its
form, 400; chunked bodies, 411), the route (404, 405), the credentials of
an authed route (its `auth` check over the headers, 401), the length's cap
(413); only then is the body read (whole into Request.body, or as a
stream in Request.stream for routes that take one). A reply's body is
bytes or an iterable of bytes pieces, sent as they come.
"""

from __future__ import annotations

import http.server
import io
import json
import re
import socket
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass
from typing import Callable, Iterable, Optional, Union

LOOPBACK = "127.0.0.1"

FORM_TYPE = "application/x-www-form-urlencoded"

# The services' cap on a request body, unless a service sets its own: their
# forms are small; the upload endpoint takes more, as a stream.
MAX_FORM = 1 << 20
LENGTH = re.compile(r"[0-9]+")
# A refused body still on its way: how long and how much of it is read and dropped.
LINGER_SECONDS = 2
LINGER_BYTES = 64 << 20


@dataclass(frozen=True)
class Limits:
    """How long and how much one connection may take of a service."""
    connections: int = 64  # open at once; one more is answered 503
    idle_seconds: float = 60  # waiting for the next request on a connection
    head_seconds: float = 10  # from a request's first byte to the end of its head
    max_head: int = 64 << 10  # bytes of a request line and headers
    body_seconds: float = 30  # a body's time, beyond its length at min_rate
    min_rate: int = 1 << 20  # bytes per second
    send_seconds: float = 60  # for each write of a reply to go out


class HttpError(Exception):
    """A failed request: answered with `status` and {"error": text}, the
    shape the tool turns into its error texts."""

    def __init__(self, status: int, text: str):
        super().__init__(text)
        self.status = status
        self.text = text


class Body:
    """A request body read as it arrives: read(n) returns up to n bytes
    (b"" once all of it was read) and raises HttpError when the body ends
    early (400) or misses its deadline (408)."""

    def __init__(self, handler: "_Handler", length: int):
        self._handler = handler
        self.left = length

    def read(self, n: int) -> bytes:
        if self.left == 0 or n <= 0:
            return b""
        self._handler._continue()
        try:
            data = self._handler.rfile.read1(min(n, self.left))
        except (TimeoutError, socket.timeout):
            raise HttpError(408, "the request body did not arrive in time")
        except OSError:
            data = b""
        if not data:
            raise HttpError(400, "the body ended early")
        self.left -= len(data)
        return data


@dataclass
class Request:
    method: str
    target: str  # exactly as on the request line
    headers: object  # http.client.HTTPMessage
    body: bytes = b""
    stream: Optional[Body] = None  # the body, for routes that take it as a stream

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
    # Bytes, or an iterable of bytes pieces sent as they come (closed, when
    # it has close(), once sent or abandoned).
    body: Union[bytes, Iterable[bytes]] = b""
    content_type: Optional[str] = None
    headers: tuple = ()
    length: Optional[int] = None  # of an iterable body, when known


def json_reply(value, status: int = 200) -> Reply:
    return Reply(status, json.dumps(value, separators=(",", ":")).encode(), "application/json")


def text_reply(text: str, status: int = 200) -> Reply:
    return Reply(status, text.encode(), "text/plain; charset=utf-8")


Handler = Callable[[Request, "re.Match"], Reply]


@dataclass
class Route:
    method: str
    pattern: "re.Pattern"
    handler: Handler
    auth: Optional[Callable[[Request], None]]  # raises HttpError from the headers alone
    stream: bool  # the handler reads Request.stream itself


class Router:
    """Routes by method and a regular expression over the decoded path."""

    def __init__(self):
        self._routes: list = []

    def add(self, method: str, pattern: str, handler: Handler,
            auth: Optional[Callable[[Request], None]] = None, stream: bool = False) -> None:
        """`auth` checks a request's credentials from its headers before its
        body is read; a `stream` route reads its body from Request.stream."""
        self._routes.append(Route(method, re.compile(pattern), handler, auth, stream))

    def match(self, req: Request) -> tuple:
        """(Route, match) of the request; HttpError 404 or 405 when none."""
        path = urllib.parse.unquote(req.path)
        allowed = False
        for route in self._routes:
            m = route.pattern.fullmatch(path)
            if m is None:
                continue
            if route.method != req.method:
                allowed = True
                continue
            return route, m
        if allowed:
            raise HttpError(405, "method not allowed")
        raise HttpError(404, "not found")

    def dispatch(self, req: Request) -> Reply:
        route, m = self.match(req)
        return self.finish(route.handler(req, m))

    def finish(self, reply: Reply) -> Reply:
        """Every reply of the service on its way out, refusals included: a
        service that adds headers to all of them overrides this."""
        return reply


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


BUSY = b'{"error":"too many connections"}'


class QuietServer(http.server.ThreadingHTTPServer):
    """A threading server on which a client that hangs up is no error, with
    at most `connections` open at once: one more is answered 503 and
    closed."""

    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    connections = Limits.connections

    def __init__(self, address, handler, connections: int = 0):
        super().__init__(address, handler)
        self._slots = threading.BoundedSemaphore(connections or self.connections)

    def process_request(self, request, client_address):
        if not self._slots.acquire(blocking=False):
            try:
                request.settimeout(1)
                request.sendall(b"HTTP/1.1 503 Service Unavailable\r\n"
                                b"Content-Type: application/json\r\n"
                                b"Content-Length: %d\r\nConnection: close\r\n\r\n%s"
                                % (len(BUSY), BUSY))
            except OSError:
                pass
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self._slots.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self._slots.release()

    def handle_error(self, request, client_address):
        # Clients that hang up early are not worth a traceback.
        pass


class HeadTooLarge(Exception):
    pass


class _Clock(io.RawIOBase):
    """The reading side of a connection, each read bounded by the deadline
    of what is being read and, while a request head is read, by the head's
    size."""

    def __init__(self, sock: socket.socket, limits: Limits):
        self._sock = sock
        self._limits = limits
        self._deadline: Optional[float] = None
        self._head_budget: Optional[int] = None

    def readable(self) -> bool:
        return True

    def expect_head(self) -> None:
        # No deadline until its first byte: a connection may wait idle.
        self._deadline = None
        self._head_budget = self._limits.max_head

    def expect_body(self, length: int) -> None:
        self._head_budget = None
        self._deadline = time.monotonic() + self._limits.body_seconds + \
            length / self._limits.min_rate

    def readinto(self, b) -> int:
        if self._deadline is None:
            timeout = self._limits.idle_seconds
        else:
            timeout = self._deadline - time.monotonic()
            if timeout <= 0:
                raise TimeoutError("deadline passed")
        view = memoryview(b)
        if self._head_budget is not None:
            if self._head_budget <= 0:
                raise HeadTooLarge()
            view = view[:self._head_budget]
        self._sock.settimeout(timeout)
        n = self._sock.recv_into(view)
        if self._head_budget is not None:
            self._head_budget -= n
            if self._deadline is None:
                self._deadline = time.monotonic() + self._limits.head_seconds
        return n


class _Writer(io.RawIOBase):
    def __init__(self, sock: socket.socket):
        self._sock = sock

    def writable(self) -> bool:
        return True

    def write(self, b) -> int:
        self._sock.sendall(b)
        return len(b)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velk-local"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def setup(self) -> None:
        self.connection = self.request
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._limits: Limits = self.server.service.limits
        self._clock = _Clock(self.connection, self._limits)
        self.rfile = io.BufferedReader(self._clock, 1 << 16)
        self.wfile = _Writer(self.connection)

    def finish(self) -> None:
        for f in (self.rfile, self.wfile):
            try:
                f.close()
            except OSError:
                pass

    def handle_one_request(self) -> None:
        self._clock.expect_head()
        self._expect = False
        try:
            super().handle_one_request()
        except HeadTooLarge:
            self.close_connection = True
            self._send_plain(431, b'{"error":"request head too large"}')
            self._linger()

    def _send_plain(self, status: int, body: bytes) -> None:
        try:
            self.connection.settimeout(1)
            self.wfile.write(b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" %
                             (status, http.server.HTTPStatus(status).phrase.encode(),
                              len(body), body))
        except OSError:
            pass

    def handle_expect_100(self) -> bool:
        # "100 Continue" only once the request is known to be taken: a
        # refusal goes out before the client sends its body.
        self._expect = True
        return True

    def _continue(self) -> None:
        if self._expect:
            self._expect = False
            self.send_response_only(100)
            self.end_headers()

    def _length(self) -> int:
        raw = self.headers.get("Content-Length")
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            raise HttpError(411, "length required")
        if raw is not None and not LENGTH.fullmatch(raw.strip()):
            # Where the body ends is unknown: the connection cannot go on.
            raise HttpError(400, "invalid Content-Length")
        return int(raw) if raw is not None else 0

    def _handle(self) -> None:
        service: Service = self.server.service
        target = self.path
        req = Request(self.command, target, self.headers)
        length = None  # until known, the body counts as unread
        body = None
        try:
            length = self._length()
            route, m = service.router.match(req)
            if route.auth is not None:
                route.auth(req)
            if length > service.max_body:
                raise HttpError(413, "request body too large")
            self._clock.expect_body(length)
            body = Body(self, length)
            if route.stream:
                req.stream = body
            else:
                req.body = b"".join(iter(lambda: body.read(body.left), b""))
            reply = route.handler(req, m)
        except HttpError as e:
            reply = json_reply({"error": e.text}, e.status)
        except Exception as e:  # a fault of the platform, not of the client
            service.log.line(f"{service.name} internal error: {e!r}")
            reply = json_reply({"error": "internal error"}, 500)
        reply = service.router.finish(reply)
        unread = length != 0 and (body is None or body.left > 0)
        if unread:
            # The rest of the body is not read: the connection cannot go on.
            self.close_connection = True
        service.log.line(f"{service.name} {self.command} {target.split('?', 1)[0]} {reply.status}")
        self._send(reply)
        if unread:
            self._linger()

    def _linger(self) -> None:
        """Ends a connection whose client may still be sending a body: a
        close with unread data would reset it, and the client could lose
        the reply; so the reply's end is sent and what still comes is read
        and dropped, for a short while."""
        try:
            self.connection.shutdown(socket.SHUT_WR)
            deadline = time.monotonic() + LINGER_SECONDS
            left = LINGER_BYTES
            while left > 0:
                timeout = deadline - time.monotonic()
                if timeout <= 0:
                    break
                self.connection.settimeout(timeout)
                data = self.connection.recv(min(left, 1 << 16))
                if not data:
                    break
                left -= len(data)
        except OSError:
            pass

    def _send(self, reply: Reply) -> None:
        self.connection.settimeout(self._limits.send_seconds)
        body = reply.body
        pieces = None
        if isinstance(body, (bytes, bytearray)):
            length = len(body)
        else:
            pieces, length = body, reply.length
        chunked = False
        try:
            self.send_response(reply.status)
            for k, v in reply.headers:
                self.send_header(k, v)
            if reply.content_type:
                self.send_header("Content-Type", reply.content_type)
            if length is not None:
                self.send_header("Content-Length", str(length))
            elif self.request_version >= "HTTP/1.1":
                chunked = True
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.close_connection = True
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command == "HEAD":
                return
            if pieces is None:
                self.wfile.write(body)
                return
            for piece in pieces:
                if not piece:
                    continue
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
        except Exception as e:  # a piece could not be made: the reply is cut short
            self.server.service.log.line(f"{self.server.service.name} internal error: {e!r}")
            self.close_connection = True
        finally:
            close = getattr(pieces, "close", None)
            if close is not None:
                close()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Service:
    """One server on 127.0.0.1:`port` (0: a port the system picks)."""

    def __init__(self, name: str, port: int, router: Router, log: RequestLog,
                 base_path: str = "", max_body: int = MAX_FORM,
                 spool_dir: Optional[str] = None, limits: Limits = Limits()):
        # `spool_dir` is no longer used: routes that take large bodies read
        # them as streams and write them where they belong.
        self.name = name
        self.max_body = max_body
        self.limits = limits
        self.router = router
        self.log = log
        try:
            self._server = QuietServer((LOOPBACK, port), _Handler, limits.connections)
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
