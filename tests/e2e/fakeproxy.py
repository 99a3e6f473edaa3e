"""A forward HTTP proxy on 127.0.0.1 for the proxy tests: it records every
request line as received (the absolute form "GET http://host:port/path" of
plain http, "CONNECT host:port" of a tunnel) with its Proxy-Authorization,
and passes the request on to the address its routes give for "host:port".
On the same port it also speaks SOCKS5, recorded as "SOCKS5 CONNECT
host:port" with the log-in as a Basic Proxy-Authorization.

    with FakeProxy({"hub.e2e.invalid:8080": ("127.0.0.1", 41234)}) as proxy:
        env = {"HTTP_PROXY": proxy.url}
        ... run the tool ...
        proxy.lines == ["GET http://hub.e2e.invalid:8080/v1/velk/velks HTTP/1.1"]

Host names under ".invalid" never resolve, so a service under such a name
can only be reached through the proxy. A request for a host without a route
is answered 502. Each connection carries one request (or one tunnel) and is
closed after it. Python standard library only.
"""

from __future__ import annotations

import base64
import socket
import socketserver
import threading
from dataclasses import dataclass
from typing import Optional

LOOPBACK = "127.0.0.1"


@dataclass
class ProxyRequest:
    line: str  # the request line, without its line end
    headers: list  # (name, value) pairs as received

    @property
    def method(self) -> str:
        return self.line.split(" ", 1)[0]

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def credentials(self) -> Optional[str]:
        """The "user:password" of a Basic Proxy-Authorization, else None."""
        auth = self.header("Proxy-Authorization")
        if not auth or not auth.startswith("Basic "):
            return None
        return base64.b64decode(auth[6:]).decode("utf-8", "surrogateescape")


def _splice(a: socket.socket, b: socket.socket) -> None:
    """Copies bytes both ways until either side hangs up."""

    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(timeout=10)


def _connect(route) -> socket.socket:
    """A connection to (address, port), or to a Unix socket given by path."""
    if isinstance(route, str):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(30)
        s.connect(route)
        return s
    return socket.create_connection(route, timeout=30)


def _read_body(rfile, headers: list) -> bytes:
    """The request body as it came, framing included."""
    names = {k.lower(): v for k, v in headers}
    if "chunked" in names.get("transfer-encoding", "").lower():
        raw = b""
        while True:
            line = rfile.readline(65537)
            raw += line
            size = int(line.split(b";", 1)[0].strip() or b"0", 16)
            if size == 0:
                while True:
                    trailer = rfile.readline(65537)
                    raw += trailer
                    if trailer in (b"\r\n", b"\n", b""):
                        return raw
            raw += rfile.read(size + 2)
    length = int(names.get("content-length", "0") or 0)
    return rfile.read(length) if length > 0 else b""


