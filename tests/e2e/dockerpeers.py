"""Real peers for pushimage: dockerd, podman's API service and two image
registries (one open, one with htpasswd), all from Debian packages, each on
a Unix socket or 127.0.0.1 in a temp dir of its own.

Each is started once per test session (per xdist worker), on first use, and
stopped by its process id at the end; its temp dir is then removed. A peer
that does not come up fails the tests that need it, with its log.

Fixtures (conftest loads this module as a plugin): `open_registry`,
`auth_registry` (user __ZVELKCTL__, password AUTH_TOKEN), `dockerd`,
`podman`. Daemons hold the image "zvtiny:latest", made offline from a
one-file rootfs.
"""

from __future__ import annotations

import base64
import ctypes
import http.client
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import tarfile
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Optional

import pytest

USER = "__ZVELKCTL__"
# The registry password the hub hands out in the tests; with the port in the
# record its standard base64 nearly always holds "+" or "/" (the tests
# check that it does).
AUTH_TOKEN = "tok?>>?~~?/+zvelk"
IMAGE = "zvtiny"
START_LIMIT = 60


def _tempdir(prefix: str) -> Path:
    # Short: Unix socket paths are limited to 108 bytes.
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent() -> None:
    # A test run that is killed must not leave daemons behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _need(*programs: str) -> None:
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        pytest.skip(f"not installed: {' '.join(missing)} (scripts/install-deps.sh installs them)")


class Peer:
    """A process we started, with its log, stopped by its pid."""

    def __init__(self, name: str, directory: Path):
        self.name = name
        self.dir = directory
        self.log = directory / f"{name}.log"
        self.proc: Optional[subprocess.Popen] = None

    def spawn(self, argv: list, env: Optional[dict] = None) -> None:
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, env=env,
                                         cwd=str(self.dir), start_new_session=True,
                                         preexec_fn=_die_with_parent)

    def wait_until(self, ready) -> None:
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                if ready():
                    return
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        pytest.fail(f"{self.name} did not come up; its log:\n{self.log.read_text(errors='replace')}")

    def stop(self) -> None:
        if self.proc is None or self.proc.poll() is not None:
            return
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class Registry(Peer):
    def __init__(self, directory: Path, with_auth: bool):
        super().__init__("registry", directory)
        self.port = _free_port()
        self.address = f"127.0.0.1:{self.port}"
        self.with_auth = with_auth
        config = [
            "version: 0.1",
            "log:",
            "  level: warn",
            "storage:",
            "  filesystem:",
            f"    rootdirectory: {directory / 'data'}",
            "  delete:",
            "    enabled: true",
            "http:",
            f"  addr: {self.address}",
        ]
        if with_auth:
            htpasswd = subprocess.run(["htpasswd", "-Bbn", USER, AUTH_TOKEN], check=True,
                                      capture_output=True, stdin=subprocess.DEVNULL).stdout
            (directory / "htpasswd").write_bytes(htpasswd)
            config += ["auth:", "  htpasswd:", "    realm: zvelk-e2e",
                       f"    path: {directory / 'htpasswd'}"]
        (directory / "config.yml").write_text("\n".join(config) + "\n")

    def start(self) -> "Registry":
        self.spawn(["docker-registry", "serve", str(self.dir / "config.yml")])
        self.wait_until(lambda: self._get("/v2/")[0] in (200, 401))
        return self

    def _get(self, path: str) -> tuple:
        req = urllib.request.Request(f"http://{self.address}{path}")
        if self.with_auth:
            cred = base64.b64encode(f"{USER}:{AUTH_TOKEN}".encode()).decode()
            req.add_header("Authorization", "Basic " + cred)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=5) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def tags(self, repository: str) -> list:
        status, body = self._get(f"/v2/{repository}/tags/list")
        return json.loads(body).get("tags") or [] if status == 200 else []


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path: str):
        super().__init__("localhost", timeout=30)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.path)


def _rootfs_tar() -> bytes:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as tar:
        data = b"zvelk e2e image\n"
        info = tarfile.TarInfo("hello.txt")
        info.size = len(data)
        info.mtime = 1700000000
        tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


class Daemon(Peer):
    """dockerd or podman's API service on DIR/d.sock."""

    def __init__(self, kind: str, directory: Path, registries: list):
        super().__init__(kind, directory)
        self.kind = kind
        self.socket_path = str(directory / "d.sock")
        self.host = "unix://" + self.socket_path
        self.registries = registries

    def start(self) -> "Daemon":
        d = self.dir
        if self.kind == "dockerd":
            # Loopback registries are plain HTTP to dockerd without being told.
            self.spawn(["dockerd", "-H", self.host, "--data-root", str(d / "root"),
                        "--exec-root", str(d / "exec"), "--pidfile", str(d / "pid"),
                        "--bridge=none", "--iptables=false", "--ip6tables=false",
                        "--ip-masq=false", "--storage-driver", "vfs"])
        else:
            (d / "storage.conf").write_text(
                f'[storage]\ndriver = "vfs"\ngraphroot = "{d / "pstore"}"\n'
                f'runroot = "{d / "prunstore"}"\n')
            # Read once, when the service starts.
            (d / "registries.conf").write_text("".join(
                f'[[registry]]\nlocation = "{r.address}"\ninsecure = true\n'
                for r in self.registries))
            env = dict(os.environ, CONTAINERS_STORAGE_CONF=str(d / "storage.conf"),
                       CONTAINERS_REGISTRIES_CONF=str(d / "registries.conf"))
            self.spawn(["podman", "--root", str(d / "proot"), "--runroot", str(d / "prun"),
                        "system", "service", "--time=0", self.host], env=env)
        self.wait_until(lambda: self.api("GET", "/version")[0] == 200)
        status, body = self.api("POST", f"/images/create?fromSrc=-&repo={IMAGE}&tag=latest",
                                _rootfs_tar(), {"Content-Type": "application/x-tar"})
        assert status == 200, body
        return self

    def api(self, method: str, path: str, body: Optional[bytes] = None,
            headers: Optional[dict] = None) -> tuple:
        conn = _UnixConnection(self.socket_path)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def repo_tags(self) -> set:
        """Every name:tag the daemon holds (podman writes short names in full)."""
        status, body = self.api("GET", "/images/json")
        assert status == 200, body
        return {t for image in json.loads(body) for t in (image.get("RepoTags") or [])}


@pytest.fixture(scope="session")
def open_registry():
    _need("docker-registry")
    r = Registry(_tempdir("zvreg-"), with_auth=False).start()
    yield r
    r.stop()
    shutil.rmtree(r.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def auth_registry():
    _need("docker-registry", "htpasswd")
    r = Registry(_tempdir("zvreg-"), with_auth=True).start()
    yield r
    r.stop()
    shutil.rmtree(r.dir, ignore_errors=True)


def _daemon(kind: str, program: str, registries: list):
    _need(program)
    d = Daemon(kind, _tempdir(f"zv{kind[:3]}-"), registries).start()
    return d


@pytest.fixture(scope="session")
def dockerd(open_registry, auth_registry):
    d = _daemon("dockerd", "dockerd", [open_registry, auth_registry])
    yield d
    d.stop()
    shutil.rmtree(d.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def podman(open_registry, auth_registry):
    d = _daemon("podman", "podman", [open_registry, auth_registry])
    yield d
    d.stop()
    shutil.rmtree(d.dir, ignore_errors=True)
