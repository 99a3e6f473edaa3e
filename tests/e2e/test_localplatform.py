"""The local platform on its own (no zvelkctl): starting it in the
background and stopping it, a port already taken, and the hub and registry
side of an image push, with and without a registry."""

from __future__ import annotations

import base64
import io
import json
import re
import shutil
import socket
import stat
import subprocess
import sys
import tarfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from conftest import add_secret
from localplatform_proc import PLATFORM, LocalPlatform

EPHEMERAL = ["--hub-port", "0", "--log-port", "0", "--acc-port", "0", "--up-port", "0",
             "--console-port", "0", "--no-registry", "--ephemeral"]


def platform_cmd(*args):
    return subprocess.run([sys.executable, str(PLATFORM), *args], capture_output=True,
                          text=True, timeout=30, stdin=subprocess.DEVNULL)


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except OSError:
        return False


def test_background_start_and_stop(workspace):
    pid_file, log_file = workspace.root / "p.pid", workspace.root / "p.log"
    r = platform_cmd("start", "--pid-file", str(pid_file), "--log-file", str(log_file),
                     *EPHEMERAL)
    assert r.returncode == 0, r.stderr
    assert "Local platform ready.\nRunning in the background; log: " in r.stdout
    pid = int(pid_file.read_text().split()[0])
    try:
        assert alive(pid)
        again = platform_cmd("start", "--pid-file", str(pid_file), *EPHEMERAL)
        assert (again.returncode, again.stderr) == \
            (1, f"localplatform: already running (pid {pid}, {pid_file})\n")
        r = platform_cmd("stop", "--pid-file", str(pid_file))
        assert (r.returncode, r.stdout) == (0, f"Local platform stopped (pid {pid}).\n"), r.stderr
        assert not alive(pid) and not pid_file.exists()
        r = platform_cmd("stop", "--pid-file", str(pid_file))
        assert r.returncode == 1 and "not running" in r.stderr
    finally:
        if alive(pid):
            subprocess.run(["kill", str(pid)])


