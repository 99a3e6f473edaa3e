"""Proxies: which one each request goes through (HTTP_PROXY, HTTPS_PROXY,
NO_PROXY and their lower-case fallbacks, the loopback rule), what the proxy
sees (the absolute-form request of plain http, the CONNECT of a tunnel, the
Proxy-Authorization), the Docker daemon over tcp://, and the proxy the
update's download programs are given. Services under ".invalid" names can
only be reached through the fake proxy."""

import base64
import hashlib
import json
import re
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import add_secret, login_keys, unstamp
from fakedocker import FakeDocker
from fakeproxy import FakeProxy
from tlsfake import TlsService, make_ca

AK = "AK-e2e-proxy"
SK = "sk-e2e-proxy-secret"
PROXY_PASSWORD = "proxy-pass-e2e!"
add_secret(SK)
add_secret(PROXY_PASSWORD)

LIST_FAILED = "Failed to list velk apps: "
SECURE = "secure.e2e.invalid"


def invalid_host(platform, service: str) -> str:
    """The ".invalid" name:port under which the proxy reaches a service."""
    return f"{service}.e2e.invalid:{platform.services[service].port}"


@pytest.fixture
def proxy(platform):
    """A proxy with a route to every service of the fake platform under
    "<service>.e2e.invalid:<its port>", and to the hub under 0.0.0.0."""
    routes = {invalid_host(platform, name): ("127.0.0.1", svc.port)
              for name, svc in platform.services.items()}
    routes[f"0.0.0.0:{platform.hub.port}"] = ("127.0.0.1", platform.hub.port)
    with FakeProxy(routes) as p:
        yield p


@pytest.fixture
def hosts(platform, workspace, home):
    """A hosts file naming the services by their ".invalid" names, with a
    key pair saved; hosts(hub_host) names the hub otherwise."""
    login_keys(home, AK, SK)

    def _hosts(hub=None):
        table = {key: f"http://{invalid_host(platform, svc)}{platform.services[svc].base_path}"
                 for key, svc in (("velkhub", "hub"), ("velklog", "log"), ("acc", "acc"),
                                  ("up", "up"))}
        if hub is not None:
            table["velkhub"] = f"http://{hub}/v1/velk"
        path = workspace.root / "invalid-hosts.json"
        path.write_text(json.dumps(table))
        return path
    return _hosts


def list_line(platform, host=None) -> str:
    return f"GET http://{host or invalid_host(platform, 'hub')}/v1/velk/velks HTTP/1.1"


@pytest.mark.parametrize("env", [
    lambda p: {"HTTP_PROXY": p.url},
    lambda p: {"http_proxy": p.url},
    lambda p: {"HTTP_PROXY": f"127.0.0.1:{p.port}"},
    lambda p: {"HTTP_PROXY": "", "http_proxy": p.url},
    # Upper case first, the reverse of libcurl's own order.
    lambda p: {"HTTP_PROXY": p.url, "http_proxy": "http://127.0.0.1:9"},
    # Only the http variables serve http; ALL_PROXY is not read.
    lambda p: {"HTTP_PROXY": p.url, "HTTPS_PROXY": "http://127.0.0.1:9",
               "ALL_PROXY": "http://127.0.0.1:9", "all_proxy": "http://127.0.0.1:9"},
], ids=["upper", "lower", "no-scheme", "empty-upper", "upper-first", "others-unread"])
def test_http_requests_go_through_the_proxy_of_their_variable(run, platform, proxy, hosts, env):
    platform.hub.on("GET", "/velks", json=["alpha"])
    r = run(["--config", hosts(), "list"], env_extra=env(proxy))
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    assert proxy.lines == [list_line(platform)]
    assert proxy.requests[0].credentials is None


def test_build_goes_through_the_proxy_with_its_credentials(run, platform, proxy, hosts, workdir):
    (workdir / "src").mkdir()
    (workdir / "src" / "velk.yaml").write_text("image: python\n")
    policy = base64.urlsafe_b64encode(b'{"scope":"b:src/myapp.tar"}').decode()
    platform.hub.on("GET", "/velks/myapp/new", json={"token": "ak:sig:" + policy})
    platform.up.on("POST", "/")
    up = f"http://{invalid_host(platform, 'up')}"
    env = {"HTTP_PROXY": f"http://e2e%20user:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}",
           "ZVELK_UP_HOST": up, "ZVELK_DEBUG": "1"}
    r = run(["--config", hosts(), "build", "myapp", "-f", "src"], env_extra=env)
    assert r.rc == 0, r
    assert r.out.startswith("Tar file been created, now uploading...\nUpload velk app succeed")
    assert proxy.lines == [f"GET http://{invalid_host(platform, 'hub')}/v1/velk/velks/myapp/new "
                           "HTTP/1.1", f"POST {up}/ HTTP/1.1"]
    assert [q.credentials for q in proxy.requests] == [f"e2e user:{PROXY_PASSWORD}"] * 2
    # The archive arrived whole, behind the form fields.
    assert b"velk.yaml" in platform.up.requests[0].body
    # The trace shows the proxy's header, never its value.
    trace = [line for line in r.err.splitlines() if line.startswith("> ")]
    assert trace.count("> Proxy-Authorization: [REDACTED]") == 2
    assert f"> POST {up}/ HTTP/1.1" in trace


