"""The registry's tokens: what a credential is granted of what is asked, and
a token the registry can check against the certificate alone."""

import base64
import json

import pytest

from .registry import ISSUER, SERVICE, TOKEN_SECONDS, Registry, Signer, granted


def push_of(app):
    return lambda name: {"push", "pull"} if name == f"velk/{app}" else set()


def platform(name):
    return {"pull"} if name.startswith("velk/") else set()


def repo(name, *actions):
    return {"type": "repository", "name": name, "actions": list(actions)}


GRANTED = [
    ("push token, its own repository", push_of("a"), ["repository:velk/a:push,pull"],
     [repo("velk/a", "push", "pull")]),
    ("push token, delete and another app dropped", push_of("a"),
     ["repository:velk/a:pull,delete repository:velk/b:pull,push"], [repo("velk/a", "pull")]),
    ("push token, the catalog", push_of("a"), ["registry:catalog:*"], []),
    ("push token, a plugin class of the type", push_of("a"), ["repository(plugin):velk/a:pull"],
     []),
    ("nothing asked (a login)", push_of("a"), [], []),
    ("a scope asked twice", push_of("a"), ["repository:velk/a:pull", "repository:velk/a:pull,push"],
     [repo("velk/a", "pull", "push")]),
    ("platform, pulls of any app", platform,
     ["repository:velk/a:pull,push", "repository:velk/b:pull", "repository:other/x:pull"],
     [repo("velk/a", "pull"), repo("velk/b", "pull")]),
    ("a name with a port in it", platform, ["repository:velk/host:5000/x:pull"],
     [repo("velk/host:5000/x", "pull")]),
    ("malformed", platform, ["repository", "repository::pull", ":::"], []),
]


@pytest.mark.parametrize("allowed, scopes, want", [c[1:] for c in GRANTED],
                         ids=[c[0] for c in GRANTED])
def test_a_credential_gets_what_it_asked_of_what_it_may(allowed, scopes, want):
    assert granted(scopes, allowed) == want


def unb64(part: str) -> bytes:
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def test_tokens_verify_against_the_certificate_in_their_header():
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
    signer = Signer()
    token = signer.token("platform", [repo("velk/a", "pull")], 1_000_000)
    head, body, sig = token.split(".")
    header, claims = json.loads(unb64(head)), json.loads(unb64(body))
    cert = x509.load_der_x509_certificate(base64.b64decode(header["x5c"][0]))
    assert cert == x509.load_pem_x509_certificate(signer.certificate)
    assert (header["alg"], claims["iss"], claims["aud"], claims["sub"]) == \
        ("ES256", ISSUER, SERVICE, "platform")
    assert claims["exp"] - claims["iat"] == TOKEN_SECONDS
    raw = unb64(sig)
    assert len(raw) == 64
    cert.public_key().verify(
        encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big")),
        f"{head}.{body}".encode(), ec.ECDSA(hashes.SHA256()))
    # Each start has a key of its own.
    assert Signer().certificate != signer.certificate


@pytest.mark.parametrize("image, running, want", [
    # pushed at an earlier start, on another port: served by this one
    ("127.0.0.1:41000/velk/app:push-1a2b", "127.0.0.1:42000",
     "127.0.0.1:42000/velk/app:push-1a2b"),
    ("127.0.0.1:42000/velk/app:push-1a2b", "127.0.0.1:42000",
     "127.0.0.1:42000/velk/app:push-1a2b"),
    # not one of this platform's repositories: left as it is
    ("127.0.0.1:41000/other/app:1", "127.0.0.1:42000", "127.0.0.1:41000/other/app:1"),
    ("example.invalid:41000/velk/app:1", "127.0.0.1:42000", "example.invalid:41000/velk/app:1"),
    # no registry running: nothing to move it to
    ("127.0.0.1:41000/velk/app:push-1a2b", "", "127.0.0.1:41000/velk/app:push-1a2b"),
])
def test_a_pushed_image_is_pulled_from_the_registry_of_this_start(image, running, want):
    r = Registry(builds=None)
    r.address = running
    assert r.located(image) == want
