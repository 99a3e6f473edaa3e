"""Redirects of requests other than GET and HEAD: the upload and the hub's
form calls are never sent again as a request of another method (301, 302 and
303 end the command with an error naming the status and the new location),
and 307 or 308 send the same request again only to the same host and port
(http to https on the same host allowed). GET redirects are followed as
before."""

import base64
import re

import pytest

from conftest import CONSOLE_URL, add_secret, login_keys, unstamp
from texts import remote_error

AK = "AK-e2e-redirect"
SK = "sk-e2e-redirect-secret"
add_secret(SK)
add_secret("pass-in-location")

HUB = "/v1/velk"
CREATED = "Tar file been created, now uploading...\n"
SUCCESS = (CREATED +
           "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress "
           "and all of its versions as well.\n"
           f"You can also see the build progress via {CONSOLE_URL}.\n")
NOT_AGAIN = "it is not sent again as another method"
OTHER_SERVER = "it is only sent again to the same host and port"
REASONS = {301: "301 Moved Permanently", 302: "302 Found", 303: "303 See Other",
           307: "307 Temporary Redirect", 308: "308 Permanent Redirect"}


def upload_token():
    policy = base64.urlsafe_b64encode(b'{"scope":"velk-src:src/myapp.tar"}').decode()
    return "ak-up:sig-up:" + policy


@pytest.fixture
def build(run, platform, home, workdir):
    login_keys(home, AK, SK)
    (workdir / "src").mkdir()
    (workdir / "src" / "velk.yaml").write_text("image: python\n")
    (workdir / "src" / "data.bin").write_bytes(bytes(range(256)) * 4000)
    platform.hub.on("GET", "/velks/myapp/new", json={"token": upload_token()})

    def _build():
        return run(["--config", platform.hosts_file, "build", "myapp", "-f", "src"])
    return _build


def temp_files(workspace):
    return sorted(p.name for p in workspace.tmp.iterdir())


@pytest.mark.parametrize("status,location,shown,why", [
    # An http to https move at the upload host is enough to lose the upload.
    (301, "https://{up}/", "https://{up}/", NOT_AGAIN),
    (302, "https://{up}/", "https://{up}/", NOT_AGAIN),
    (303, "/done", "http://{up}/done", NOT_AGAIN),
    (307, "http://{hub}/", "http://{hub}/", OTHER_SERVER),
    (308, "http://user:pass-in-location@{hub}/x", "http://user:***@{hub}/x", OTHER_SERVER),
], ids=["301", "302", "303", "307-other-port", "308-password"])
def test_upload_redirect_is_never_taken_for_success(build, platform, workspace, status,
                                                     location, shown, why):
    hosts = {"up": f"127.0.0.1:{platform.up.port}", "hub": f"127.0.0.1:{platform.hub.port}"}
    platform.up.on("POST", "/", status=status, headers=[("Location", location.format(**hosts))])
    # What a GET after the redirect would have found: a success.
    platform.up.on("GET", re.compile(".*"), times=None)
    r = build()
    assert (r.rc, r.out) == (1, CREATED)
    reqid = platform.hub.requests[0].header("X-Reqid")
    text = (f'Post "{platform.up.origin}": {REASONS[status]}: the POST was redirected to '
            f'"{shown.format(**hosts)}"; {why}')
    assert unstamp(r.err) == remote_error("Failed to upload tar file with error: " + text, reqid)
    assert [(q.method, q.target) for q in platform.up.requests] == [("POST", "/")]
    assert len(platform.hub.requests) == 1
    assert temp_files(workspace) == []


@pytest.mark.parametrize("status", [307, 308])
def test_upload_redirected_on_the_same_server_is_sent_again_whole(build, platform, workspace,
                                                                  status):
    platform.up.on("POST", "/", status=status,
                   headers=[("Location", f"http://127.0.0.1:{platform.up.port}/again")])
    platform.up.on("POST", "/again")
    r = build()
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    first, again = platform.up.requests
    assert (first.target, again.target) == ("/", "/again")
    assert again.body == first.body and len(first.body) > 1024000
    assert again.header("Content-Type") == first.header("Content-Type")
    assert temp_files(workspace) == []


@pytest.mark.parametrize("status,again", [(301, False), (302, False), (303, False), (307, True),
                                          (308, True)])
def test_hub_form_call_redirect(run, platform, home, status, again):
    login_keys(home, AK, SK)
    moved = f"http://127.0.0.1:{platform.hub.port}{HUB}/velks/a/moved"
    platform.hub.on("POST", "/velks/a/desc", status=status, headers=[("Location", moved)])
    platform.hub.on("POST", "/velks/a/moved")
    platform.hub.on("GET", "/velks/a/moved")
    r = run(["--config", platform.hosts_file, "chdesc", "a", "-d", "new text"])
    reqs = platform.hub.requests
    if again:
        assert (r.rc, r.out, r.err) == (0, "Succeed.\n", "")
        assert [(q.method, q.path, q.body) for q in reqs] == [
            ("POST", HUB + "/velks/a/desc", b"desc=new+text"),
            ("POST", HUB + "/velks/a/moved", b"desc=new+text")]
        assert reqs[1].header("Authorization") == reqs[0].header("Authorization")
    else:
        assert (r.rc, r.out) == (1, "")
        text = (f'Post "{platform.hub.base}/velks/a/desc": {REASONS[status]}: the POST was '
                f'redirected to "{moved}"; {NOT_AGAIN}')
        assert unstamp(r.err) == remote_error("Update velk description failed: " + text,
                                              reqs[0].header("X-Reqid"))
        assert len(reqs) == 1


def test_get_redirects_are_still_followed(run, platform, home):
    login_keys(home, AK, SK)
    platform.hub.on("GET", "/velks", status=302, headers=[("Location", HUB + "/moved")])
    platform.hub.on("GET", "/moved", json=["alpha"])
    r = run(["--config", platform.hosts_file, "list"])
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    assert [q.path for q in platform.hub.requests] == [HUB + "/velks", HUB + "/moved"]
