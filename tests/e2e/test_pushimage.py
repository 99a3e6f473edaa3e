"""pushimage against the fake hub and a fake Docker daemon on a Unix socket:
the hub's announcement, the image lookup, tag, push with its progress, the
tag's removal and the completion report, and each failure with its text."""

import base64
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import BIN, base_env, login_keys, unstamp
from fakedocker import FakeDocker
from texts import remote_error

AK = "AK-e2e-push"
SK = "sk-e2e-push-secret"

APP = "myapp"
IMAGE_ID = "sha256:" + "ab12cd34ef56" * 5 + "abcd"
FULL = "127.0.0.1:5000/ns/myapp:v7"
TOKEN = "push-token?>>?"  # its standard base64 holds "+" and "/"
REGISTRY = "127.0.0.1:5000"
SUCCESS_RE = re.compile(
    r"Push image succeed, total time elapsed (\d+(\.\d+)?(ns|µs|ms|s)|\d+m[\d.]+s), "
    r"run `zvelkctl version <app>` to view the latest version\.\n\Z")
CANNOT_CONNECT = "Cannot connect to the Docker daemon. Is 'docker -d' running on this host?\n"
RMI_HINT = f"The tagged docker image deleted failed. You could delete the image by ` docker rmi {FULL} ` \n"
PROGRESS = [
    {"status": "The push refers to repository [127.0.0.1:5000/ns/myapp]"},
    {"status": "Preparing", "progressDetail": {}, "id": "dff611b768ee"},
    {"status": "Pushing", "progressDetail": {"current": 512, "total": 6},
     "progress": "[==>   ]     512B", "id": "dff611b768ee"},
    {"status": "v7: digest: sha256:8dd6 size: 523"},
    {"progressDetail": {}, "aux": {"Tag": "v7", "Digest": "sha256:8dd6", "Size": 523}},
]
PROGRESS_TEXT = ("The push refers to repository [127.0.0.1:5000/ns/myapp]\n"
                 "dff611b768ee: Preparing\n"
                 "dff611b768ee: Pushing [==>   ]     512B\n"
                 "v7: digest: sha256:8dd6 size: 523\n")


@pytest.fixture
def docker():
    # A short path of its own: Unix socket paths are limited to 108 bytes.
    d = Path(tempfile.mkdtemp(prefix="zvd-", dir="/tmp"))
    fake = FakeDocker(d).start()
    fake.images["tiny:latest"] = IMAGE_ID
    fake.push_messages = list(PROGRESS)
    yield fake
    fake.stop()
    shutil.rmtree(d, ignore_errors=True)
    assert fake.errors == []


def announce(platform, update=True, token=TOKEN, image=FULL):
    platform.hub.on("POST", f"/velks/{APP}/dockerimage",
                    json={"token": token, "image_name": image, "update_state": update,
                          "registry_address": REGISTRY})
    if update:
        platform.hub.on("POST", "/velks/dockerimage/state", json={})


@pytest.fixture
def push(run, platform, home, docker):
    login_keys(home, AK, SK)

    def _push(*args, **kw):
        env = {"DOCKER_HOST": docker.host, **kw.pop("env_extra", {})}
        return run(["--config", platform.hosts_file, "pushimage", *args], env_extra=env, **kw)
    return _push


def push_done(platform):
    """The completion report's form, or None when none was sent."""
    reqs = [r for r in platform.hub.requests if r.path.endswith("/velks/dockerimage/state")]
    assert len(reqs) <= 1
    return dict(reqs[0].form()) if reqs else None


def reqid(platform):
    return platform.hub.requests[0].header("X-Reqid")


