"""Smoke tests of the fake platform itself (no binary needed)."""

import http.client
import json
import re
import socket
import time
import urllib.error
import urllib.request

import pytest

from fakeplatform import FakePlatform


@pytest.fixture
def fake(shared_platform):
    """The suite's shared platform, as each test gets it: freshly reset."""
    shared_platform.reset()
    yield shared_platform
    shared_platform.reset()


def fetch(url, data=None, headers=None, method=None):
    req = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=5) as resp:
            return resp.status, resp.headers, resp.read()
    except urllib.error.HTTPError as e:
        with e:
            return e.code, e.headers, e.read()


def test_services_listen_on_loopback_only(fake, tmp_path):
    ports = set()
    for svc in fake.services.values():
        host, port = svc._server.server_address
        assert host == "127.0.0.1"
        assert svc.origin == f"http://127.0.0.1:{port}"
        ports.add(port)
    assert len(ports) == len(fake.services)

    path = fake.write_hosts(tmp_path / "hosts.json")
    assert json.loads(path.read_text()) == {
        "velkhub": fake.hub.origin + "/v1/velk",
        "velklog": fake.log.origin + "/log",
        "acc": fake.acc.origin,
        "up": fake.up.origin,
    }
    assert list(json.loads(path.read_text())) == ["velkhub", "velklog", "acc", "up"]
    no_hub = fake.write_hosts(tmp_path / "h2.json", omit=("velkhub",), extra="x")
    assert json.loads(no_hub.read_text()) == {
        "velklog": fake.log.base, "acc": fake.acc.base, "up": fake.up.base, "extra": "x"}
    assert fake.hosting_site.endswith("/") and fake.hosting_site.startswith(fake.site.origin)


def test_reply_with_repeated_x_log_headers(fake):
    fake.hub.on("GET", "/velks", json=["a", "b"],
                headers=[("X-Log", "one"), ("X-Log", "two"), ("X-Reqid", "r1"), ("X-Log", "three")])
    status, headers, body = fetch(fake.hub.url("/velks?x=1%202&y"),
                                  headers={"X-Reqid": "abcdefghijklmnop"})
    assert status == 200
    assert headers.get_all("X-Log") == ["one", "two", "three"]
    assert headers["Content-Type"] == "application/json"
    assert headers["Content-Length"] == str(len(body))
    assert json.loads(body) == ["a", "b"]

    [req] = fake.hub.requests
    assert req.method == "GET"
    assert req.target == "/v1/velk/velks?x=1%202&y"
    assert req.path == "/v1/velk/velks" and req.query == "x=1%202&y" and req.rel == "/velks?x=1%202&y"
    assert req.header("x-reqid") == "abcdefghijklmnop"
    assert req.body == b"" and req.scripted


def test_headers_recorded_with_original_case_and_order(fake):
    fake.acc.on("GET", "/")
    conn = http.client.HTTPConnection("127.0.0.1", fake.acc.port, timeout=5)
    conn.putrequest("GET", "/", skip_host=True, skip_accept_encoding=True)
    conn.putheader("Host", "h")
    conn.putheader("x-lower", "1")
    conn.putheader("X-UPPER", "2")
    conn.putheader("x-lower", "3")
    conn.endheaders()
    assert conn.getresponse().read() == b""
    conn.close()
    [req] = fake.acc.requests
    assert req.headers == [("Host", "h"), ("x-lower", "1"), ("X-UPPER", "2"), ("x-lower", "3")]
    assert req.header_all("X-Lower") == ["1", "3"]


