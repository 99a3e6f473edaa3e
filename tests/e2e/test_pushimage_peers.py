"""pushimage end to end against real daemons (dockerd, podman) and real
registries, through the fake hub: the image lands in the registry, the extra
tag is gone afterwards and the hub hears the outcome."""

import base64
import json
import re
import uuid

import pytest

from conftest import login_keys, unstamp
from dockerpeers import AUTH_TOKEN, IMAGE, USER

APP = "myapp"
SUCCESS_RE = re.compile(
    r"Push image succeed, total time elapsed [\dhm.]+(ns|µs|ms|s), "
    r"run `zvelkctl version <app>` to view the latest version\.\n\Z")


@pytest.fixture(params=["dockerd", "podman"])
def daemon(request):
    return request.getfixturevalue(request.param)


@pytest.fixture
def push(run, platform, home, daemon):
    login_keys(home, "AK-e2e-peers", "sk-e2e-peers-secret")

    def _push(registry, token, repo):
        target = f"{registry.address}/{repo}:v1"
        platform.hub.on("POST", f"/velks/{APP}/dockerimage",
                        json={"token": token, "image_name": target, "update_state": True,
                              "registry_address": registry.address})
        platform.hub.on("POST", "/velks/dockerimage/state", json={})
        r = run(["--config", platform.hosts_file, "pushimage", APP, IMAGE],
                env_extra={"DOCKER_HOST": daemon.host}, timeout=120)
        done = [q for q in platform.hub.requests if q.path.endswith("/dockerimage/state")]
        assert len(done) == 1
        return r, target, dict(done[0].form())
    return _push


def repo_name(daemon):
    return f"ns/{daemon.kind}-{uuid.uuid4().hex[:8]}"


def test_push_to_open_registry(push, daemon, open_registry):
    repo = repo_name(daemon)
    r, target, done = push(open_registry, "any-token", repo)
    assert (r.rc, r.err) == (0, ""), r
    assert SUCCESS_RE.search(r.out), r.out
    assert open_registry.tags(repo) == ["v1"]
    assert target not in daemon.repo_tags()
    assert done["push_success"] == "true" and done["image_name"] == target


def test_push_with_credentials_whose_standard_base64_holds_plus_or_slash(
        push, daemon, auth_registry):
    record = json.dumps({"auth": "", "email": "", "password": AUTH_TOKEN,
                         "serveraddress": auth_registry.address, "username": USER},
                        separators=(",", ":"))
    assert set("+/") & set(base64.b64encode(record.encode()).decode())
    repo = repo_name(daemon)
    r, target, done = push(auth_registry, AUTH_TOKEN, repo)
    assert (r.rc, r.err) == (0, ""), r
    assert auth_registry.tags(repo) == ["v1"]
    assert target not in daemon.repo_tags()
    assert done["push_success"] == "true"


def test_wrong_token_fails_with_the_daemons_text(push, daemon, auth_registry):
    repo = repo_name(daemon)
    r, target, done = push(auth_registry, "wrong-token", repo)
    assert (r.rc, r.out.count("Push image succeed")) == (1, 0), r
    err = unstamp(r.err)
    assert re.fullmatch(r"Image push error: .*(unauthorized|authentication required|"
                        r"no basic auth credentials).*\n", err), err
    assert auth_registry.tags(repo) == []
    assert target not in daemon.repo_tags()
    assert done["push_success"] == "false"


@pytest.mark.parametrize("held", ["v1", "v0"], ids=["same-tag", "other-tag"])
def test_a_name_the_daemon_already_holds_is_left_alone(push, daemon, open_registry, held):
    # The real daemons' listing must match the hub's name exactly: the same
    # tag is refused, another tag of the repository is no obstacle.
    repo = repo_name(daemon)
    name = f"{open_registry.address}/{repo}"
    status, body = daemon.api("POST", f"/images/{IMAGE}/tag?repo={name}&tag={held}")
    assert status == 201, body
    try:
        r, target, done = push(open_registry, "any-token", repo)
        assert f"{name}:{held}" in daemon.repo_tags()
        if held == "v1":
            assert (r.rc, r.out) == (1, ""), r
            assert unstamp(r.err) == (f'The image name "{target}" from the hub is already in '
                                      "the Docker daemon; refusing to tag over it and remove it, "
                                      "nothing was pushed.\n")
            assert open_registry.tags(repo) == []
            assert done["push_success"] == "false"
        else:
            assert (r.rc, r.err) == (0, ""), r
            assert open_registry.tags(repo) == ["v1"]
            assert target not in daemon.repo_tags()
    finally:
        daemon.api("DELETE", f"/images/{name}:{held}?noprune=1")