def test_push_tags_pushes_removes_the_tag_and_reports(push, platform, docker):
    announce(platform)
    r = push(APP, "tiny", "-d", "first image")
    assert (r.rc, r.err) == (0, "")
    assert r.out.startswith(PROGRESS_TEXT)
    assert SUCCESS_RE.fullmatch(r.out[len(PROGRESS_TEXT):]), r.out
    assert docker.targets() == [
        "GET /v1.20/images/json?filter=tiny%3Alatest",
        "GET /v1.20/images/json?filter=127.0.0.1%3A5000%2Fns%2Fmyapp%3Av7",
        f"POST /v1.20/images/{IMAGE_ID}/tag?repo=127.0.0.1%3A5000%2Fns%2Fmyapp&tag=v7",
        "POST /v1.20/images/127.0.0.1:5000/ns/myapp/push?tag=v7",
        "DELETE /v1.20/images/127.0.0.1:5000/ns/myapp:v7?noprune=1",
    ]
    assert all(q.header("User-Agent") == "zvelkctl-docker-client/1.0" for q in docker.requests)
    auth = docker.requests[3].header("X-Registry-Auth")
    assert not set("+/") & set(auth)
    assert base64.urlsafe_b64decode(auth).decode() == (
        '{"auth":"","email":"","password":"push-token?>>?","serveraddress":"127.0.0.1:5000",'
        '"username":"__ZVELKCTL__"}')
    assert docker.images == {"tiny:latest": IMAGE_ID}
    announced = platform.hub.requests[0]
    assert (announced.method, announced.path) == ("POST", f"/v1/velk/velks/{APP}/dockerimage")
    assert announced.form() == [("desc", "first image")]
    assert push_done(platform) == {"image_name": FULL, "push_duration": "0",
                                   "push_success": "true"}


@pytest.mark.parametrize("image,listed,tagged", [
    ("tiny:latest", "tiny%3Alatest", IMAGE_ID),
    ("tiny:other", "tiny%3Aother", "sha256:0other"),
    # A short id is tagged as it is, whatever the listing says.
    ("0123456789ab", "0123456789ab%3Alatest", "0123456789ab"),
])
def test_lookup_forms(push, platform, docker, image, listed, tagged):
    docker.images.update({"tiny:other": "sha256:0other",
                          "0123456789ab:latest": "sha256:ffff",
                          "byid:latest": "sha256:0123456789ab" + "0" * 52})
    announce(platform, update=False)
    r = push(APP, image)
    assert r.rc == 0, r
    assert docker.requests[0].target == f"/v1.20/images/json?filter={listed}"
    assert docker.requests[2].path == f"/v1.20/images/{tagged}/tag"
    assert push_done(platform) is None


@pytest.mark.parametrize("image,listed,error", [
    ("nope", [], 'Invalid docker image name "nope:latest" , run `docker images` to find one.\n'),
    ("two:v1", [{"Id": "sha256:1"}, {"Id": "sha256:2"}],
     "More than one docker images matched, please specify the docker image name with tag, "
     "for example 'ubuntu:14.04'\n"),
])
def test_lookup_failures(push, platform, docker, image, listed, error):
    docker._list = lambda h, version, q: docker._json(h, 200, listed)
    announce(platform)
    r = push(APP, image)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == error
    assert [q.method for q in docker.requests] == ["GET"]
    assert push_done(platform)["push_success"] == "false"


# Names the hub may return that would act on images the push does not own,
# or go elsewhere than the hub's registry.
NOT_IN = "the image name is not in the registry"
BAD_REPO = "the image name has an invalid repository"


@pytest.mark.parametrize("image,registry,reason", [
    ("ubuntu:latest", REGISTRY, NOT_IN),
    ("myimg:1", REGISTRY, NOT_IN),
    ("other.registry.test:5000/stolen:1", REGISTRY, NOT_IN),
    ("a/../../containers/x:1", REGISTRY, NOT_IN),
    (REGISTRY + "/a/../../containers/x:1", REGISTRY, BAD_REPO),
    (REGISTRY + "/ns/*:v7", REGISTRY, BAD_REPO),
    (REGISTRY + "/ns/myapp@sha256:00", REGISTRY, BAD_REPO),
    (REGISTRY + "/ns/myapp:", REGISTRY, "the image name has an invalid tag"),
    # Without a dot or a port the daemon would push to its default registry.
    ("myregistry/ns/myapp:v7", "myregistry",
     "the registry address is not one the Docker daemon takes as such"),
], ids=["ubuntu", "users-own", "other-registry", "dot-segments", "dot-segments-in-registry",
        "pattern", "digest", "empty-tag", "default-registry"])