def test_stop_does_not_wait_for_the_parent_to_reap(workspace):
    # A platform in the background belongs to init, which may reap it seconds
    # after it ended. Here the test is the parent and reaps only afterwards:
    # stop must see the end, not wait out its deadline and fail.
    pid_file = workspace.root / "p.pid"
    proc = subprocess.Popen([sys.executable, str(PLATFORM), "run", "--pid-file", str(pid_file),
                             *EPHEMERAL], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            if line.strip() == "Local platform ready.":
                break
        r = platform_cmd("stop", "--pid-file", str(pid_file))
        assert (r.returncode, r.stdout) == \
            (0, f"Local platform stopped (pid {proc.pid}).\n"), r.stderr
    finally:
        proc.kill()
        proc.wait(timeout=10)
        proc.stdout.close()


def test_a_port_in_use_is_reported(workspace):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        port = s.getsockname()[1]
        r = platform_cmd("run", *EPHEMERAL, "--hub-port", str(port))
    assert r.returncode == 1
    assert r.stderr.startswith(f"localplatform: cannot listen on 127.0.0.1:{port} for the hub "
                               "service: Address already in use. Is a local platform already "
                               "running?")


def bearer_token(p: LocalPlatform) -> str:
    """An access token of the demo account."""
    form = urllib.parse.urlencode({"grant_type": "password", "username": p.creds["email"],
                                   "password": p.creds["password"], "client_id": "x",
                                   "client_secret": "y", "scope": "Scope"}).encode()
    with urllib.request.urlopen(p.hosts["acc"] + "/oauth2/token", form) as resp:
        return json.load(resp)["access_token"]


def bearer_hub(p: LocalPlatform):
    """hub(path, body=None, method=None) -> (status, body) with a token of the
    demo account."""
    token = bearer_token(p)

    def hub(path, body=None, method=None):
        req = urllib.request.Request(p.hosts["velkhub"] + path, data=body, method=method,
                                     headers={"Authorization": "Bearer " + token})
        return fetch(req)
    return hub


def fetch(req):
    try:
        with urllib.request.urlopen(req) as resp:
            return resp.status, resp.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def test_push_without_registry_says_so(workspace):
    p = LocalPlatform(workspace.root)
    try:
        hub = bearer_hub(p)
        assert hub("/velks", b"velk=push-app&acl_mode=2&desc=") == (200, b"")
        assert hub("/velks/push-app/dockerimage", b"desc=x") == (
            503, b'{"error":"the local platform has no image registry: install the '
                 b'docker-registry package and start the platform again"}')
        assert hub("/velks/no-such-app/dockerimage", b"desc=x") == (404, b'{"error":"not found"}')
    finally:
        p.stop()


@pytest.mark.skipif(shutil.which("docker-registry") is None, reason="docker-registry not installed")
def test_registry_lets_in_only_the_push_token_and_the_report_makes_a_version(workspace):
    p = LocalPlatform(workspace.root, registry=True)
    try:
        hub = bearer_hub(p)
        hub("/velks", b"velk=push-app&acl_mode=2&desc=")
        status, body = hub("/velks/push-app/dockerimage", b"desc=pushed")
        push = json.loads(body)
        add_secret(push["token"])
        registry = push["registry_address"]
        assert status == 200 and push["update_state"] is True
        assert re.fullmatch(r"127\.0\.0\.1:\d+", registry)
        assert push["image_name"].startswith(registry + "/velk/push-app:")

        # The registry sends clients to the platform for a token.
        status, _ = fetch(urllib.request.Request(f"http://{registry}/v2/"))
        assert status == 401
        realm = p.hosts["velkhub"].replace("/v1/velk", "/registry/token")
        for password, want in (("wrong", 401), (push["token"], 200)):
            basic = base64.b64encode(f"__ZVELKCTL__:{password}".encode()).decode()
            status, body = fetch(urllib.request.Request(
                realm + "?service=velk-local&scope=repository:velk/push-app:push,pull",
                headers={"Authorization": "Basic " + basic}))
            assert status == want
        bearer = json.loads(body)["token"]
        status, _ = fetch(urllib.request.Request(f"http://{registry}/v2/",
                                                 headers={"Authorization": "Bearer " + bearer}))
        assert status == 200

        report = urllib.parse.urlencode({"image_name": push["image_name"],
                                         "push_duration": "4", "push_success": "true"})
        assert hub("/velks/dockerimage/state", report.encode()) == (200, b"")
        status, body = hub("/velks/push-app/imageinfo")
        images = json.loads(body)["images"]
        assert [(i["version"], i["state"], i["desc"]) for i in images] == [(1, 2, "pushed")]
        # A report comes once per push.
        assert hub("/velks/dockerimage/state", report.encode())[0] == 404
    finally:
        p.stop()


def member(name: str, kind: bytes = tarfile.REGTYPE, data: bytes = b"", link: str = "",
           mode: int = 0o644):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.mode, info.size = kind, link, mode, len(data)
    return info, data


def tar_of(*members) -> bytes:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for info, data in members:
            tar.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
    return buf.getvalue()


def sparse_member(name: str, size: int):
    """A pax sparse file (format 1.0) of `size` bytes, all but its last a hole."""
    data = f"1\n{size - 1}\n1\n".encode().ljust(512, b"\0") + b"x"
    info, _ = member("GNUSparseFile.0/" + name, data=data)
    info.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0",
                        "GNU.sparse.name": name, "GNU.sparse.realsize": str(size)}
    return info, data


SPEC = member("velk.yaml", data=b"run: ./tool\n")
HOSTILE = [
    ("absolute name", [member("/etc/velk-x", data=b"x")], "/etc/velk-x is an absolute name"),
    ("dot-dot", [member("a/../../x", data=b"x")], "a/../../x leads out of the tree (..)"),
    ("symbolic link to an absolute path", [member("l", tarfile.SYMTYPE, link="/etc")],
     "the symbolic link l -> /etc leads out of the tree"),
    ("symbolic link upwards", [member("d/l", tarfile.SYMTYPE, link="../../x")],
     "the symbolic link d/l -> ../../x leads out of the tree"),
    ("hard link out", [member("h", tarfile.LNKTYPE, link="../x")],
     "the hard link h -> ../x leads out of the tree"),
    ("hard link to nothing unpacked", [member("h", tarfile.LNKTYPE, link="later"),
                                       member("later", data=b"x")],
     "the hard link h -> later names no file unpacked before it"),
    ("write through a link", [member("sub", tarfile.DIRTYPE, mode=0o755),
                              member("l", tarfile.SYMTYPE, link="sub"),
                              member("l/x", data=b"x")],
     "l/x would be written through the symbolic link l"),
    ("duplicate name", [member("./velk.yaml", data=b"run: other\n")],
     "velk.yaml appears twice"),
    ("character device", [member("dev", tarfile.CHRTYPE)], "dev is a character device"),
    ("block device", [member("disk", tarfile.BLKTYPE)], "disk is a block device"),
    ("FIFO", [member("pipe", tarfile.FIFOTYPE)], "pipe is a FIFO"),
    # Each link reads as inside; through up, esc leads to /.
    ("chain of links", [member("d0/d1/d2/d3/d4/d5/d6/d7", tarfile.DIRTYPE, mode=0o755),
                        member("d0/d1/d2/d3/d4/d5/d6/d7/up", tarfile.SYMTYPE,
                               link="../" * 7 + ".."),
                        member("esc", tarfile.SYMTYPE,
                               link="d0/d1/d2/d3/d4/d5/d6/d7/up/" + "../" * 7 + "..")],
     "the symbolic link esc -> d0/d1/d2/d3/d4/d5/d6/d7/up/../../../../../../../.. leads out of "
     "the tree"),
    ("sparse file", [sparse_member("big", 4 << 30)], "big is a sparse file"),
]