def test_form_post_body_is_recorded(fake):
    fake.hub.on("POST", "/velks")
    body = b"acl_mode=2&desc=my+app&velk=demo"
    status, _, _ = fetch(fake.hub.url("/velks"), data=body,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert status == 200
    [req] = fake.hub.requests
    assert req.method == "POST" and req.target == "/v1/velk/velks"
    assert req.body == body and not req.chunked
    assert req.header("Content-Type") == "application/x-www-form-urlencoded"
    assert req.header("Content-Length") == str(len(body))
    assert req.form() == [("acl_mode", "2"), ("desc", "my app"), ("velk", "demo")]


def test_chunked_request_body_is_recorded(fake):
    fake.up.on("POST", "/")
    conn = http.client.HTTPConnection("127.0.0.1", fake.up.port, timeout=5)
    conn.request("POST", "/", body=iter([b"hello ", b"chunked ", b"world"]),
                 headers={"Transfer-Encoding": "chunked"}, encode_chunked=True)
    assert conn.getresponse().status == 200
    conn.close()
    [req] = fake.up.requests
    assert req.body == b"hello chunked world" and req.chunked


def test_close_mid_reply(fake):
    fake.buildlog.on("GET", "/log/1", body=b"0123456789" * 10, close_after=15)
    conn = http.client.HTTPConnection("127.0.0.1", fake.buildlog.port, timeout=5)
    conn.request("GET", "/log/1")
    resp = conn.getresponse()
    assert resp.status == 200 and resp.getheader("Content-Length") == "100"
    with pytest.raises(http.client.IncompleteRead) as e:
        resp.read()
    assert e.value.partial == b"012345678901234"
    conn.close()


def test_reply_without_content_length_is_close_delimited(fake):
    fake.log.on("GET", "/v1/log", body=b"line 1\nline 2\n", no_content_length=True,
                content_type="text/plain")
    conn = http.client.HTTPConnection("127.0.0.1", fake.log.port, timeout=5)
    conn.request("GET", "/log/v1/log?fop=a")
    resp = conn.getresponse()
    assert resp.getheader("Content-Length") is None
    assert resp.getheader("Connection") == "close"
    assert resp.read() == b"line 1\nline 2\n"
    conn.close()


def test_chunked_reply(fake):
    fake.log.on("GET", "/v1/realtimelog", body=b"streamed", chunked=True)
    status, headers, body = fetch(fake.log.url("/v1/realtimelog"))
    assert (status, body) == (200, b"streamed")
    assert headers["Transfer-Encoding"] == "chunked"


def test_unscripted_request_gets_500_json(fake):
    status, headers, body = fetch(fake.hub.url("/velks/nosuch"), method="DELETE")
    assert status == 500
    assert headers["Content-Type"] == "application/json"
    assert json.loads(body) == {"error": "unscripted request"}
    [req] = fake.unscripted
    assert (req.service, req.method, req.target) == ("hub", "DELETE", "/v1/velk/velks/nosuch")
    # A path outside the base path matches no script of the service.
    fake.hub.on(None, re.compile(".*"), times=None)
    assert fetch(fake.hub.origin + "/velks")[0] == 500


def test_scripts_in_order_one_shot_and_repeated(fake):
    fake.hub.on("GET", "/velks/a?version=2", status=404, json={"error": "not found"})
    first = fake.hub.on("GET", "/velks/a", status=504, times=1)
    fake.hub.on("GET", "/velks/a", json={"n": 1}, times=None)
    assert fetch(fake.hub.url("/velks/a?version=2"))[0] == 404
    assert fetch(fake.hub.url("/velks/a?version=3"))[0] == 504
    status, _, body = fetch(fake.hub.url("/velks/a"))
    assert status == 200 and json.loads(body) == {"n": 1}
    assert fetch(fake.hub.url("/velks/a?version=2"))[0] == 200  # one-shot used up
    assert len(first.calls) == 1 and first.exhausted
    assert fetch(fake.hub.url("/velks/a"), method="POST", data=b"")[0] == 500
    assert [r.seq for r in fake.requests] == [1, 2, 3, 4, 5]
    assert fake.unused == []


def test_reason_phrase_and_responder(fake):
    fake.hub.on("GET", "/velks", status=504)
    fake.hub.on("GET", "/odd", status=599, reason="")
    fake.hub.on("POST", re.compile(r"/echo(\?.*)?"),
                respond=lambda req: __import__("fakeplatform").Reply(201, req.body[::-1]))
    conn = http.client.HTTPConnection("127.0.0.1", fake.hub.port, timeout=5)
    for target, want in [("/v1/velk/velks", (504, "Gateway Timeout")), ("/v1/velk/odd", (599, ""))]:
        conn.request("GET", target)
        resp = conn.getresponse()
        assert (resp.status, resp.reason) == want
        resp.read()
    conn.request("POST", "/v1/velk/echo?q", body=b"abc")
    resp = conn.getresponse()  # same keep-alive connection
    assert (resp.status, resp.read()) == (201, b"cba")
    conn.close()


def test_delay(fake):
    fake.acc.on("POST", "/oauth2/token", json={"access_token": "t"}, delay=0.2)
    start = time.monotonic()
    status, _, _ = fetch(fake.acc.url("/oauth2/token"), data=b"grant_type=password")
    assert status == 200 and time.monotonic() - start >= 0.2


def test_reset_forgets_scripts_requests_and_open_connections(fake):
    fake.hub.on("GET", "/velks", json=[], times=None)
    fake.hub.on("GET", "/unused")
    conn = http.client.HTTPConnection("127.0.0.1", fake.hub.port, timeout=5)
    conn.request("GET", "/v1/velk/velks")
    assert conn.getresponse().read() == b"[]"  # the keep-alive connection stays open
    assert fetch(fake.acc.url("/nosuch"))[0] == 500
    assert len(fake.requests) == 2 and fake.unscripted and fake.unused

    fake.reset()
    assert (fake.requests, fake.unscripted, fake.unused, fake.hub.scripts) == ([], [], [], [])
    # The platform has closed the connection the "previous test" left open,
    # and what it sends is neither answered nor recorded.
    assert conn.sock.recv(1) == b""
    with pytest.raises((http.client.HTTPException, OSError)):
        conn.request("GET", "/v1/velk/velks")
        conn.getresponse().read()
    conn.close()
    assert fake.requests == []
    assert fetch(fake.hub.url("/velks"))[0] == 500  # its scripts are gone too
    assert [(r.seq, r.scripted) for r in fake.requests] == [(1, False)]


def test_stop_frees_the_ports():
    p = FakePlatform().start()
    port = p.hub.port
    p.stop()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