def test_hub_image_name_outside_its_registry_is_refused(push, platform, docker, image, registry,
                                                        reason):
    docker.images.update({"ubuntu:latest": "sha256:ub", "myimg:1": "sha256:my"})
    before = dict(docker.images)
    platform.hub.on("POST", f"/velks/{APP}/dockerimage",
                    json={"token": TOKEN, "image_name": image, "update_state": True,
                          "registry_address": registry})
    platform.hub.on("POST", "/velks/dockerimage/state", json={})
    r = push(APP, "tiny")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (f'The image name "{image}" from the hub cannot be pushed to the '
                              f'registry "{registry}": {reason}.\n')
    assert docker.requests == []
    assert docker.images == before
    assert push_done(platform)["push_success"] == "false"


@pytest.mark.parametrize("existing", [FULL, "tiny"], ids=["another-image", "the-users-own"])
def test_hub_image_name_already_in_the_daemon_is_left_alone(push, platform, docker, existing):
    # The hub's name already names an image: another one, or the user's own.
    if existing == FULL:
        docker.images[FULL] = "sha256:0ther"
        image = "tiny"
    else:
        docker.images[FULL] = IMAGE_ID
        image = FULL
    before = dict(docker.images)
    announce(platform)
    r = push(APP, image)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (f'The image name "{FULL}" from the hub is already in the Docker '
                              "daemon; refusing to tag over it and remove it, nothing was "
                              "pushed.\n")
    listed = "tiny%3Alatest" if image == "tiny" else "127.0.0.1%3A5000%2Fns%2Fmyapp%3Av7"
    assert docker.targets() == [
        f"GET /v1.20/images/json?filter={listed}",
        "GET /v1.20/images/json?filter=127.0.0.1%3A5000%2Fns%2Fmyapp%3Av7",
    ]
    assert docker.images == before
    assert push_done(platform)["push_success"] == "false"


def test_hub_image_name_without_a_tag_is_checked_as_latest(push, platform, docker):
    docker.images[REGISTRY + "/ns/myapp:latest"] = "sha256:0ther"
    announce(platform, image=REGISTRY + "/ns/myapp")
    r = push(APP, "tiny")
    assert r.rc == 1, r
    assert docker.targets()[1] == (
        "GET /v1.20/images/json?filter=127.0.0.1%3A5000%2Fns%2Fmyapp%3Alatest")
    assert [q.method for q in docker.requests] == ["GET", "GET"]


def test_daemon_that_never_answers_gets_five_seconds(push, platform, docker):
    docker.stall = True
    announce(platform)
    t0 = time.monotonic()
    r = push(APP, "tiny")
    took = time.monotonic() - t0
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == CANNOT_CONNECT
    assert 4.5 < took < 15
    assert push_done(platform) == {"image_name": FULL, "push_duration": "0",
                                   "push_success": "false"}


def test_missing_socket_gives_the_listing_error(push, platform, docker):
    announce(platform, update=False)
    gone = docker.socket_path + ".gone"
    r = push(APP, "tiny", env_extra={"DOCKER_HOST": "unix://" + gone})
    assert (r.rc, r.out) == (1, "")
    err = unstamp(r.err)
    assert err.startswith(f"Get /v1.20/images/json?filter=tiny%3Alatest on unix://{gone}: "), err
    assert "Cannot connect" not in err


