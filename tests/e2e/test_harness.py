"""The harness helpers themselves (no binary needed)."""

import http.server
import json
import stat
import threading
import time

import pytest

from conftest import Result, assert_no_secret, base_env, login_keys, login_token, redact, unstamp
from loadgen import Load


@pytest.mark.parametrize("text,want", [
    ("2024/02/29 23:59:01 boom\n", "boom\n"),
    ("2024/02/29 23:59:01 first\nsecond line\n\tthird\n", "first\nsecond line\n\tthird\n"),
    ("2024/02/29 23:59:01 a\n2024/02/29 23:59:02 b\n", "a\nb\n"),
])
def test_unstamp(text, want):
    assert unstamp(text) == want


@pytest.mark.parametrize("text", ["", "boom\n", "2024-02-29 23:59:01 boom\n",
                                  "2024/02/29 23:59:01.123456 boom\n"])
def test_unstamp_requires_the_prefix(text):
    with pytest.raises(AssertionError):
        unstamp(text)


def test_login_files(tmp_path):
    keys = login_keys(tmp_path, "AK1", "harness-secret-key")
    assert keys == tmp_path / ".zvelk" / ".digestauth"
    assert keys.read_text() == '{"access_key":"AK1","secret_key":"harness-secret-key"}'
    assert stat.S_IMODE(keys.stat().st_mode) == 0o600
    assert stat.S_IMODE(keys.parent.stat().st_mode) == 0o700
    tok = login_token(tmp_path, {"access_token": "harness-access", "refresh_token": "r",
                                 "expires_in": 0, "uid": 7, "ssid": ""})
    assert json.loads(tok.read_text())["uid"] == 7 and " " not in tok.read_text()

    assert redact("x harness-secret-key harness-access y") == "x <secret> <secret> y"
    r = Result(["login"], 0, b"harness-secret-key", b"")
    assert "harness-secret-key" not in repr(r)
    with pytest.raises(AssertionError) as e:
        assert_no_secret("leak: harness-access")
    assert "harness-access" not in str(e.value)
    assert_no_secret("nothing here", "other")


def test_environment_of_runs(tmp_path, monkeypatch):
    for var in ("HTTP_PROXY", "https_proxy", "NO_PROXY", "LANG", "LC_MESSAGES", "ZVELK_UP_HOST",
                "DOCKER_HOST"):
        monkeypatch.setenv(var, "x")

    class FakeP:
        def env(self):
            return {"ZVELK_UP_HOST": "http://127.0.0.1:1", "ZVELK_HOSTING_SITE": "http://127.0.0.1:2/"}

    env = base_env(tmp_path / "h", FakeP(), tmp_path / "t")
    assert env["HOME"] == str(tmp_path / "h") and env["TMPDIR"] == str(tmp_path / "t")
    assert (env["LC_ALL"], env["TZ"]) == ("C.UTF-8", "UTC")
    assert env["ZVELK_UP_HOST"] == "http://127.0.0.1:1"
    assert env["ZVELK_HOSTING_SITE"] == "http://127.0.0.1:2/"
    for gone in ("HTTP_PROXY", "https_proxy", "NO_PROXY", "LANG", "LC_MESSAGES", "DOCKER_HOST"):
        assert gone not in env


def test_the_load_counts_every_failed_request():
    """Against a server that answers 200, answers 503, cuts a reply short and
    hangs up without a reply, in turn, the load's window holds each."""
    turn = iter(range(10**6))

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self):
            how = next(turn) % 4
            if how == 3:
                self.close_connection = True
                return
            self.send_response(503 if how == 1 else 200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"ok\n" if how == 2 else b"ok\n0123456")
            self.close_connection = how == 2

        def do_GET(self):
            self.answer()

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            self.answer()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        since = time.monotonic()
        with Load(f"http://127.0.0.1:{server.server_port}", connections=2) as load:
            while load.done_since(since) < 8:
                time.sleep(0.01)
        got = load.window(since, float("inf"))
    finally:
        server.shutdown()
        server.server_close()
    assert {k.split()[1] for k in got.replies} == {"200", "503"}, got
    assert {k.split()[1] for k in got.errors} == {"IncompleteRead", "RemoteDisconnected"}, got
    assert set(got.answers) == {"ok"} and not got.clean
