"""The image registry behind pushimage: a docker-registry process on
127.0.0.1 when the docker-registry package is installed.

The registry asks clients for a bearer token from the platform ("silly"
token auth); the platform's token endpoint hands one out only for the push
token the hub gave with the push, so an image gets in only with it. The
push's completion report then makes the image a new version.
"""

from __future__ import annotations

import base64
import ctypes
import os
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

from .model import BUILD_FAILED, BUILD_SUCCESS, State
from .server import HttpError, Request, Router, json_reply

NO_REGISTRY = ("the local platform has no image registry: install the docker-registry "
               "package and start the platform again")

CONFIG = """version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: {root}
  delete:
    enabled: true
http:
  addr: 127.0.0.1:{port}
auth:
  silly:
    realm: {realm}
    service: velk-local
"""


def _die_with_parent() -> None:
    # The registry must not outlive the platform, even when it is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Registry:
    def __init__(self, builds):
        self.builds = builds
        self.address = ""  # host:port while a registry runs
        self.note = "none (install docker-registry to serve pushimage)"
        self._proc = None
        self._root = None
        self._keep_root = False
        self._lock = threading.Lock()
        self._pushes = {}  # image name -> (app name, desc, push token)
        # The platform's own credential, with which it pulls images to run.
        self.pull_user = "velk-platform"
        self.pull_password = secrets.token_urlsafe(24)

    def start(self, port: int, realm: str, root: str = "") -> None:
        """`root`: the directory the registry keeps its storage in, which
        outlives it (default: a temporary one, removed at stop)."""
        exe = shutil.which("docker-registry") or shutil.which("registry")
        if exe is None:
            return
        # A registry someone else runs on the port would answer our probe.
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError as e:
                self.note = f"none (127.0.0.1:{port}: {e.strerror}; see --registry-port)"
                return
        if root:
            os.makedirs(root, 0o700, exist_ok=True)
            self._root, self._keep_root = root, True
        else:
            self._root = tempfile.mkdtemp(prefix="velk-local-registry-")
        config = f"{self._root}/config.yml"
        with open(config, "w") as f:
            f.write(CONFIG.format(root=f"{self._root}/data", port=port, realm=realm))
        self._proc = subprocess.Popen([exe, "serve", config], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      preexec_fn=_die_with_parent)
        deadline = time.time() + 10
        while time.time() < deadline and self._proc.poll() is None:
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/v2/", timeout=1)
                break
            except urllib.error.HTTPError:
                break  # it answers (401: it wants a token)
            except OSError:
                time.sleep(0.1)
        else:
            self.stop()
            self.note = f"none ({exe} did not start on 127.0.0.1:{port})"
            return
        self.address = f"127.0.0.1:{port}"
        self.note = f"http://{self.address}"

    def stop(self) -> None:
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            self._proc = None
        if self._root is not None and not self._keep_root:
            shutil.rmtree(self._root, ignore_errors=True)
        self._root = None

    # Hub side ---------------------------------------------------------------

    def announce(self, app, desc: str) -> dict:
        if not self.address:
            raise HttpError(503, NO_REGISTRY)
        image = f"{self.address}/velk/{app.name}:push-{secrets.token_hex(4)}"
        token = secrets.token_urlsafe(24)
        with self._lock:
            self._pushes[image] = (app.name, desc, token)
        return {"token": token, "image_name": image, "update_state": True,
                "registry_address": self.address}

    def done(self, state: State, image: str, success: bool, seconds: int) -> None:
        with self._lock:
            push = self._pushes.pop(image, None)
        if push is None:
            raise HttpError(404, "no push of this image was announced")
        app_name, desc, _ = push
        app = state.apps.get(app_name)
        if app is None:
            raise HttpError(404, "not found")
        v = app.new_version(desc=desc, status=BUILD_SUCCESS if success else BUILD_FAILED,
                            log_lines=[], log_id=secrets.token_urlsafe(12), source="image",
                            image=image)
        v.log_lines = [f"Image {image} for velk app {app_name}, version {v.number}",
                       f"Push reported {'done' if success else 'failed'} after {seconds}s."]
        self.builds.add_log(app_name, v)
        return app, v

    # Token endpoint the registry sends clients to -------------------------

    def routes(self, router: Router) -> None:
        router.add("GET", "/registry/token", self._token)

    def _token(self, req: Request, _m):
        auth = req.header("Authorization") or ""
        password = ""
        if auth.startswith("Basic "):
            try:
                password = base64.b64decode(auth[6:]).decode().partition(":")[2]
            except ValueError:
                pass
        with self._lock:
            known = any(secrets.compare_digest(password, t) for _, _, t in self._pushes.values())
        known = known or secrets.compare_digest(password, self.pull_password)
        if not password or not known:
            raise HttpError(401, "unknown push token")
        bearer = secrets.token_urlsafe(24)
        return json_reply({"token": bearer, "access_token": bearer, "expires_in": 600})
