"""The local platform's streams: a busy app's run log shown whole by `log`,
its cap and the line that says so, an upload much larger than the
platform's memory use, and credentials refused before a body is sent."""

from __future__ import annotations

import base64
import hashlib
import io
import json
import re
import socket
import tarfile
import time
import urllib.request

import pytest

from conftest import add_secret
from localplatform_proc import LocalPlatform
from test_localplatform import bearer_hub, fetch
import test_scenarios
from test_scenarios import login_keys, ok, wait_for_version

# The scenario tests' fixtures: a platform stopped at teardown, the tool run against it.
start_platform = test_scenarios.start_platform
zvelk = test_scenarios.zvelk

LINES = 30000  # more than a window used to hold, and than the log used to keep


@pytest.mark.runtimes
@pytest.mark.parametrize("keep", [None, "0.25"], ids=["default cap", "cap of 0.25 MiB"])
def test_a_busy_apps_window_is_whole_up_to_its_newest_line(start_platform, zvelk, workdir,
                                                            keep):
    p = start_platform(*(["--log-keep", keep] if keep else []), runtime="process")
    login_keys(zvelk, p)
    (workdir / "velk.yaml").write_text(
        f"run: seq {LINES} | sed 's/^/line /'; exec sleep 600\n")
    ok(zvelk(p, "reg", "busy-app"))
    ok(zvelk(p, "build", "busy-app", "-f", workdir))
    wait_for_version(zvelk, p, "busy-app", 1, "build success")
    ok(zvelk(p, "version", "busy-app", "-c", "-v", "1"))
    ok(zvelk(p, "resize", "busy-app", "-n", "1"))
    deadline = time.time() + 30
    while True:
        log = ok(zvelk(p, "log", "busy-app", "-d", "5"))
        if log.endswith(f" instance 1 v1: line {LINES}\n") or time.time() > deadline:
            break
        time.sleep(0.3)
    numbers = [int(n) for n in re.findall(r"^\S+Z instance 1 v1: line (\d+)$", log, re.M)]
    assert numbers and numbers[-1] == LINES, log[-300:]
    first = numbers[0]
    # Every line kept is there, in order; the cap drops the oldest only.
    assert numbers == list(range(first, LINES + 1))
    lines = log.splitlines()
    if keep is None:
        assert first == 1 and "dropped" not in log
        assert re.fullmatch(r"\S+Z platform: instance 1 v1 started \(process \d+, .*",
                            lines[0]), lines[0]
    else:
        assert first > 1
        assert re.fullmatch(r"\S+Z platform: lines up to \S+Z were dropped: the run log keeps "
                            r"the newest 0\.25 MiB of each app \(--log-keep\)", lines[0]), lines[0]
        assert lines[1].endswith(f" instance 1 v1: line {first}")
        assert len(log) - len(lines[0]) < 0.25 * (1 << 20)


def vm_hwm_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB$", f.read(), re.M).group(1))


def form_head(boundary: str, token: str, key: str) -> bytes:
    return "".join(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'
                   for k, v in (("token", token), ("key", key), ("x:desc", "big"))).encode() + \
        (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{key}"\r\n'
         f"Content-Type: application/octet-stream\r\n\r\n").encode()


def upload_token(hub, app: str) -> tuple:
    """(upload token, the key it is for)."""
    token = json.loads(hub(f"/velks/{app}/new")[1])["token"]
    add_secret(token)
    policy = json.loads(base64.urlsafe_b64decode(token.rsplit(":", 1)[1]))
    return token, policy["scope"].split(":", 1)[1]


