"""Which CAs the tool trusts for HTTPS: the system's, or the bundle that
CURL_CA_BUNDLE (first) or SSL_CERT_FILE names."""

import os

import pytest

from conftest import login_keys, unstamp
from tlsfake import TlsService, make_ca

LIST_FAILED = "Failed to list velk apps: "


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return make_ca(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def tls_hub(run, platform, workspace, ca):
    """run_list(env) runs `list` against an HTTPS hub whose certificate only
    the throwaway CA vouches for."""
    login_keys(workspace.home, "AK-e2e-tls", "sk-e2e-tls-secret")
    with TlsService(ca, b'["alpha"]') as svc:
        hosts = platform.write_hosts(workspace.root / "tls-hosts.json",
                                     velkhub=svc.url("/v1/velk"))

        def run_list(env):
            return run(["--config", hosts, "list"], env_extra=env)

        run_list.svc = svc
        yield run_list


@pytest.mark.parametrize("env", [
    lambda ca, ws: {"CURL_CA_BUNDLE": str(ca.ca)},
    lambda ca, ws: {"SSL_CERT_FILE": str(ca.ca)},
    lambda ca, ws: {"CURL_CA_BUNDLE": "", "SSL_CERT_FILE": str(ca.ca)},
    lambda ca, ws: {"CURL_CA_BUNDLE": str(ca.ca), "SSL_CERT_FILE": str(ws / "missing.pem")},
], ids=["curl-ca-bundle", "ssl-cert-file", "empty-curl-ca-bundle", "curl-ca-bundle-first"])
def test_the_named_bundle_is_trusted(tls_hub, ca, workspace, env):
    r = tls_hub(env(ca, workspace.root))
    assert (r.rc, r.out, r.err) == (0, "alpha\n", ""), r
    assert tls_hub.svc.targets == ["/v1/velk/velks"]


@pytest.mark.parametrize("env", [{}, {"SSL_CERT_FILE": "/etc/ssl/certs/ca-certificates.crt"}],
                         ids=["system-store", "system-bundle-named"])
def test_without_the_ca_the_certificate_is_refused(tls_hub, env):
    r = tls_hub(env)
    assert (r.rc, r.out) == (1, "")
    first = unstamp(r.err).splitlines()[0]
    assert first.startswith(LIST_FAILED) and "certificate" in first, first
    assert tls_hub.svc.targets == []


@pytest.mark.parametrize("var,path", [
    ("CURL_CA_BUNDLE", "missing.pem"),
    ("SSL_CERT_FILE", "missing.pem"),
    ("CURL_CA_BUNDLE", "."),
    ("SSL_CERT_FILE", "fifo"),
], ids=["curl-ca-bundle-missing", "ssl-cert-file-missing", "folder", "fifo"])
def test_an_unreadable_bundle_is_named(tls_hub, workspace, var, path):
    target = workspace.root / path
    os.mkfifo(workspace.root / "fifo")  # no writer: reading it would wait
    r = tls_hub({var: str(target)})
    assert (r.rc, r.out) == (1, "")
    reason = {".": "is a directory", "fifo": "not a regular file"}.get(
        path, "no such file or directory")
    first = unstamp(r.err).splitlines()[0]
    assert first.endswith(f": CA bundle of {var} cannot be read: open {target}: {reason}"), first
    assert tls_hub.svc.targets == []


def test_a_bundle_is_not_needed_for_plain_http(run, platform, workspace):
    login_keys(workspace.home, "AK-e2e-tls", "sk-e2e-tls-secret")
    platform.hub.on("GET", "/velks", json=["alpha"])
    r = run(["--config", platform.hosts_file, "list"],
            env_extra={"CURL_CA_BUNDLE": str(workspace.root / "missing.pem")})
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
