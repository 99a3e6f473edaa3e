"""The local platform on its own (no zvelkctl): starting it in the
background and stopping it, a port already taken, and the hub and registry
side of an image push, with and without a registry."""

from __future__ import annotations

import base64
import json
import re
import shutil
import socket
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import add_secret
from localplatform_proc import PLATFORM, LocalPlatform

EPHEMERAL = ["--hub-port", "0", "--log-port", "0", "--acc-port", "0", "--up-port", "0",
             "--no-registry"]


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