def test_a_big_upload_is_written_as_it_arrives(workspace):
    size = 300 << 20
    p = LocalPlatform(workspace.root, "--build-seconds", "0")
    try:
        hub = bearer_hub(p)
        assert hub("/velks", b"velk=big-app&acl_mode=2&desc=")[0] == 200
        spec = tarfile.TarInfo("velk.yaml")
        spec.size = 12
        big = tarfile.TarInfo("big.bin")
        big.size = size
        archive_head = spec.tobuf() + b"run: ./big\n\n".ljust(512, b"\0") + big.tobuf()
        archive_tail = b"\0" * 1024  # big.bin fills whole blocks; then the end
        mib = bytes(range(256)) * 4096
        digest = hashlib.sha1(archive_head)
        for _ in range(size >> 20):
            digest.update(mib)
        digest.update(archive_tail)

        token, key = upload_token(hub, "big-app")
        boundary = "zvelk-e2e-big"
        head = form_head(boundary, token, key)
        end = f"\r\n--{boundary}--\r\n".encode()
        length = len(head) + len(archive_head) + size + len(archive_tail) + len(end)

        def body():
            yield head + archive_head
            for _ in range(size >> 20):
                yield mib
            yield archive_tail + end
        before = vm_hwm_kib(p.proc.pid)
        req = urllib.request.Request(p.hosts["up"] + "/", data=body(), headers={
            "Content-Type": f"multipart/form-data; boundary={boundary}",
            "Content-Length": str(length)})
        status, reply = fetch(req)
        assert (status, json.loads(reply)) == (200, {"key": key, "hash": digest.hexdigest()})
        deadline = time.time() + 60
        while json.loads(hub("/velks/big-app/imageinfo")[1])["images"][0]["state"] == 0:
            assert time.time() < deadline
            time.sleep(0.2)
        assert json.loads(hub("/velks/big-app/imageinfo")[1])["images"][0]["state"] == 2
        grown = vm_hwm_kib(p.proc.pid) - before
        assert grown < 32 << 10, f"the platform's peak grew by {grown} KiB"
        [big] = (p.data_dir / "versions").glob("*/big.bin")
        assert big.stat().st_size == size
        assert list((p.data_dir / "uploads").iterdir()) == []
    finally:
        p.stop()


def answer_at_once(origin: str, head: bytes) -> tuple:
    """Sends `head` on a fresh connection and nothing more; returns (status
    line, body, seconds until the platform closed the connection)."""
    host, port = origin.split("//")[1].split("/")[0].split(":")
    began = time.monotonic()
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(head)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    took = time.monotonic() - began
    status, _, rest = reply.partition(b"\r\n")
    return status, rest.partition(b"\r\n\r\n")[2], took


def test_credentials_are_refused_before_the_body_is_sent(workspace):
    p = LocalPlatform(workspace.root)
    try:
        big = 100 << 20
        for auth in ("Authorization: Bearer not-a-token\r\n", "Authorization: Vexa AKOTHER:sig\r\n",
                     ""):
            status, body, took = answer_at_once(p.hosts["velkhub"], (
                f"POST /v1/velk/velks HTTP/1.1\r\nHost: a\r\n{auth}Content-Type: "
                f"application/x-www-form-urlencoded\r\nContent-Length: {big}\r\n\r\n").encode())
            assert (status, body) == (b"HTTP/1.1 401 Unauthorized", b'{"error":"bad token"}')
            assert took < 5, auth

        # The upload endpoint reads the token, the form's first field, and no further.
        head = form_head("b", "local:not-issued:e30", "some-app/x.tar")
        status, body, took = answer_at_once(p.hosts["up"], (
            f"POST / HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=b\r\n"
            f"Content-Length: {len(head) + big}\r\n\r\n").encode() + head)
        assert (status, body) == (b"HTTP/1.1 401 Unauthorized",
                                  b'{"error":"invalid upload token"}')
        assert took < 5
        assert list((p.data_dir / "uploads").iterdir()) == []
    finally:
        p.stop()


def test_uploads_that_make_no_version_leave_no_file(workspace):
    p = LocalPlatform(workspace.root)
    try:
        hub = bearer_hub(p)
        assert hub("/velks", b"velk=cut-app&acl_mode=2&desc=")[0] == 200
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w") as tar:
            info = tarfile.TarInfo("velk.yaml")
            info.size = 8
            tar.addfile(info, io.BytesIO(b"run: x\n\n"))

        def upload(form: bytes) -> tuple:
            return fetch(urllib.request.Request(p.hosts["up"] + "/", data=form, headers={
                "Content-Type": "multipart/form-data; boundary=b"}))
        token, key = upload_token(hub, "cut-app")
        # No closing delimiter.
        assert upload(form_head("b", token, key) + buf.getvalue()) == \
            (400, b'{"error":"the form ends before its closing boundary"}')
        assert json.loads(hub("/velks/cut-app/imageinfo")[1]) == {"images": []}
        # The app went away between the token and the upload.
        token, key = upload_token(hub, "cut-app")
        assert hub("/velks/cut-app", method="DELETE")[0] == 200
        assert upload(form_head("b", token, key) + buf.getvalue() + b"\r\n--b--\r\n") == \
            (404, b'{"error":"uapp not found"}')
        assert list((p.data_dir / "uploads").iterdir()) == []
    finally:
        p.stop()
