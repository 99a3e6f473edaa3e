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
             "--console-port", "0", "--no-registry"]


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
    pid = int(pid_file.read_text())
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


def bearer_hub(p: LocalPlatform):
    """hub(path, body=None) -> (status, body) with a token of the demo account."""
    form = urllib.parse.urlencode({"grant_type": "password", "username": p.creds["email"],
                                   "password": p.creds["password"], "client_id": "x",
                                   "client_secret": "y", "scope": "Scope"}).encode()
    with urllib.request.urlopen(p.hosts["acc"] + "/oauth2/token", form) as resp:
        token = json.load(resp)["access_token"]

    def hub(path, body=None):
        req = urllib.request.Request(p.hosts["velkhub"] + path, data=body,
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
]


class Uploader:
    """Uploads tar archives as new versions of one app, as the tool's build
    does, and reads their build logs."""

    def __init__(self, p: LocalPlatform, app: str):
        self.p, self.app, self.hub = p, app, bearer_hub(p)
        assert self.hub("/velks", f"velk={app}&acl_mode=2&desc=".encode()) == (200, b"")

    def build(self, archive: bytes) -> tuple:
        """(state, build log) of the new version."""
        token = json.loads(self.hub(f"/velks/{self.app}/new")[1])["token"]
        add_secret(token)
        policy = json.loads(base64.urlsafe_b64decode(token.rsplit(":", 1)[1]))
        key = policy["scope"].split(":", 1)[1]
        boundary = "zvelk-e2e-boundary"
        body = b"".join(
            f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n'.encode() +
            v + b"\r\n" for k, v in (("token", token.encode()), ("key", key.encode()),
                                     ("file", archive))) + f"--{boundary}--\r\n".encode()
        status, reply = fetch(urllib.request.Request(
            self.p.hosts["up"] + "/", data=body,
            headers={"Content-Type": f"multipart/form-data; boundary={boundary}"}))
        assert status == 200, reply
        deadline = time.time() + 15
        while True:
            images = json.loads(self.hub(f"/velks/{self.app}/imageinfo")[1])["images"]
            state, ver = images[-1]["state"], images[-1]["version"]
            if state != 0 or time.time() > deadline:
                break
            time.sleep(0.1)
        log_url = json.loads(self.hub(f"/velks/{self.app}/buildlog?version={ver}")[1])["log_url"]
        return state, fetch(urllib.request.Request(log_url))[1].decode(), ver


def test_hostile_archives_fail_the_build_with_the_reason(workspace):
    p = LocalPlatform(workspace.root, "--build-seconds", "0")
    try:
        assert stat.S_IMODE(p.state_dir.stat().st_mode) == 0o700
        up = Uploader(p, "hostile-app")
        for case, members, why in HOSTILE:
            state, log, ver = up.build(tar_of(SPEC, *members))
            assert (state, log.splitlines()[-1]) == (1, f"Build failed: {why}."), (case, log)
            assert not (p.state_dir / "apps" / "hostile-app" / f"v{ver}").exists(), case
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
        tree = p.state_dir / "apps" / "hostile-app" / f"v{ver}"
        modes = {f: stat.S_IMODE((tree / f).lstat().st_mode) for f in ("tool", "lib", "lib/a")}
        assert modes == {"tool": 0o755, "lib": 0o755, "lib/a": 0o644}
        assert (tree / "here").read_text() == "a" and (tree / "same").read_text() == "a"
    finally:
        p.stop()
    assert not p.state_dir.exists()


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


def test_request_lengths_the_platform_refuses(workspace):
    p = LocalPlatform(workspace.root)
    try:
        cases = [
            ("velkhub", "abc", b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("velkhub", "-5", b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("up", "1e3", b'HTTP/1.1 400 Bad Request {"error":"invalid Content-Length"}'),
            ("velkhub", str((256 << 20) + 1),
             b'HTTP/1.1 413 Request Entity Too Large {"error":"request body too large"}'),
            # The upload endpoint takes up to 2 GiB: this one it starts reading.
            ("up", str((256 << 20) + 1),
             b'HTTP/1.1 400 Bad Request {"error":"the body ended early"}'),
            ("up", str((2 << 30) + 1),
             b'HTTP/1.1 413 Request Entity Too Large {"error":"request body too large"}'),
        ]
        for service, length, want in cases:
            got = raw_request(p.hosts[service], f"POST /x HTTP/1.1\r\nHost: a\r\n"
                                                f"Content-Length: {length}\r\n")
            assert got == want, (service, length)
        # A spooled body that was refused leaves no file behind.
        assert list((p.state_dir / "uploads").iterdir()) == []
    finally:
        p.stop()
