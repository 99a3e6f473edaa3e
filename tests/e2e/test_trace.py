"""ZVELK_DEBUG: the trace of every HTTP exchange the tool makes (hub, log
service, token endpoint, upload, build-log download, update site, Docker
daemon), with each case's own credentials nowhere in it."""

import base64
import json
import os
import shutil
import stat
import tempfile
import time
from pathlib import Path

import pytest

from conftest import CLIENT_SECRET, add_secret, login_keys, login_token, unstamp
from fakedocker import FakeDocker

AK = "AK-e2e-trace"
SK = "sk-e2e-trace-secret"
add_secret(SK)
LIST = "> GET /v1/velk/velks HTTP/1.1"


def secret(name):
    """A credential of one case, registered so that no run may show it."""
    value = f"{name}-e2e-trace-secret"
    add_secret(value)
    return value


@pytest.fixture
def docker():
    d = Path(tempfile.mkdtemp(prefix="zvt-", dir="/tmp"))
    fake = FakeDocker(d).start()
    fake.images["tiny:latest"] = "sha256:" + "ab12cd34ef56" * 5 + "abcd"
    fake.push_messages = [{"status": "Pushing", "id": "l1"}]
    yield fake
    fake.stop()
    shutil.rmtree(d, ignore_errors=True)


# Each case scripts the platform and returns the run's arguments, extra
# environment and input, the secrets of the case, the lines the trace must
# hold and, after the run, headers whose sent values are secrets too.

def hub_with_keys(c):
    login_keys(c.home, AK, SK)
    c.platform.hub.on("GET", "/velks", json=["alpha"])
    return dict(args=["list"], secrets=[SK],
                lines=[LIST, "> Authorization: [REDACTED]"],
                sent=lambda: [c.platform.hub.requests[0].header("Authorization")])


def hub_with_token(c):
    token = secret("at-hub")
    login_token(c.home, {"access_token": token, "refresh_token": secret("rt-hub"),
                         "expires_in": 0, "uid": 1, "ssid": "s"})
    c.platform.hub.on("GET", "/velks", json=["alpha"])
    return dict(args=["list"], secrets=[token], lines=[LIST, "> Authorization: [REDACTED]"])


def token_endpoint_at_login(c):
    password = secret("pw-login")
    issued = [secret("at-login"), secret("rt-login")]
    c.platform.acc.on("POST", "/oauth2/token",
                      json={"access_token": issued[0], "refresh_token": issued[1],
                            "expires_in": 3600})
    return dict(args=["login", "me@example.com", password],
                secrets=[password, CLIENT_SECRET, *issued],
                lines=["> POST /oauth2/token HTTP/1.1", "< HTTP/1.1 200 OK"],
                bodies=True)  # nothing secret in its headers: all is in the bodies


def token_endpoint_at_refresh(c):
    old = [secret("at-old"), secret("rt-old")]
    fresh = secret("at-fresh")
    login_token(c.home, {"access_token": old[0], "refresh_token": old[1],
                         "expires_in": int(time.time()) - 100, "uid": 1, "ssid": "s"})
    c.platform.acc.on("POST", "/oauth2/token", json={"access_token": fresh, "expires_in": 3600})
    c.platform.hub.on("GET", "/velks", json=["alpha"])
    return dict(args=["list"], secrets=[*old, fresh, CLIENT_SECRET],
                lines=["> POST /oauth2/token HTTP/1.1", LIST, "> Authorization: [REDACTED]"])


def log_service(c):
    login_keys(c.home, AK, SK)
    c.platform.log.on("GET", "/v1/log", body=b"a log line")
    return dict(args=["log", "app1", "-s", "201410261411"], secrets=[SK],
                lines=["> GET /log/v1/log?fop=app1&", "> Authorization: [REDACTED]"],
                sent=lambda: [c.platform.log.requests[0].header("Authorization")])


def upload(c):
    login_keys(c.home, AK, SK)
    policy = base64.urlsafe_b64encode(json.dumps(
        {"scope": "velk-src:src/myapp.tar", "deadline": 1700000000}).encode()).decode()
    token = f"ak-up:{secret('sig-up')}:{policy}"
    add_secret(token)
    c.platform.hub.on("GET", "/velks/myapp/new", json={"token": token})
    c.platform.up.on("POST", "/")
    src = c.workspace.work / "src"
    src.mkdir()
    (src / "velk.yaml").write_text("image: python\n")
    return dict(args=["build", "myapp", "-f", "src"], secrets=[token],
                lines=["> GET /v1/velk/velks/myapp/new HTTP/1.1", "> POST / HTTP/1.1",
                       "> Content-Type: multipart/form-data; boundary="],
                bodies=True)