@pytest.mark.parametrize("host,error", [
    ("ssh://me@host", 'dockerclient.NewClient error: "unsupported docker host ssh://me@host: '
                      'only unix:// and tcp:// are supported"\n'),
    ("unix://", 'dockerclient.NewClient error: "no socket path in docker host unix://"\n'),
    # The password of a userinfo is never shown.
    ("tcp://user:secretpw@127.0.0.1:1",
     'dockerclient.NewClient error: "invalid address in docker host tcp://user:***@127.0.0.1:1"\n'),
    ("unix:///" + "s" * 120, 'dockerclient.NewClient error: "socket path of docker host unix:///'
                             + "s" * 120 + ' is 121 bytes long; a Unix socket address holds at '
                             'most 107"\n'),
], ids=["ssh", "no-socket-path", "password", "long-socket-path"])
def test_unusable_docker_host(push, platform, docker, host, error):
    announce(platform)
    r = push(APP, "tiny", env_extra={"DOCKER_HOST": host})
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == error
    assert docker.requests == []
    assert push_done(platform)["push_success"] == "false"


@pytest.mark.parametrize("case", ["error message", "broken stream", "push refused"])
def test_push_failures_still_remove_the_tag_and_report(push, platform, docker, case):
    if case == "error message":
        docker.push_messages = PROGRESS[:2] + [
            {"errorDetail": {"message": "unauthorized: authentication required"},
             "error": "unauthorized: authentication required"}]
        out, error = PROGRESS_TEXT.split("dff611b768ee: Pushing")[0], (
            "Image push error: unauthorized: authentication required\n")
    elif case == "broken stream":
        docker.push_messages = PROGRESS[:2]
        docker.push_end = "break"
        out = PROGRESS_TEXT.split("dff611b768ee: Pushing")[0]
        error = None
    else:
        docker.json_errors = True
        docker.push_status = 500
        out, error = "", "Error response from daemon: push refused\n"
    announce(platform)
    r = push(APP, "tiny")
    assert (r.rc, r.out) == (1, out)
    err = unstamp(r.err)
    if error is None:
        assert err.startswith("Image push error: ") and err.count("\n") == 1, err
    else:
        assert err == error
    assert docker.requests[-1].method == "DELETE"
    assert docker.images == {"tiny:latest": IMAGE_ID}
    assert push_done(platform)["push_success"] == "false"


def test_failing_tag_removal_leaves_a_hint(push, platform, docker):
    docker.remove_status = 409
    announce(platform, update=False)
    r = push(APP, "tiny")
    assert r.rc == 0, r
    assert SUCCESS_RE.fullmatch(r.out[len(PROGRESS_TEXT):])
    assert unstamp(r.err) == RMI_HINT


def test_too_old_client_version_is_negotiated(push, platform, docker):
    docker.min_version = "1.41"
    announce(platform)
    r = push(APP, "tiny")
    assert r.rc == 0, r
    assert docker.targets() == [
        "GET /v1.20/images/json?filter=tiny%3Alatest",
        "GET /version",
        "GET /v1.41/images/json?filters=%7B%22reference%22%3A%5B%22tiny%3Alatest%22%5D%7D",
        "GET /v1.41/images/json?filters=%7B%22reference%22%3A%5B%22127.0.0.1%3A5000%2Fns%2F"
        "myapp%3Av7%22%5D%7D",
        f"POST /v1.41/images/{IMAGE_ID}/tag?repo=127.0.0.1%3A5000%2Fns%2Fmyapp&tag=v7",
        "POST /v1.41/images/127.0.0.1:5000/ns/myapp/push?tag=v7",
        "DELETE /v1.41/images/127.0.0.1:5000/ns/myapp:v7?noprune=1",
    ]
    assert push_done(platform)["push_success"] == "true"


@pytest.mark.parametrize("error,text", [
    ("not found", "The velk app does not exist, run `zvelkctl list` to list all of your velk apps."),
    ("bad token", "Please login with username/password or access key/secret key first."),
    ("some other trouble", "some other trouble"),
])
def test_hub_errors_are_translated(push, platform, docker, error, text):
    platform.hub.on("POST", f"/velks/{APP}/dockerimage", status=400, json={"error": error})
    r = push(APP, "tiny")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == remote_error("Push image: " + text, reqid(platform))
    assert docker.requests == []