@pytest.mark.parametrize("variable", ["NO_PROXY", "no_proxy"])
@pytest.mark.parametrize("entry,hub,direct", [
    ("e2e.invalid", None, True),
    (".e2e.invalid", None, True),
    ("HUB.e2e.invalid", None, True),
    (" other.invalid , * ", None, True),
    ("hub.e2e.invalid:{port}", None, True),
    ("hub.e2e.invalid:1", None, False),
    ("b.e2e.invalid,e2e.invalid.other", None, False),
    ("*.e2e.invalid", None, False),
    # Addresses and ranges, for a hub written as an address.
    ("0.0.0.0", "0.0.0.0:{port}", True),
    ("0.0.0.0/8", "0.0.0.0:{port}", True),
    ("0.0.0.0/8:{port}", "0.0.0.0:{port}", True),
    ("0.0.0.0/8:1", "0.0.0.0:{port}", False),
    ("10.0.0.0/8", "0.0.0.0:{port}", False),
    ("e2e.invalid", "0.0.0.0:{port}", False),
], ids=lambda v: str(v))
def test_no_proxy_entries(run, platform, proxy, hosts, variable, entry, hub, direct):
    port = platform.hub.port
    fill = {"port": port, "hub": invalid_host(platform, "hub")}
    hub = hub.format(**fill) if hub else None
    platform.hub.on("GET", "/velks", json=["alpha"])
    env = {"HTTP_PROXY": proxy.url, variable: entry.format(**fill)}
    r = run(["--config", hosts(hub), "list"], env_extra=env)
    if not direct:
        assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
        assert proxy.lines == [list_line(platform, hub)]
    elif hub is None:
        # Direct to a name only the proxy knows.
        assert r.rc == 1
        assert "Could not resolve host: hub.e2e.invalid" in r.err
        assert proxy.lines == []
    else:
        assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
        assert proxy.lines == []


def test_socks5_proxy(run, platform, proxy, hosts):
    # libcurl resolves the name itself with socks5://: the hub is written as
    # an address that is not the loopback's.
    platform.hub.on("GET", "/velks", json=["alpha"])
    hub = f"0.0.0.0:{platform.hub.port}"
    env = {"HTTP_PROXY": f"socks5://sock:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}"}
    r = run(["--config", hosts(hub), "list"], env_extra=env)
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    assert proxy.lines == [f"SOCKS5 CONNECT {hub}"]
    assert proxy.requests[0].credentials == f"sock:{PROXY_PASSWORD}"


def test_upper_case_no_proxy_first(run, platform, proxy, hosts):
    platform.hub.on("GET", "/velks", json=["alpha"])
    r = run(["--config", hosts(), "list"],
            env_extra={"HTTP_PROXY": proxy.url, "NO_PROXY": "other.invalid",
                       "no_proxy": "e2e.invalid"})
    assert (r.rc, r.out) == (0, "alpha\n")
    assert proxy.lines == [list_line(platform)]


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost", "LocalHost", "[::ffff:127.0.0.1]"])
def test_loopback_never_goes_through_a_proxy(run, platform, proxy, hosts, host):
    platform.hub.on("GET", "/velks", json=["alpha"])
    env = {"HTTP_PROXY": proxy.url, "http_proxy": proxy.url, "HTTPS_PROXY": proxy.url}
    r = run(["--config", hosts(f"{host}:{platform.hub.port}"), "list"], env_extra=env)
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    assert proxy.lines == []
    assert len(platform.hub.requests) == 1


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return make_ca(tmp_path_factory.mktemp("ca"), dns=(SECURE,))