class Uploader:
    """Uploads tar archives as new versions of one app, as the tool's build
    does, and reads their build logs."""

    def __init__(self, p: LocalPlatform, app: str):
        self.p, self.app, self.hub = p, app, bearer_hub(p)
        assert self.hub("/velks", f"velk={app}&acl_mode=2&desc=".encode()) == (200, b"")

    def build(self, archive: bytes) -> tuple:
        """(state, build log) of the new version."""
        self.upload(archive)
        deadline = time.time() + 15
        while True:
            images = json.loads(self.hub(f"/velks/{self.app}/imageinfo")[1])["images"]
            state, ver = images[-1]["state"], images[-1]["version"]
            if state != 0 or time.time() > deadline:
                break
            time.sleep(0.1)
        log_url = json.loads(self.hub(f"/velks/{self.app}/buildlog?version={ver}")[1])["log_url"]
        return state, fetch(urllib.request.Request(log_url))[1].decode(), ver

    def upload(self, archive: bytes) -> None:
        """Uploads the archive as a new version, as the tool's build does."""
        body, content_type = self.form(archive)
        status, reply = fetch(urllib.request.Request(
            self.p.hosts["up"] + "/", data=body, headers={"Content-Type": content_type}))
        assert status == 200, reply

    def form(self, archive: bytes) -> tuple:
        """(body, Content-Type) of the archive's upload as a new version,
        with a new upload token; the body ends with the "--" and the CRLF
        that close the form."""
        token = json.loads(self.hub(f"/velks/{self.app}/new")[1])["token"]
        add_secret(token)
        policy = json.loads(base64.urlsafe_b64decode(token.rsplit(":", 1)[1]))
        key = policy["scope"].split(":", 1)[1]
        boundary = "zvelk-e2e-boundary"
        body = b"".join(
            f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n'.encode() +
            v + b"\r\n" for k, v in (("token", token.encode()), ("key", key.encode()),
                                     ("file", archive))) + f"--{boundary}--\r\n".encode()
        return body, f"multipart/form-data; boundary={boundary}"


def test_hostile_archives_fail_the_build_with_the_reason(workspace):
    p = LocalPlatform(workspace.root, "--build-seconds", "0")
    try:
        assert stat.S_IMODE(p.data_dir.stat().st_mode) == 0o700
        up = Uploader(p, "hostile-app")
        for case, members, why in HOSTILE:
            state, log, ver = up.build(tar_of(SPEC, *members))
            assert (state, log.splitlines()[-1]) == (1, f"Build failed: {why}."), (case, log)
            assert list((p.data_dir / "versions").iterdir()) == [], case
        assert not Path("/etc/velk-x").exists()

        # Accepted: links inside the tree, hard links to files before them;
        # setuid and setgid bits are dropped.
        state, log, ver = up.build(tar_of(
            SPEC, member("tool", data=b"#!/bin/sh\n", mode=0o6755),
            member("lib", tarfile.DIRTYPE, mode=0o700), member("lib/a", data=b"a", mode=0o600),
            member("here", tarfile.SYMTYPE, link="lib/a"),
            member("lib/up", tarfile.SYMTYPE, link="../tool"),
            member("same", tarfile.LNKTYPE, link="lib/a")))
        assert state == 2, log
        assert "  tool (10 bytes, setuid/setgid bits dropped)\n" in log, log
        tree = Path(re.search(r"^Unpacking into (.+):$", log, re.M).group(1))
        assert tree.parent == p.data_dir / "versions"
        modes = {f: stat.S_IMODE((tree / f).lstat().st_mode) for f in ("tool", "lib", "lib/a")}
        assert modes == {"tool": 0o755, "lib": 0o755, "lib/a": 0o644}
        assert (tree / "here").read_text() == "a" and (tree / "same").read_text() == "a"
    finally:
        p.stop()
    assert not p.data_dir.exists()