def test_failed_completion_report_is_logged_and_changes_nothing(push, platform, docker):
    platform.hub.on("POST", f"/velks/{APP}/dockerimage",
                    json={"token": TOKEN, "image_name": FULL, "update_state": True,
                          "registry_address": REGISTRY})
    platform.hub.on("POST", "/velks/dockerimage/state", status=504,
                    json={"error": "Gateway Timeout"})
    r = push(APP, "tiny")
    assert r.rc == 0, r
    assert unstamp(r.err) == remote_error(
        "Push image failed: Your request was timeout, please check your network and try again",
        reqid(platform))


def start_push(platform, home, workspace, docker, *args):
    login_keys(home, AK, SK)
    env = base_env(home, platform, workspace.tmp)
    env["DOCKER_HOST"] = docker.host
    return subprocess.Popen([str(BIN), "--config", str(platform.hosts_file), "pushimage", *args],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=str(workspace.work))


def read_until(stream, want: bytes, limit: float = 30) -> bytes:
    """What `stream` gave until it held `want` (or ended, or `limit` seconds
    passed)."""
    got, deadline = b"", time.monotonic() + limit
    while want not in got and time.monotonic() < deadline:
        if not select.select([stream], [], [], 0.2)[0]:
            continue
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        got += chunk
    return got


# A hangup (the terminal closed) ends a push as an interrupt does.
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGHUP], ids=["int", "hup"])
def test_interrupt_during_push_cancels_and_does_not_kill(platform, home, workspace, docker, sig):
    docker.push_messages = PROGRESS[:2]
    docker.push_end = "hang"
    announce(platform)
    p = start_push(platform, home, workspace, docker, APP, "tiny")
    shown = PROGRESS_TEXT.split("dff611b768ee: Pushing")[0].encode()
    try:
        # The interrupt comes once the tool has shown the progress sent so far.
        out = read_until(p.stdout, shown)
        p.send_signal(sig)
        p.send_signal(sig)  # later ones have no effect
        p.send_signal(signal.SIGINT if sig == signal.SIGHUP else signal.SIGHUP)
        rest, err = p.communicate(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert p.returncode == 1
    assert out + rest == shown
    # The removal runs on the cancelled context too, so it fails with the hint.
    assert unstamp(err.decode()) == RMI_HINT + "Image push error: context canceled\n"
    assert docker.requests[-1].method == "POST"
    assert push_done(platform)["push_success"] == "false"


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGHUP], ids=["term", "hup"])
def test_terminate_before_the_push_answers_reports_failure(platform, home, workspace, docker,
                                                           sig):
    docker.push_hold = True
    announce(platform)
    p = start_push(platform, home, workspace, docker, APP, "tiny")
    try:
        assert docker.push_started.wait(15)
        time.sleep(0.2)
        p.send_signal(sig)
        out, err = p.communicate(timeout=15)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    assert (p.returncode, out) == (1, b"")
    assert unstamp(err.decode()) == RMI_HINT + (
        f"Post /v1.20/images/127.0.0.1:5000/ns/myapp/push?tag=v7 on {docker.host}: "
        "context canceled\n")
    assert push_done(platform) == {"image_name": FULL, "push_duration": "0",
                                   "push_success": "false"}


# --------------------------------------------------------------------------
# What the daemon and the registry say is shown with its control characters
# escaped, wherever it shows.

EVIL = "\x1b]0;owned\x07\x1b[2J\r"
SHOWN = "\\x1b]0;owned\\x07\\x1b[2J\\x0d"


