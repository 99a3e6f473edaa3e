"""The image registry behind pushimage: a docker-registry process on
127.0.0.1 when the docker-registry package is installed.

The registry takes only bearer tokens signed by the platform ("token"
auth): at every start the platform makes an ECDSA P-256 key, kept in
memory, and a self-signed certificate of it, the one the registry trusts.
Clients get a token from the platform's token endpoint with a credential
the platform issued: the push token the hub gave with a push, good for
pushing and pulling that app's repository until the push is reported, or
the platform's own pull credential, good for pulling. A token grants what
was asked of what the credential allows, for TOKEN_SECONDS; anything else,
a token not signed by the key included, gets 401 from the registry. The
push's completion report then makes the image a new version.
"""

from __future__ import annotations

import base64
import datetime
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

from .model import BUILD_FAILED, BUILD_SUCCESS, State
from .server import HttpError, Request, Router, json_reply

NO_REGISTRY = ("the local platform has no image registry: install the docker-registry "
               "package and start the platform again")
SERVICE = "velk-local"
ISSUER = "velk-local-platform"
TOKEN_SECONDS = 300
REPOSITORIES = "velk/"  # every image the platform hands out is under it

CONFIG = """version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: {root}/data
  delete:
    enabled: true
http:
  addr: 127.0.0.1:{port}
auth:
  token:
    realm: {realm}
    service: {service}
    issuer: {issuer}
    rootcertbundle: {root}/token.crt
"""


def _b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Signer:
    """A key of this start and its self-signed certificate; signs the
    registry's bearer tokens (JWT, ES256)."""

    def __init__(self):
        # Imported here: a platform without docker-registry needs none of it.
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
        from cryptography.x509.oid import NameOID
        key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, ISSUER)])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(minutes=5))
                .not_valid_after(now + datetime.timedelta(days=3650))
                .sign(key, hashes.SHA256()))
        self.certificate = cert.public_bytes(serialization.Encoding.PEM)
        self._x5c = base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()

        def sign(data: bytes) -> bytes:
            # JWS wants r and s side by side, not the DER sequence.
            r, s = decode_dss_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))
            return r.to_bytes(32, "big") + s.to_bytes(32, "big")
        self._sign = sign

    def token(self, subject: str, access: list, now: int) -> str:
        header = {"typ": "JWT", "alg": "ES256", "x5c": [self._x5c]}
        claims = {"iss": ISSUER, "sub": subject, "aud": SERVICE, "iat": now, "nbf": now - 5,
                  "exp": now + TOKEN_SECONDS, "jti": secrets.token_urlsafe(12),
                  "access": access}
        signed = ".".join(_b64(json.dumps(part, separators=(",", ":")).encode())
                          for part in (header, claims))
        return signed + "." + _b64(self._sign(signed.encode()))


def granted(scopes: list, allowed) -> list:
    """The token's "access" claim for the requested `scopes` (each
    "repository:NAME:ACTION,..."; several in one value apart by spaces):
    what `allowed(name)` (a set of actions) permits of each, nothing of
    any other type."""
    access = {}
    for value in scopes:
        for scope in value.split():
            kind, _, rest = scope.partition(":")
            name, _, actions = rest.rpartition(":")
            if kind != "repository" or not name:
                continue
            chosen = [a for a in actions.split(",") if a in allowed(name)]
            if chosen:
                have = access.setdefault(name, [])
                have += [a for a in chosen if a not in have]
    return [{"type": "repository", "name": name, "actions": actions}
            for name, actions in access.items()]