class _Handler(socketserver.StreamRequestHandler):
    def handle(self) -> None:
        proxy: FakeProxy = self.server.proxy
        start = self.rfile.read(1)
        if start == b"\x05":
            return self._socks5()
        first = start + self.rfile.readline(65537)
        if not start:
            return
        raw_headers = []
        headers = []
        while True:
            h = self.rfile.readline(65537)
            if h in (b"\r\n", b"\n", b""):
                break
            raw_headers.append(h)
            name, _, value = h.decode("latin-1").partition(":")
            headers.append((name.strip(), value.strip()))
        line = first.decode("latin-1").rstrip("\r\n")
        req = ProxyRequest(line, headers)
        with proxy.lock:
            proxy.requests.append(req)
        parts = line.split(" ")
        if len(parts) != 3:
            return self._refuse(400, "Bad Request")
        method, target, _ = parts
        if method == "CONNECT":
            route = proxy.routes.get(target)
            if route is None:
                return self._refuse(502, "Bad Gateway")
            upstream = _connect(route)
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            with upstream:
                _splice(self.connection, upstream)
            return
        if not target.startswith("http://"):
            return self._refuse(400, "Bad Request")
        rest = target[len("http://"):]
        slash = rest.find("/")
        authority, path = (rest, "/") if slash < 0 else (rest[:slash], rest[slash:])
        if ":" not in authority.rsplit("]", 1)[-1]:
            authority += ":80"
        route = proxy.routes.get(authority)
        body = _read_body(self.rfile, headers)
        if route is None:
            return self._refuse(502, "Bad Gateway")
        dropped = ("proxy-authorization", "proxy-connection", "connection", "keep-alive")
        out = f"{method} {path} HTTP/1.1\r\n".encode("latin-1")
        for h, (name, _) in zip(raw_headers, headers):
            if name.lower() not in dropped:
                out += h
        out += b"Connection: close\r\n\r\n" + body
        with _connect(route) as upstream:
            upstream.sendall(out)
            reply = upstream.makefile("rb")
            # The reply's head, with this connection's end announced.
            self.wfile.write(reply.readline(65537))
            while True:
                h = reply.readline(65537)
                if h in (b"\r\n", b"\n", b""):
                    break
                if h.split(b":", 1)[0].strip().lower() not in (b"connection", b"keep-alive"):
                    self.wfile.write(h)
            self.wfile.write(b"Connection: close\r\n\r\n")
            while True:
                data = reply.read1(65536)
                if not data:
                    break
                self.wfile.write(data)
        self.wfile.flush()

    def _socks5(self) -> None:
        """A SOCKS5 CONNECT (RFC 1928), with the user and password log-in
        of RFC 1929 when the client offers it; recorded as the line
        "SOCKS5 CONNECT host:port" with a Basic Proxy-Authorization."""
        proxy: FakeProxy = self.server.proxy
        r, w = self.rfile, self.wfile
        methods = r.read(r.read(1)[0])
        headers = []
        if 2 in methods:
            w.write(b"\x05\x02")
            w.flush()
            r.read(1)  # the sub-negotiation's version
            user = r.read(r.read(1)[0])
            password = r.read(r.read(1)[0])
            auth = base64.b64encode(user + b":" + password).decode()
            headers.append(("Proxy-Authorization", "Basic " + auth))
            w.write(b"\x01\x00")
        else:
            w.write(b"\x05\x00")
        w.flush()
        _, command, _, kind = r.read(4)
        if kind == 1:
            host = socket.inet_ntop(socket.AF_INET, r.read(4))
        elif kind == 4:
            host = "[" + socket.inet_ntop(socket.AF_INET6, r.read(16)) + "]"
        else:
            host = r.read(r.read(1)[0]).decode("latin-1")
        port = int.from_bytes(r.read(2), "big")
        target = f"{host}:{port}"
        with proxy.lock:
            proxy.requests.append(ProxyRequest(f"SOCKS5 CONNECT {target}", headers))
        route = proxy.routes.get(target)
        if command != 1 or route is None:
            w.write(b"\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00")  # host unreachable
            w.flush()
            return
        upstream = _connect(route)
        w.write(b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00")
        w.flush()
        with upstream:
            _splice(self.connection, upstream)

    def _refuse(self, status: int, reason: str) -> None:
        self.wfile.write(f"HTTP/1.1 {status} {reason}\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n".encode())
        self.wfile.flush()


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is no concern here


class FakeProxy:
    """routes: "host:port" (as in the request, port always written) ->
    (address, port), or the path of a Unix socket, to pass the request or
    tunnel on to."""

    def __init__(self, routes: Optional[dict] = None):
        self.routes: dict = dict(routes or {})
        self.requests: list = []
        self.lock = threading.Lock()
        self._server = _Server((LOOPBACK, 0), _Handler)
        self._server.proxy = self
        self.port = self._server.server_address[1]
        self.url = f"http://{LOOPBACK}:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)

    @property
    def lines(self) -> list:
        with self.lock:
            return [r.line for r in self.requests]

    def __enter__(self) -> "FakeProxy":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._thread.join(timeout=5)
        self._server.server_close()