@pytest.mark.parametrize("case", ["progress", "error in the stream", "error reply"])
def test_daemon_and_registry_texts_are_shown_escaped(push, platform, docker, case):
    if case == "progress":
        docker.push_messages = [{"status": "Pushing " + EVIL, "id": "l1" + EVIL},
                                {"stream": "step " + EVIL + "\n"}]
        rc, out, err = 0, f"l1{SHOWN}: Pushing {SHOWN}\nstep {SHOWN}\n", ""
    elif case == "error in the stream":
        docker.push_messages = [{"errorDetail": {"message": "denied " + EVIL},
                                 "error": "denied " + EVIL}]
        rc, out, err = 1, "", f"Image push error: denied {SHOWN}\n"
    else:
        docker.json_errors = True
        docker.push_status = 500
        docker.push_error = "refused " + EVIL
        rc, out, err = 1, "", f"Error response from daemon: refused {SHOWN}\n"
    announce(platform, update=False)
    r = push(APP, "tiny")
    assert r.rc == rc, r
    if rc == 0:
        assert r.out.startswith(out) and SUCCESS_RE.fullmatch(r.out[len(out):]), r.out
        assert r.err == ""
    else:
        assert (r.out, unstamp(r.err)) == (out, err)


def test_tcp_host_without_a_port_is_dockers_own_port(push, platform, docker):
    # Port 2375 on the loopback, as a daemon there would listen.
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        srv.bind(("127.0.0.1", 2375))
    except OSError:
        srv.close()
        pytest.skip("port 2375 is in use")
    srv.listen(1)
    seen = []

    def serve():
        conn, _ = srv.accept()
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
            seen.append(data.split(b"\r\n")[0].decode())
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 2\r\nConnection: close\r\n\r\n[]")

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    try:
        announce(platform, update=False)
        r = push(APP, "tiny", env_extra={"DOCKER_HOST": "tcp://127.0.0.1"})
    finally:
        t.join(timeout=10)
        srv.close()
    assert seen == ["GET /v1.20/images/json?filter=tiny%3Alatest HTTP/1.1"]
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == ('Invalid docker image name "tiny:latest" , run `docker images` to '
                              "find one.\n")


# --------------------------------------------------------------------------
# A daemon that cannot be reached is named with the system's reason.

@pytest.mark.parametrize("kind,reason", [
    ("missing", "no such file or directory"),
    ("nobody-listens", "connection refused"),
])
def test_unreachable_socket_gives_the_systems_reason(push, platform, docker, kind, reason):
    path = docker.socket_path + "." + kind
    if kind == "nobody-listens":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.close()
    announce(platform, update=False)
    r = push(APP, "tiny", env_extra={"DOCKER_HOST": "unix://" + path})
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (
        f"Get /v1.20/images/json?filter=tiny%3Alatest on unix://{path}: {reason}\n")


# --------------------------------------------------------------------------
# Docker's TLS files that are not regular files are refused before any wait.

@pytest.mark.parametrize("name", ["ca.pem", "cert.pem", "key.pem"])
@pytest.mark.parametrize("kind", ["fifo", "dir"])
def test_tls_file_that_is_not_a_regular_file_is_named(push, platform, docker, workspace, name,
                                                      kind):
    certs = workspace.root / "certs"
    certs.mkdir()
    for other in ("ca.pem", "cert.pem", "key.pem"):
        if other != name:
            (certs / other).write_text("-----BEGIN CERTIFICATE-----\n")
    if kind == "fifo":
        os.mkfifo(certs / name)
        reason = "not a regular file"
    else:
        (certs / name).mkdir()
        reason = "is a directory"
    announce(platform)
    t0 = time.monotonic()
    r = push(APP, "tiny", timeout=10, env_extra={
        "DOCKER_HOST": "tcp://127.0.0.1:1", "DOCKER_CERT_PATH": str(certs),
        "DOCKER_TLS_VERIFY": "1"})
    assert time.monotonic() - t0 < 10
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == ('dockerclient.NewClient error: "Docker TLS file cannot be read: '
                              f'open {certs / name}: {reason}"\n')
    assert docker.requests == []
    assert push_done(platform)["push_success"] == "false"