class Registry:
    def __init__(self, builds, reaper=None):
        """`reaper`: the ReaperLink that ends the registry should the
        platform be killed."""
        self.builds = builds
        self._reaper = reaper
        self.address = ""  # host:port while a registry runs
        self.note = "none (install docker-registry to serve pushimage)"
        self._proc = None
        self._signer = None
        self._lock = threading.Lock()
        self._pushes = {}  # image name -> (app name, desc, push token)
        # The platform's own credential, with which it pulls images to run.
        self.pull_user = "velk-platform"
        self.pull_password = secrets.token_urlsafe(24)

    def start(self, port: int, realm: str, root: str) -> None:
        """Starts docker-registry on 127.0.0.1:`port`, its storage and
        configuration in the directory `root` (made if missing, kept at
        stop), its clients sent to `realm` for tokens. Without the program
        or the port, `note` says why and `address` stays empty."""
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
        try:
            self._signer = Signer()
        except ImportError:
            self.note = "none (install python3-cryptography, with which it signs its tokens)"
            return
        os.makedirs(root, 0o700, exist_ok=True)
        _write(os.path.join(root, "token.crt"), self.certificate)
        config = os.path.join(root, "config.yml")
        _write(config, CONFIG.format(root=root, port=port, realm=realm, service=SERVICE,
                                     issuer=ISSUER).encode())
        self._proc = subprocess.Popen([exe, "serve", config], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
        if self._reaper is not None:
            # It must not outlive the platform, even one that is killed.
            self._reaper.watch(self._proc.pid)
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        deadline = time.time() + 10
        while time.time() < deadline and self._proc.poll() is None:
            try:
                direct.open(f"http://127.0.0.1:{port}/v2/", timeout=1).close()
                break
            except urllib.error.HTTPError as e:
                e.close()
                break  # it answers (401: it wants a token)
            except OSError:
                time.sleep(0.1)
        else:
            self.stop()
            self.note = f"none ({exe} did not start on 127.0.0.1:{port})"
            return
        self.address = f"127.0.0.1:{port}"
        self.note = f"http://{self.address}"

    @property
    def certificate(self) -> bytes:
        """The certificate (PEM) of the key that signs this start's tokens."""
        return self._signer.certificate

    def stop(self) -> None:
        if self._proc is not None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            if self._reaper is not None:
                self._reaper.forget(self._proc.pid)
            self._proc = None
        self.address = ""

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

    def located(self, image: str) -> str:
        """The name under which this start's registry serves `image`. A
        version keeps the name it was pushed under, whose port may be that
        of an earlier start (--registry-port 0 or another port); the image
        itself is in the data directory's storage all the same."""
        m = re.fullmatch(r"127\.0\.0\.1:\d+/(" + re.escape(REPOSITORIES) + r".+)", image)
        if m is None or not self.address:
            return image
        return f"{self.address}/{m.group(1)}"

    def done(self, state: State, image: str, success: bool, seconds: int, save) -> None:
        """Makes the reported push a new version of its app (the caller
        holds state.lock): `save(app, v)` keeps it first, then the app takes
        it and the push ends, so that a failed save changes nothing."""
        with self._lock:
            push = self._pushes.get(image)
        if push is None:
            raise HttpError(404, "no push of this image was announced")
        app_name, desc, _ = push
        app = state.apps.get(app_name)
        if app is None:
            with self._lock:
                self._pushes.pop(image, None)
            raise HttpError(404, "not found")
        v = app.draft_version(desc=desc, status=BUILD_SUCCESS if success else BUILD_FAILED,
                              log_lines=[], log_id=secrets.token_urlsafe(12), source="image",
                              image=image)
        v.log_lines = [f"Image {image} for velk app {app_name}, version {v.number}",
                       f"Push reported {'done' if success else 'failed'} after {seconds}s."]
        save(app.with_version(v), v)
        app.add_version(v)
        with self._lock:
            self._pushes.pop(image, None)
        self.builds.add_log(app_name, v)

    # Token endpoint the registry sends clients to -------------------------

    def routes(self, router: Router) -> None:
        router.add("GET", "/registry/token", self._token)

    def _credential(self, password: str):
        """(subject, allowed) of a credential the platform issued: who it
        is, and the actions it may take on a repository; None for any
        other."""
        given = password.encode()
        if secrets.compare_digest(given, self.pull_password.encode()):
            return "platform", lambda name: {"pull"} if name.startswith(REPOSITORIES) else set()
        with self._lock:
            pushes = list(self._pushes.items())
        for image, (app, _, token) in pushes:
            if secrets.compare_digest(given, token.encode()):
                own = REPOSITORIES + app
                return f"push of {image}", \
                    lambda name: {"push", "pull"} if name == own else set()
        return None

    def _token(self, req: Request, _m):
        auth = req.header("Authorization") or ""
        password = ""
        if auth.startswith("Basic "):
            try:
                password = base64.b64decode(auth[6:]).decode().partition(":")[2]
            except ValueError:
                pass
        found = self._credential(password) if password else None
        if found is None or self._signer is None:
            raise HttpError(401, "unknown push token")
        subject, allowed = found
        access = granted(req.params().get("scope", []), allowed)
        now = int(time.time())
        bearer = self._signer.token(subject, access, now)
        issued = datetime.datetime.fromtimestamp(now, datetime.timezone.utc)
        return json_reply({"token": bearer, "access_token": bearer,
                           "expires_in": TOKEN_SECONDS,
                           "issued_at": issued.strftime("%Y-%m-%dT%H:%M:%SZ")})


def _write(path: str, data: bytes) -> None:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