@pytest.mark.parametrize("variable", ["HTTPS_PROXY", "https_proxy"])
def test_https_goes_through_a_tunnel(run, platform, proxy, hosts, workspace, ca, variable):
    with TlsService(ca, b'["alpha"]') as svc:
        proxy.routes[f"{SECURE}:{svc.port}"] = ("127.0.0.1", svc.port)
        table = workspace.root / "tls-hosts.json"
        table.write_text(json.dumps({"velkhub": f"https://{SECURE}:{svc.port}/v1/velk"}))
        env = {variable: f"http://tunnel:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}",
               "CURL_CA_BUNDLE": str(ca.ca), "ZVELK_DEBUG": "1",
               # The http proxy plays no part in an https request.
               "HTTP_PROXY": "http://127.0.0.1:9"}
        hosts()  # saves the key pair
        r = run(["--config", table, "list"], env_extra=env)
        assert (r.rc, r.out) == (0, "alpha\n"), r
        assert proxy.lines == [f"CONNECT {SECURE}:{svc.port} HTTP/1.1"]
        assert proxy.requests[0].credentials == f"tunnel:{PROXY_PASSWORD}"
        assert svc.targets == ["/v1/velk/velks"]
        assert f"> CONNECT {SECURE}:{svc.port} HTTP/1.1" in r.err.splitlines()
        assert "> Proxy-Authorization: [REDACTED]" in r.err.splitlines()


def test_https_without_its_variable_goes_direct(run, platform, proxy, workspace, home):
    login_keys(home, AK, SK)
    table = workspace.root / "tls-hosts.json"
    table.write_text(json.dumps({"velkhub": f"https://{SECURE}:1/v1/velk"}))
    r = run(["--config", table, "list"], env_extra={"HTTP_PROXY": proxy.url})
    assert r.rc == 1
    assert f"Could not resolve host: {SECURE}" in r.err
    assert proxy.lines == []


@pytest.mark.parametrize("variable,value,why", [
    ("HTTP_PROXY", f"ftp://u:{PROXY_PASSWORD}@proxy.invalid",
     'unsupported scheme "ftp" (use http, https or socks5) in proxy URL '
     '"ftp://u:***@proxy.invalid"'),
    ("http_proxy", "socks4://proxy.invalid:1080",
     'unsupported scheme "socks4" (use http, https or socks5) in proxy URL '
     '"socks4://proxy.invalid:1080"'),
    ("HTTP_PROXY", f"u:{PROXY_PASSWORD}@proxy.invalid:port",
     'invalid port "port" in proxy URL "u:***@proxy.invalid:port"'),
    ("HTTP_PROXY", "http://:3128", 'no host in proxy URL "http://:3128"'),
], ids=["scheme", "lower-case-variable", "port", "host"])
def test_unusable_proxy_is_named(run, platform, proxy, hosts, variable, value, why):
    r = run(["--config", hosts(), "list"], env_extra={variable: value})
    assert (r.rc, r.out) == (1, "")
    first = unstamp(r.err).splitlines()[0]
    url = f"http://{invalid_host(platform, 'hub')}/v1/velk/velks"
    assert first == f'{LIST_FAILED}Get "{url}": {variable}: {why}'
    assert platform.hub.requests == [] and proxy.lines == []


# --------------------------------------------------------------------------
# The Docker daemon

@pytest.fixture
def docker():
    d = Path(tempfile.mkdtemp(prefix="zvd-", dir="/tmp"))
    fake = FakeDocker(d).start()
    yield fake
    fake.stop()
    shutil.rmtree(d, ignore_errors=True)


NO_IMAGE = "No such image: tiny:latest"


def test_docker_over_tcp_follows_the_rule(run, platform, proxy, home, docker):
    login_keys(home, AK, SK)
    proxy.routes["docker.e2e.invalid:2375"] = docker.socket_path
    platform.hub.on("POST", "/velks/myapp/dockerimage",
                    json={"token": "t", "image_name": "127.0.0.1:5000/ns/myapp:v7",
                          "update_state": False, "registry_address": "127.0.0.1:5000"})
    r = run(["--config", platform.hosts_file, "pushimage", "myapp", "tiny"],
            env_extra={"DOCKER_HOST": "tcp://docker.e2e.invalid:2375", "HTTP_PROXY": proxy.url})
    # The image is not there: the listing went through the proxy and back.
    assert r.rc != 0
    assert proxy.lines[0] == ("GET http://docker.e2e.invalid:2375/v1.20/images/json"
                              "?filter=tiny%3Alatest HTTP/1.1")
    assert docker.targets()[0] == "GET /v1.20/images/json?filter=tiny%3Alatest"