def test_an_app_keeps_at_most_a_hundred_versions(workspace):
    p = LocalPlatform(workspace.root, "--build-seconds", "0")
    try:
        up = Uploader(p, "many-versions")
        for _ in range(100):
            up.upload(tar_of(SPEC))
        full = (403, b'{"error":"the app has 100 versions, the most it may keep: remove old '
                     b'ones (rmversion) first"}')
        assert up.hub("/velks/many-versions/new") == full
        assert up.hub("/velks/many-versions/dockerimage", b"desc=x") == full
        assert up.hub("/velks/many-versions/version?versions=1", method="DELETE")[0] == 200
        assert up.hub("/velks/many-versions/new")[0] == 200
    finally:
        p.stop()


def test_build_log_shows_names_escaped(workspace):
    # GNU format keeps a name's bytes as they are; pax would make them UTF-8.
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT, encoding="utf-8",
                      errors="surrogateescape") as tar:
        for name, data in [("velk.yaml", b"run: ./tool\n"), ("a\nBuild succeeded.", b""),
                           (b"latin-\xe9\x1b[2J".decode("utf-8", "surrogateescape"), b"")]:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    p = LocalPlatform(workspace.root, "--build-seconds", "0")
    try:
        state, log, _ = Uploader(p, "names-app").build(buf.getvalue())
        assert state == 2, log
        assert "  a\\x0aBuild succeeded. (0 bytes)\n  latin-\\xe9\\x1b[2J (0 bytes)\n" in log, log
        assert log.count("Build succeeded.\n") == 1
    finally:
        p.stop()


def raw_request(origin: str, head: str) -> bytes:
    """Sends a request head (no body) and returns the reply's status line
    and body."""
    host, port = origin.split("//")[1].split("/")[0].split(":")
    with socket.create_connection((host, int(port)), timeout=20) as s:
        s.sendall(head.encode() + b"\r\n")
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    status, _, rest = reply.partition(b"\r\n")
    return status + b" " + rest.partition(b"\r\n\r\n")[2]


def test_requests_the_platform_refuses_before_their_bodies(workspace):
    # Every refusal here comes before the body, which is never sent: the
    # length's form, the route, the credentials, then the length's cap.
    p = LocalPlatform(workspace.root)
    try:
        token = bearer_token(p)
        add_secret(token)
        multipart = "Content-Type: multipart/form-data; boundary=b\r\n"
        bearer = f"Authorization: Bearer {token}\r\n"
        cases = [
            ("velkhub", "POST /x", "", "abc",
             b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("velkhub", "POST /x", "", "-5",
             b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("up", "POST /x", "", "1e3", b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("velkhub", "POST /x", "", str(100 << 20), b'HTTP/1.1 404 Not Found {"error":"not found"}'),
            ("velkhub", "POST /v1/velk/velks", "", str(100 << 20),
             b'HTTP/1.1 401 Unauthorized {"error":"bad token"}'),
            # The hub's forms are small.
            ("velkhub", "POST /v1/velk/velks", bearer, str((1 << 20) + 1),
             b'HTTP/1.1 413 Request Entity Too Large {"error":"request body too large"}'),
            ("velklog", "GET /velk/log/v1/log", "", "5",
             b'HTTP/1.1 401 Unauthorized {"error":"bad token"}'),
            ("acc", "POST /oauth2/token", "", str((1 << 20) + 1),
             b'HTTP/1.1 413 Request Entity Too Large {"error":"request body too large"}'),
            # The upload endpoint reads a body only once it knows it for a form.
            ("up", "POST /x", "", str((256 << 20) + 1),
             b'HTTP/1.1 400 Bad Request {"error":"not a multipart form"}'),
            ("up", "POST /x", multipart, str((2 << 30) + 1),
             b'HTTP/1.1 413 Request Entity Too Large {"error":"request body too large"}'),
            ("up", "POST /x", multipart, "1000",
             b'HTTP/1.1 400 Bad Request {"error":"the body ended early"}'),
        ]
        for service, line, headers, length, want in cases:
            got = raw_request(p.hosts[service], f"{line} HTTP/1.1\r\nHost: a\r\n{headers}"
                                                f"Content-Length: {length}\r\n")
            assert got == want, (service, line, length)
        # A refused upload leaves no file behind.
        assert list((p.data_dir / "uploads").iterdir()) == []
    finally:
        p.stop()