def build_log_download(c):
    login_keys(c.home, AK, SK)
    token = secret("log-url-token")
    c.platform.hub.on("GET", "/velks/app1/buildlog",
                      json={"log_url": c.platform.buildlog.url(f"/l?e=17&token={token}")})
    c.platform.buildlog.on("GET", "/l", body=b"step 1\n")
    return dict(args=["log", "app1", "-b", "-v", "2"], secrets=[SK, token],
                lines=["> GET /v1/velk/velks/app1/buildlog?version=2 HTTP/1.1",
                       "> GET /l?e=17&token=[REDACTED] HTTP/1.1"])


def update_site(c):
    password = secret("pw-site")
    c.platform.site.on("GET", "/zvelkctl-linux-386?stat", json={"hash": "other"})
    site = f"http://user:{password}@127.0.0.1:{c.platform.site.port}/"
    basic = base64.b64encode(f"user:{password}".encode()).decode()
    return dict(args=["-u"], input="n\n", env={"ZVELK_HOSTING_SITE": site},
                secrets=[password, basic],
                lines=["> GET /zvelkctl-linux-386?stat HTTP/1.1", "> Authorization: [REDACTED]"])


def docker_daemon(c):
    login_keys(c.home, AK, SK)
    token = secret("registry-token")
    docker = c.docker()
    c.platform.hub.on("POST", "/velks/myapp/dockerimage",
                      json={"token": token, "image_name": "127.0.0.1:5000/ns/myapp:v7",
                            "update_state": False, "registry_address": "127.0.0.1:5000"})
    return dict(args=["pushimage", "myapp", "tiny"], env={"DOCKER_HOST": docker.host},
                secrets=[SK, token],
                lines=["> POST /v1.20/images/127.0.0.1:5000/ns/myapp/push?tag=v7 HTTP/1.1",
                       "> X-Registry-Auth: [REDACTED]", "> GET /v1.20/images/json?"],
                sent=lambda: [q.header("X-Registry-Auth") for q in docker.requests
                              if q.header("X-Registry-Auth")])


CASES = [hub_with_keys, hub_with_token, token_endpoint_at_login, token_endpoint_at_refresh,
         log_service, upload, build_log_download, update_site, docker_daemon]


class Ctx:
    def __init__(self, request, platform, workspace):
        self.platform = platform
        self.workspace = workspace
        self.home = workspace.home
        self.docker = lambda: request.getfixturevalue("docker")


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
def test_trace_of_each_kind_of_exchange(request, run, platform, workspace, case):
    c = case(Ctx(request, platform, workspace))
    trace = workspace.root / "trace.log"
    r = run(["--config", platform.hosts_file, *c["args"]], input=c.get("input"),
            env_extra={**c.get("env", {}), "ZVELK_DEBUG": str(trace)})
    assert r.rc == 0 and "[REDACTED]" not in r.out + r.err, r
    assert stat.S_IMODE(trace.stat().st_mode) == 0o600
    text = trace.read_text()
    lines = text.splitlines()
    for want in c["lines"]:
        assert any(line.startswith(want) for line in lines), (want, text)
    # Every exchange (a request's header block ends with ">") ends with the
    # sizes of its bodies, which are never shown otherwise.
    assert lines.count(">") == sum(1 for line in lines if line.startswith("* request body "))
    if c.get("bodies"):
        assert any(line.startswith("* request body ") and not line.startswith(
            "* request body 0 bytes") for line in lines), text
    sent = [s for s in c.get("sent", lambda: [])() if s]
    for s in [*c["secrets"], *sent]:
        assert s not in text and s not in r.out + r.err, f"a secret of {case.__name__} shows"


@pytest.fixture
def hub_list(run, platform, home):
    """Runs `list` with a saved key pair and ZVELK_DEBUG as given (None:
    unset); returns the result and the Authorization header sent."""
    login_keys(home, AK, SK)

    def _list(debug):
        platform.hub.on("GET", "/velks", json=["alpha"])
        r = run(["--config", platform.hosts_file, "list"], env_extra={"ZVELK_DEBUG": debug})
        sent = [q.header("Authorization") for q in platform.hub.requests]
        return r, sent[-1] if sent else None
    return _list


