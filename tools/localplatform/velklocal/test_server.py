"""The HTTP plumbing on a real socket: the order in which a request is
refused, deadlines on heads and bodies, the bound on connections, and
replies streamed in pieces."""

import socket
import time

import pytest

from .server import HttpError, Limits, Reply, RequestLog, Router, Service


def refuse_bad_key(req):
    if req.header("Authorization") != "good":
        raise HttpError(401, "bad token")


@pytest.fixture
def service():
    r = Router()
    r.add("POST", "/echo", lambda req, m: Reply(200, req.body), auth=refuse_bad_key)
    r.add("GET", "/pieces", lambda req, m: Reply(200, iter([b"ab", b"", b"cde"])))
    r.add("GET", "/sized", lambda req, m: Reply(200, iter([b"ab", b"cd"]), length=4))

    def stream(req, m):
        return Reply(200, b"%d" % sum(len(req.stream.read(7)) for _ in range(1000)))
    r.add("POST", "/stream", stream, stream=True)
    limits = Limits(connections=2, idle_seconds=5, head_seconds=0.5, body_seconds=0.5,
                    min_rate=1 << 20, max_head=4096)
    s = Service("test", 0, r, RequestLog(False), max_body=1000, limits=limits)
    s.start()
    yield s
    s.stop()


def connect(s):
    return socket.create_connection(("127.0.0.1", s.port), timeout=5)


def reply_of(sock) -> bytes:
    out = b""
    while chunk := sock.recv(65536):
        out += chunk
    return out


def ask(s, head: bytes, body: bytes = b"") -> bytes:
    with connect(s) as c:
        c.sendall(head + body)
        c.shutdown(socket.SHUT_WR)
        return reply_of(c)


def status_and_body(reply: bytes) -> tuple:
    head, _, body = reply.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0], body


@pytest.mark.parametrize("head, body, want", [
    (b"POST /echo HTTP/1.1\r\nAuthorization: good\r\nContent-Length: 3\r\n\r\n", b"abc",
     (b"HTTP/1.1 200 OK", b"abc")),
    (b"POST /echo HTTP/1.1\r\nAuthorization: bad\r\nContent-Length: 5000\r\n\r\n", b"",
     (b"HTTP/1.1 401 Unauthorized", b'{"error":"bad token"}')),
    (b"POST /echo HTTP/1.1\r\nAuthorization: good\r\nContent-Length: 5000\r\n\r\n", b"",
     (b"HTTP/1.1 413 Request Entity Too Large", b'{"error":"request body too large"}')),
    (b"POST /nowhere HTTP/1.1\r\nContent-Length: x\r\n\r\n", b"",
     (b"HTTP/1.1 400 Bad Request", b'{"error":"invalid Content-Length"}')),
    (b"POST /nowhere HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", b"",
     (b"HTTP/1.1 404 Not Found", b'{"error":"not found"}')),
    (b"POST /echo HTTP/1.1\r\nAuthorization: good\r\nContent-Length: 3\r\n\r\n", b"ab",
     (b"HTTP/1.1 400 Bad Request", b'{"error":"the body ended early"}')),
    (b"POST /stream HTTP/1.1\r\nContent-Length: 20\r\n\r\n", b"x" * 20,
     (b"HTTP/1.1 200 OK", b"20")),
    (b"GET /x HTTP/1.1\r\nX-Big: " + b"h" * 8000 + b"\r\n\r\n", b"",
     (b"HTTP/1.1 431 Request Header Fields Too Large", b'{"error":"request head too large"}')),
], ids=["taken", "credentials before the length", "cap after the credentials", "bad length",
        "route before the length", "body cut short", "a stream", "head too large"])
def test_requests_and_their_refusals(service, head, body, want):
    assert status_and_body(ask(service, head, body)) == want


def test_a_refusal_comes_before_100_continue(service):
    with connect(service) as c:
        c.sendall(b"POST /echo HTTP/1.1\r\nAuthorization: bad\r\nExpect: 100-continue\r\n"
                  b"Content-Length: 500\r\n\r\n")
        assert status_and_body(reply_of(c))[0] == b"HTTP/1.1 401 Unauthorized"
    with connect(service) as c:
        c.sendall(b"POST /echo HTTP/1.1\r\nAuthorization: good\r\nExpect: 100-continue\r\n"
                  b"Content-Length: 3\r\n\r\n")
        assert c.recv(100) == b"HTTP/1.1 100 Continue\r\n\r\n"
        c.sendall(b"abc")
        c.shutdown(socket.SHUT_WR)
        assert status_and_body(reply_of(c)) == (b"HTTP/1.1 200 OK", b"abc")


def test_replies_in_pieces(service):
    chunked = ask(service, b"GET /pieces HTTP/1.1\r\n\r\n")
    assert b"\r\nTransfer-Encoding: chunked\r\n" in chunked
    assert chunked.endswith(b"\r\n\r\n2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n")
    sized = ask(service, b"GET /sized HTTP/1.1\r\n\r\n")
    assert b"\r\nContent-Length: 4\r\n" in sized and sized.endswith(b"\r\n\r\nabcd")
    # HTTP/1.0 has no chunks: the body ends with the connection.
    old = ask(service, b"GET /pieces HTTP/1.0\r\n\r\n")
    assert b"Transfer-Encoding" not in old and old.endswith(b"\r\n\r\nabcde")


@pytest.mark.parametrize("what, first, drip", [
    ("a head", b"GET /pieces HTTP/1.1\r\n", b"X: y\r\n"),
    ("a body", b"POST /stream HTTP/1.1\r\nContent-Length: 900\r\n\r\n", b"x"),
])
def test_a_client_that_drips_is_cut_off_at_the_deadline(service, what, first, drip):
    # A drip every 0.1 s or so: no read waits long, only a deadline on the
    # whole head or body (0.5 s) ends it. At most 90 drips (fewer than the
    # 100 header lines a head may hold), some 9 s.
    with connect(service) as c:
        c.sendall(first)
        c.settimeout(0.1)
        reply, cut = b"", False
        for _ in range(90):
            try:
                c.sendall(drip)
                data = c.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                cut = True
                break
            if not data:
                cut = True
                break
            reply += data
    assert cut, what
    if what == "a body":
        assert status_and_body(reply) == (b"HTTP/1.1 408 Request Timeout",
                                          b'{"error":"the request body did not arrive in time"}')


def test_connections_beyond_the_bound_are_answered_503(service):
    with connect(service) as a, connect(service) as b:
        for c in (a, b):
            c.sendall(b"GET /pieces HTTP/1.1\r\n\r\n")
            assert c.recv(1000).startswith(b"HTTP/1.1 200 OK")  # both in
        with connect(service) as c:
            assert status_and_body(reply_of(c)) == (b"HTTP/1.1 503 Service Unavailable",
                                                    b'{"error":"too many connections"}')
    # Once the two threads have seen their clients go, a new one is let in.
    for _ in range(100):
        status, body = status_and_body(ask(service, b"GET /sized HTTP/1.1\r\n\r\n"))
        if status != b"HTTP/1.1 503 Service Unavailable":
            break
        time.sleep(0.1)
    assert body == b"abcd"
