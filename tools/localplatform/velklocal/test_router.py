"""The access ports on a real HAProxy, with tiny instances on loopback."""

from __future__ import annotations

import http.client
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

from . import router
from .router import AccessPorts, Limits, ProxyError

pytestmark = pytest.mark.skipif(shutil.which("haproxy") is None and
                                not os.access(router.SBIN_HAPROXY, os.X_OK),
                                reason="haproxy is not installed")

NONE_RUNS = "No instance of velk app '{}' is running and answering.\n"


class Backend:
    """An instance: HTTP/1.1 with keep-alive on 127.0.0.1; `answer(target)`
    gives the bytes sent back for each request (None: close without any).
    Keeps every request it read and counts its connections."""

    def __init__(self, answer):
        self.answer = answer
        self.requests: list = []
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buf = b""
        with conn:
            try:
                while True:
                    while b"\r\n\r\n" not in buf:
                        chunk = conn.recv(65536)
                        if not chunk:
                            return
                        buf += chunk
                    head, buf = buf.split(b"\r\n\r\n", 1)
                    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
                    length = int(m.group(1)) if m else 0
                    while len(buf) < length:
                        chunk = conn.recv(65536)
                        if not chunk:
                            return
                        buf += chunk
                    body, buf = buf[:length], buf[length:]
                    self.requests.append(head + b"\r\n\r\n" + body)
                    out = self.answer(head.split(b" ")[1].decode())
                    if out is None:
                        return
                    conn.sendall(out)
            except OSError:
                return

    def close(self):
        self.sock.close()


def text(body: str) -> bytes:
    return (f"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {len(body)}\r\n"
            f"\r\n{body}").encode()


def instance(n: int, slow_path: str = "", delay: float = 0):
    def answer(target):
        if slow_path and target == slow_path:
            time.sleep(delay)
        return text(f"instance {n}\n")
    return Backend(answer)


class Log:
    def __init__(self):
        self.lines = []

    def line(self, t):
        self.lines.append(t)


class Reaper:
    def __init__(self):
        self.calls = []

    def watch(self, pgid):
        self.calls.append(("watch", pgid))

    def forget(self, pgid):
        self.calls.append(("forget", pgid))


@pytest.fixture
def made():
    made = []
    yield made
    for thing in made:
        thing.close()


@pytest.fixture
def ports(tmp_path, made):
    run = tmp_path / "run"
    run.mkdir(mode=0o700)
    p = AccessPorts(str(run), Log(), Reaper(), Limits(header_seconds=0.5))
    p.start()
    yield p
    p.stop()


def backends(made, *servers):
    made.extend(servers)
    return [s.port for s in servers]