def test_trace_on_standard_error(hub_list):
    r, sent = hub_list("1")
    assert (r.rc, r.out) == (0, "alpha\n")
    lines = r.err.splitlines()
    assert lines[0] == LIST and "> Authorization: [REDACTED]" in lines
    assert lines[-1] == "* request body 0 bytes, reply body 9 bytes"
    assert sent not in r.err


@pytest.mark.parametrize("debug", [None, "", "0"], ids=["unset", "empty", "zero"])
def test_no_trace_unless_asked(hub_list, workspace, debug):
    r, _ = hub_list(debug)
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    assert list(workspace.work.iterdir()) == []


def test_trace_file_is_appended_and_keeps_its_mode(hub_list, workspace):
    trace = workspace.root / "trace.log"
    trace.write_text("earlier\n")
    trace.chmod(0o640)
    for _ in range(2):
        r, sent = hub_list(str(trace))
        assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    text = trace.read_text()
    assert text.startswith("earlier\n" + LIST + "\n")
    assert text.count(LIST + "\n") == 2 and sent not in text
    assert stat.S_IMODE(trace.stat().st_mode) == 0o640


@pytest.mark.parametrize("where,reason", [
    ("missing/trace.log", "no such file or directory"),
    ("link", "too many levels of symbolic links"),
    (".", "is a directory"),
], ids=["missing-folder", "symbolic-link", "folder"])
def test_unopenable_trace_file_stops_the_exchange(hub_list, platform, workspace, where, reason):
    os.symlink(workspace.root / "target", workspace.root / "link")
    path = workspace.root / where
    r, _ = hub_list(str(path))
    assert (r.rc, r.out) == (1, "")
    first = unstamp(r.err).splitlines()[0]
    assert first == (f'Failed to list velk apps: Get "{platform.hub.url("/velks")}": '
                     f"ZVELK_DEBUG: cannot open the trace file: open {path}: {reason}")
    assert platform.hub.requests == []
    assert not (workspace.root / "target").exists()


def test_named_pipe_without_a_reader_is_refused_at_once(hub_list, platform, workspace):
    fifo = workspace.root / "viewer"
    os.mkfifo(fifo)
    t0 = time.monotonic()
    r, _ = hub_list(str(fifo))
    assert time.monotonic() - t0 < 10
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err).splitlines()[0] == (
        f'Failed to list velk apps: Get "{platform.hub.url("/velks")}": '
        f"ZVELK_DEBUG: cannot open the trace file: open {fifo}: a named pipe with no reader")
    assert platform.hub.requests == []


def test_named_pipe_with_a_reader_gets_the_trace(hub_list, workspace):
    fifo = workspace.root / "viewer"
    os.mkfifo(fifo)
    # The viewer is there first; the trace is far smaller than a pipe holds.
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        r, sent = hub_list(str(fifo))
        got = b""
        while chunk := os.read(reader, 65536):
            got += chunk
    finally:
        os.close(reader)
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    text = got.decode()
    assert text.startswith(LIST + "\n") and "> Authorization: [REDACTED]" in text
    assert sent not in text


def test_folded_secret_headers_and_scheme_relative_locations_are_hidden(run, platform, home,
                                                                         workspace):
    login_keys(home, AK, SK)
    cookie = secret("folded-cookie")
    token = secret("folded-token")
    password = secret("location-password")
    platform.hub.on("GET", "/velks", json=["alpha"], headers=[
        # Folded header lines (obsolete, but a server may send them).
        ("Set-Cookie", "a=1;\r\n sid=" + cookie + "\r\n\tpath=/"),
        ("X-Session-Token", "\r\n  " + token),
        ("X-Note", "plain\r\n folded-plain"),
        ("Location", f"//user:{password}@127.0.0.1:1/elsewhere?token={token}"),
    ])
    trace = workspace.root / "trace.log"
    r = run(["--config", platform.hosts_file, "list"], env_extra={"ZVELK_DEBUG": str(trace)})
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    text = trace.read_text()
    lines = text.splitlines()
    start = lines.index("< Set-Cookie: [REDACTED]")
    assert lines[start:start + 8] == [
        "< Set-Cookie: [REDACTED]",
        "<  [REDACTED]",
        "< \t[REDACTED]",
        "< X-Session-Token: ",
        "<   [REDACTED]",
        "< X-Note: plain",
        "<  folded-plain",
        "< Location: //[REDACTED]@127.0.0.1:1/elsewhere?token=[REDACTED]",
    ], text
    for s in (cookie, token, password):
        assert s not in text