def test_docker_on_a_unix_socket_never_uses_a_proxy(run, platform, proxy, home, docker):
    login_keys(home, AK, SK)
    platform.hub.on("POST", "/velks/myapp/dockerimage",
                    json={"token": "t", "image_name": "127.0.0.1:5000/ns/myapp:v7",
                          "update_state": False, "registry_address": "127.0.0.1:5000"})
    r = run(["--config", platform.hosts_file, "pushimage", "myapp", "tiny"],
            env_extra={"DOCKER_HOST": docker.host, "HTTP_PROXY": proxy.url,
                       "http_proxy": proxy.url})
    assert r.rc != 0
    assert docker.targets()[0] == "GET /v1.20/images/json?filter=tiny%3Alatest"
    assert proxy.lines == []


# --------------------------------------------------------------------------
# The update's download programs

FILE = "zvelkctl-linux-386"
PROXY_NAMES = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
               "ALL_PROXY", "no_proxy", "NO_PROXY"]


def recording_tool(bindir: Path, name: str) -> None:
    """A program that records its exported proxy variables and its
    arguments, then fails (so that the next method runs)."""
    p = bindir / name
    p.write_text('#!/bin/sh\nexport -p > "$0.env"\n'
                 'for a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.args"\nexit 1\n')
    p.chmod(0o755)


def proxy_vars(bindir: Path, name: str) -> dict:
    found = {}
    for line in (bindir / f"{name}.env").read_text().splitlines():
        m = re.fullmatch(r"export (\w+)='(.*)'", line)
        if m and m.group(1) in PROXY_NAMES:
            found[m.group(1)] = m.group(2)
    return found


@pytest.mark.parametrize("site,env,want", [
    ("invalid",
     lambda p: {"HTTP_PROXY": f"user:{PROXY_PASSWORD}@127.0.0.1:{p.port}",
                "http_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
                "ALL_PROXY": "http://127.0.0.1:9", "NO_PROXY": "other.invalid"},
     lambda p: {"http_proxy": f"http://user:{PROXY_PASSWORD.replace('!', '%21')}"
                              f"@127.0.0.1:{p.port}"}),
    ("invalid", lambda p: {"http_proxy": p.url}, lambda p: {"http_proxy": p.url}),
    ("0.0.0.0", lambda p: {"HTTP_PROXY": p.url, "no_proxy": "0.0.0.0/8"}, lambda p: {}),
    ("127.0.0.1", lambda p: {"HTTP_PROXY": p.url, "ALL_PROXY": p.url}, lambda p: {}),
], ids=["chosen-one-only", "lower-case", "excluded", "loopback"])
def test_download_programs_get_the_chosen_proxy_in_their_environment(
        run, platform, proxy, workspace, site, env, want):
    tools = workspace.root / "bin"
    tools.mkdir()
    recording_tool(tools, "curl")
    recording_tool(tools, "wget")
    host = invalid_host(platform, "site") if site == "invalid" else f"{site}:{platform.site.port}"
    platform.site.on("GET", f"/{FILE}?stat", json={"hash": "published"})
    platform.site.on("GET", f"/{FILE}", status=404)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools),
                                            "ZVELK_HOSTING_SITE": f"http://{host}/", **env(proxy)})
    assert r.rc == 1  # the built-in download is refused too
    for tool in ("curl", "wget"):
        assert proxy_vars(tools, tool) == want(proxy)
        args = (tools / f"{tool}.args").read_text()
        assert PROXY_PASSWORD not in args and f":{proxy.port}" not in args


@pytest.mark.parametrize("program", ["curl", "wget"])
def test_real_download_programs_go_through_the_proxy(run, platform, proxy, workspace, workdir,
                                                     program):
    tools = workspace.root / "bin"
    tools.mkdir()
    (tools / program).symlink_to(shutil.which(program))
    served = b"the new tool"
    digest = hashlib.sha1(served).digest()
    etag = base64.urlsafe_b64encode(b"\x16" + digest).decode()
    site = f"http://{invalid_host(platform, 'site')}/"
    platform.site.on("GET", f"/{FILE}?stat", json={"hash": etag})
    platform.site.on("GET", f"/{FILE}", body=served)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools), "ZVELK_HOSTING_SITE": site,
                                            "HTTP_PROXY": proxy.url})
    assert r.rc == 0, r
    assert (workdir / FILE).read_bytes() == served
    assert proxy.lines == [f"GET {site}{FILE}?stat HTTP/1.1", f"GET {site}{FILE} HTTP/1.1"]
