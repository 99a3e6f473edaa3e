"""The local platform's image registry takes only tokens the platform signed,
each good for what its credential allows: a forged or foreign token gets
401 wherever it is tried, a push token only reaches its own app's
repository and only until its push is reported; a real push through podman
still works and the platform runs the image in podman."""

from __future__ import annotations

import base64
import datetime
import json
import shutil
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from conftest import add_secret
from dockerpeers import Daemon
from localplatform_proc import LocalPlatform
from test_localplatform import bearer_hub, fetch
import test_scenarios
from test_scenarios import free_port, make_serving_image, push_and_run_image

# The journeys' fixtures: a platform per test, the tool against it.
start_platform = test_scenarios.start_platform
zvelk = test_scenarios.zvelk

needs_registry = pytest.mark.skipif(shutil.which("docker-registry") is None,
                                    reason="docker-registry not installed")
DIGEST = "sha256:" + "ab" * 32


def b64(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def foreign_token(access: list) -> str:
    """A token as the platform's would be, signed by a key of our own with
    its own certificate in the header."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "velk-local-platform")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(minutes=5))
            .not_valid_after(now + datetime.timedelta(days=1)).sign(key, hashes.SHA256()))
    header = {"typ": "JWT", "alg": "ES256",
              "x5c": [base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()]}
    t = int(time.time())
    claims = {"iss": "velk-local-platform", "sub": "x", "aud": "velk-local", "iat": t,
              "nbf": t - 5, "exp": t + 300, "jti": "forged", "access": access}
    signed = b64(json.dumps(header).encode()) + "." + b64(json.dumps(claims).encode())
    r, s = decode_dss_signature(key.sign(signed.encode(), ec.ECDSA(hashes.SHA256())))
    return signed + "." + b64(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def unsigned_token(access: list) -> str:
    t = int(time.time())
    claims = {"iss": "velk-local-platform", "sub": "x", "aud": "velk-local", "iat": t,
              "nbf": t - 5, "exp": t + 300, "jti": "none", "access": access}
    return b64(b'{"typ":"JWT","alg":"none"}') + "." + b64(json.dumps(claims).encode()) + "."


def registry_call(registry: str, method: str, path: str, bearer: str) -> int:
    req = urllib.request.Request(f"http://{registry}{path}", method=method,
                                 data=b"{}" if method in ("PUT", "POST") else None,
                                 headers={"Authorization": "Bearer " + bearer})
    return fetch(req)[0]


@needs_registry
def test_only_tokens_the_platform_signed_get_in_and_only_as_far_as_their_credential(workspace):
    p = LocalPlatform(workspace.root, registry=True)
    try:
        hub = bearer_hub(p)
        for app in ("push-app", "other-app"):
            assert hub("/velks", f"velk={app}&acl_mode=2&desc=".encode()) == (200, b"")
        push = json.loads(hub("/velks/push-app/dockerimage", b"desc=pushed")[1])
        add_secret(push["token"])
        registry = push["registry_address"]
        own, other = "/v2/velk/push-app", "/v2/velk/other-app"
        everywhere = [("GET", "/v2/"), ("GET", "/v2/_catalog"), ("GET", f"{own}/tags/list"),
                      ("GET", f"{own}/blobs/{DIGEST}"), ("HEAD", f"{own}/blobs/{DIGEST}"),
                      ("POST", f"{own}/blobs/uploads/"), ("GET", f"{own}/manifests/v1"),
                      ("PUT", f"{own}/manifests/v1"), ("DELETE", f"{own}/manifests/{DIGEST}"),
                      ("DELETE", f"{own}/blobs/{DIGEST}")]
        everything = [{"type": "repository", "name": name, "actions": ["pull", "push", "delete"]}
                      for name in ("velk/push-app", "velk/other-app")] + \
            [{"type": "registry", "name": "catalog", "actions": ["*"]}]
        for what, bearer in [("any text", "anything"), ("foreign key", foreign_token(everything)),
                             ("unsigned", unsigned_token(everything)),
                             ("the push token itself", push["token"])]:
            for method, path in everywhere:
                assert registry_call(registry, method, path, bearer) == 401, (what, method, path)

        def token(password: str, *scopes: str) -> tuple:
            basic = base64.b64encode(f"__ZVELKCTL__:{password}".encode()).decode()
            query = urllib.parse.urlencode([("service", "velk-local")] +
                                           [("scope", s) for s in scopes])
            realm = p.hosts["velkhub"].replace("/v1/velk", "/registry/token")
            status, body = fetch(urllib.request.Request(
                f"{realm}?{query}", headers={"Authorization": "Basic " + basic}))
            return status, json.loads(body).get("token") if status == 200 else None

        # The push token's own: its app's repository, to push and pull; never
        # another app's, the catalog or a delete, whatever is asked.
        status, bearer = token(push["token"], "repository:velk/push-app:push,pull,delete",
                               "repository:velk/other-app:pull registry:catalog:*")
        assert status == 200
        add_secret(bearer)
        claims = json.loads(base64.urlsafe_b64decode(bearer.split(".")[1] + "=="))
        assert claims["access"] == [{"type": "repository", "name": "velk/push-app",
                                     "actions": ["push", "pull"]}]
        assert registry_call(registry, "GET", "/v2/", bearer) == 200
        assert registry_call(registry, "GET", f"{own}/tags/list", bearer) == 404  # nothing yet
        for method, path in [("GET", f"{other}/tags/list"), ("GET", "/v2/_catalog"),
                             ("DELETE", f"{own}/manifests/{DIGEST}")]:
            assert registry_call(registry, method, path, bearer) == 401, (method, path)
        assert token("wrong", "repository:velk/push-app:pull")[0] == 401

        # Once the push is reported, its token gets no more.
        report = urllib.parse.urlencode({"image_name": push["image_name"],
                                         "push_duration": "1", "push_success": "false"})
        assert hub("/velks/dockerimage/state", report.encode()) == (200, b"")
        assert token(push["token"], "repository:velk/push-app:pull")[0] == 401
    finally:
        p.stop()


@pytest.fixture
def podman_service():
    """podman_service(registry_address) -> a podman API service that takes
    that registry as plain HTTP; stopped at the end."""
    started = []

    def _start(address: str) -> Daemon:
        class Peer:
            pass
        peer = Peer()
        peer.address = address
        d = Daemon("podman", Path(tempfile.mkdtemp(prefix="zvpod-", dir="/tmp")), [peer])
        started.append(d)
        return d.start()
    yield _start
    for d in started:
        d.stop()
        shutil.rmtree(d.dir, ignore_errors=True)


@needs_registry
@pytest.mark.runtimes
def test_push_through_podman_runs_the_image_in_podman(start_platform, zvelk, podman_service):
    if shutil.which("busybox") is None or shutil.which("podman") is None:
        pytest.skip("busybox-static and podman are needed (scripts/install-deps.sh)")
    port = free_port()
    podman = podman_service(f"127.0.0.1:{port}")
    image = make_serving_image(podman)
    p = start_platform("--registry-port", str(port), runtime="podman", registry=True)
    push_and_run_image(zvelk, p, image, podman.host)