def get(url: str, method: str = "GET", body=None, headers=None) -> tuple:
    host, port = url.removeprefix("http://").split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=10)
    try:
        conn.request(method, "/", body=body, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read().decode(), r.getheader("Content-Type")
    finally:
        conn.close()


def raw(url: str, data: bytes, timeout: float = 5) -> bytes:
    """Sends `data` on a connection of its own; what came back until the
    proxy closed it or until one whole answer came (and a little longer)."""
    port = int(url.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except TimeoutError:
                return out
            if not chunk:
                return out
            out += chunk
            head, _, body = out.partition(b"\r\n\r\n")
            m = re.search(rb"(?im)^content-length: *(\d+)", head)
            if m and len(body) >= int(m.group(1)):
                s.settimeout(0.2)  # a second answer would come now


def test_round_robin_over_running_instances_then_503_text_when_none(ports, made):
    url = ports.open("alpha")
    assert get(url) == (503, NONE_RUNS.format("alpha"), "text/plain; charset=utf-8")
    ports.set_backends("alpha", backends(made, instance(1), instance(2), instance(3)))
    seen = [get(url)[1] for _ in range(6)]
    assert sorted(seen) == sorted(f"instance {n}\n" for n in (1, 2, 3, 1, 2, 3))
    assert seen[:3] == seen[3:]  # in turn
    ports.set_backends("alpha", backends(made, instance(4)))
    assert {get(url)[1] for _ in range(3)} == {"instance 4\n"}
    ports.set_backends("alpha", [])
    assert get(url)[:2] == (503, NONE_RUNS.format("alpha"))


def test_garbage_reply_502_and_the_next_instance_for_requests_safe_to_repeat(ports, made):
    url = ports.open("alpha")
    junk = Backend(lambda target: b"garbage\r\n\r\n")
    hangup = Backend(lambda target: None)
    closed = socket.socket()  # a port nothing listens on
    closed.bind(("127.0.0.1", 0))
    made.append(closed)
    good = instance(1)
    ports.set_backends("alpha", backends(made, junk, hangup, good) +
                       [closed.getsockname()[1]])
    for _ in range(4):
        assert get(url)[:2] == (200, "instance 1\n")
    # A POST is not sent twice: the instance that garbled it gives 502.
    statuses = [get(url, "POST", b"x")[0] for _ in range(4)]
    assert 502 in statuses and len(junk.requests) > 1
    ports.set_backends("alpha", backends(made, junk))
    status, body, _ = get(url)
    assert (status, body) == (502, "No instance of velk app 'alpha' gave a valid answer.\n")


@pytest.mark.parametrize("request_bytes, status", [
    # Two lengths: the instance would read the rest as a second request.
    (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 40\r\nContent-Length: 0\r\n\r\n"
     b"GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n", 400),
    (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n", 400),
    (b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     400),
    (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 3\r\n\r\nabc", 400),
    (b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1025\r\n\r\n", 413),
    (b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"b" * 20000 + b"\r\n\r\n", 400),
    (b"GET / HTTP/1.1\r\nHost: a\r\n" + b"X-Many: c\r\n" * 120 + b"\r\n", 400),
])
def test_refused_before_anything_reaches_an_instance(tmp_path, made, request_bytes, status):
    p = AccessPorts(str(tmp_path), Log(), Reaper(), Limits(max_body=1024))
    p.start()
    try:
        url = p.open("alpha")
        inst = instance(1)
        p.set_backends("alpha", backends(made, inst))
        out = raw(url, request_bytes)
        assert out.startswith(f"HTTP/1.1 {status} ".encode()), out[:200]
        assert out.count(b"HTTP/1.1 ") == 1
        assert inst.requests == []
        # The same proxy passes a request framed once.
        assert raw(url, b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close"
                        b"\r\n\r\nabc").endswith(b"instance 1\n")
        assert inst.requests[0].endswith(b"\r\n\r\nabc")
    finally:
        p.stop()


def test_a_slow_client_is_cut_off_by_the_header_time_limit(ports, made):
    url = ports.open("alpha")
    inst = instance(1)
    ports.set_backends("alpha", backends(made, inst))
    port = int(url.rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")
        out, lines = b"", 0
        try:
            # A header line every 0.1 s or so, never the end of the head,
            # until the proxy answers or hangs up (the limit is 0.5 s); at
            # most 90 of them (fewer than the headers a head may hold), some 9 s.
            while lines < 90 and not select.select([s], [], [], 0.1)[0]:
                s.sendall(b"X-Slow: 1\r\n")
                lines += 1
            while chunk := s.recv(65536):
                out += chunk
        except OSError:
            pass  # reset, maybe before the answer could be read
    assert 1 <= lines < 90, lines
    assert out == b"" or out.startswith(b"HTTP/1.1 408 "), out[:100]
    assert inst.requests == []


def test_a_kept_alive_connection_stays_open_across_a_change_of_instances(ports, made):
    url = ports.open("alpha")
    ports.set_backends("alpha", backends(made, instance(1)))
    conn = http.client.HTTPConnection("127.0.0.1", int(url.rsplit(":", 1)[1]), timeout=10)
    try:
        conn.request("GET", "/")
        assert conn.getresponse().read() == b"instance 1\n"
        sock = conn.sock
        ports.set_backends("alpha", backends(made, instance(2)))
        for _ in range(3):
            conn.request("GET", "/")
            assert conn.getresponse().read() == b"instance 2\n"
        assert conn.sock is sock  # the same connection throughout
    finally:
        conn.close()


def test_reloads_keep_requests_in_flight_and_refuse_no_connection(ports, made):
    url = ports.open("alpha")
    slow = instance(1, slow_path="/slow", delay=1.0)
    ports.set_backends("alpha", backends(made, slow))
    results, errors = [], []

    def slow_get():
        port = int(url.rsplit(":", 1)[1])
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        conn.request("GET", "/slow")
        r = conn.getresponse()
        results.append((r.status, r.read()))
        conn.close()

    stop = threading.Event()

    def steady():
        while not stop.is_set():
            try:
                status = get(url)[0]
                if status != 200:
                    errors.append(status)
            except OSError as e:
                errors.append(e)

    threads = [threading.Thread(target=slow_get), threading.Thread(target=steady)]
    for t in threads:
        t.start()
    # The reloads come while the slow request is at its instance.
    deadline = time.monotonic() + 10
    while not any(b" /slow " in r for r in slow.requests):
        assert time.monotonic() < deadline, "the slow request did not arrive"
        time.sleep(0.01)
    for name in ("beta", "gamma", "delta"):
        ports.open(name)
    ports.close("beta")
    stop.set()
    for t in threads:
        t.join(10)
    assert results == [(200, b"instance 1\n")]
    assert errors == []


def test_ports_wanted_taken_and_raced_for(ports, made, monkeypatch):
    wanted = router._any_port()
    url = ports.open("alpha", wanted)
    assert url == f"http://127.0.0.1:{wanted}"
    assert ports.open("alpha", 0) == url  # already open
    assert ports.url("alpha") == url
    # Taken at the check: another.
    squatter = socket.socket()
    squatter.bind(("127.0.0.1", 0))
    squatter.listen()
    made.append(squatter)
    taken = squatter.getsockname()[1]
    other = ports.open("beta", taken)
    assert other != f"http://127.0.0.1:{taken}"
    assert get(other)[:2] == (503, NONE_RUNS.format("beta"))
    # Free at the check, taken by the time the proxy binds it: the reload
    # fails and another port is tried.
    monkeypatch.setattr(router, "_bindable", lambda port: True)
    third = ports.open("gamma", taken)
    assert third not in ("", f"http://127.0.0.1:{taken}")
    assert get(third)[:2] == (503, NONE_RUNS.format("gamma"))
    assert get(url)[0] == 503  # the others still served
    ports.close("alpha")
    with pytest.raises(ConnectionRefusedError):
        get(url)
    assert ports.url("alpha") == ""


def test_stop_ends_the_whole_proxy_and_tells_the_reaper(tmp_path):
    # A directory whose path is longer than a socket's may be.
    run = tmp_path / ("long " + "x" * 100)
    run.mkdir(mode=0o700)
    reaper = Reaper()
    p = AccessPorts(str(run), Log(), reaper)
    p.start()
    url = p.open("alpha")
    p.open("beta")  # a reload: an old worker may linger
    (kind, pgid), = reaper.calls
    assert kind == "watch"
    members = [pid for pid in os.listdir("/proc") if pid.isdigit() and _pgid(int(pid)) == pgid]
    assert len(members) >= 2  # the master and its worker
    p.stop()
    assert reaper.calls == [("watch", pgid), ("forget", pgid)]
    assert not any(_pgid(int(pid)) == pgid for pid in os.listdir("/proc") if pid.isdigit())
    assert os.listdir(run) == []
    with pytest.raises(ConnectionRefusedError):
        get(url)
    with pytest.raises(ProxyError):
        p.open("gamma")


def _pgid(pid: int):
    try:
        return os.getpgid(pid)
    except OSError:
        return None


PLATFORM = """
import subprocess, sys, tempfile, time
from pathlib import Path
from velklocal.launcher import ReaperLink
from velklocal.router import AccessPorts
state = tempfile.mkdtemp()
reaper = ReaperLink(subprocess.Popen(
    [sys.executable, str(Path("velklocal") / "reaper.py"), state, "test-label"],
    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    start_new_session=True))
class Log:
    def line(self, text):
        pass
ports = AccessPorts(state, Log(), reaper)
ports.start()
print(ports.open("alpha"), ports._proc.pid, flush=True)
time.sleep(60)
"""


def test_a_platform_killed_takes_its_proxy_along():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    # The reaper looks for containers of the label "test-label" too: there are none.
    platform = subprocess.Popen([sys.executable, "-c", PLATFORM], cwd=here,
                                stdout=subprocess.PIPE, text=True)
    try:
        url, pgid = platform.stdout.readline().split()
        assert get(url)[0] == 503
    finally:
        platform.kill()
        platform.wait()
        platform.stdout.close()
    deadline = time.monotonic() + 10
    while any(_pgid(int(pid)) == int(pgid) for pid in os.listdir("/proc") if pid.isdigit()):
        assert time.monotonic() < deadline, "the proxy outlived its platform"
        time.sleep(0.05)
    with pytest.raises(ConnectionRefusedError):
        get(url)


def test_connections_beyond_the_limit_wait_their_turn(tmp_path, made):
    p = AccessPorts(str(tmp_path), Log(), Reaper(), Limits(max_conn=2))
    p.start()
    try:
        url = p.open("alpha")
        p.set_backends("alpha", backends(made, instance(1)))
        port = int(url.rsplit(":", 1)[1])
        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(2)]
        for s in held:
            s.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")  # never ends its head
        time.sleep(0.2)
        third = socket.create_connection(("127.0.0.1", port), timeout=0.5)
        made.append(third)
        third.sendall(b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        with pytest.raises(TimeoutError):
            third.recv(100)
        held[0].close()
        third.settimeout(5)
        assert third.recv(100).startswith(b"HTTP/1.1 200 ")
        held[1].close()
    finally:
        p.stop()


def test_instances_set_during_a_reload_are_not_lost(ports, made):
    url = ports.open("alpha")
    ports.set_backends("alpha", backends(made, instance(1)))
    for k, delay in enumerate((0.0, 0.01, 0.03, 0.06)):
        opener = threading.Thread(target=ports.open, args=(f"other{k}",))
        opener.start()
        time.sleep(delay)
        ports.set_backends("alpha", backends(made, instance(10 + k)))
        opener.join()
        assert {get(url)[1] for _ in range(3)} == {f"instance {10 + k}\n"}, delay


def test_a_proxy_killed_under_the_platform_is_started_again(ports, made):
    url = ports.open("alpha")
    ports.set_backends("alpha", backends(made, instance(1)))
    killed = ports._proc.pid
    os.kill(killed, 9)
    deadline = time.monotonic() + 10
    while True:  # its worker may answer for a moment, until it is killed too
        proc = ports._proc
        if proc is not None and proc.pid != killed:
            try:
                if get(url)[:2] == (200, "instance 1\n"):
                    break
            except OSError:
                pass
        assert time.monotonic() < deadline, "the access port did not come back"
        time.sleep(0.1)
    assert "access proxy: ended on its own; starting it again" in ports.log.lines
    assert ports.url("alpha") == url
