"""A change the store refuses (a full disk) changes nothing: not the
records in memory, not the runners, ports, pushes or files, not what a
later start reads; its reply names the cause. Once the store takes changes
again, the same request goes through and memory holds what was saved."""

import json
import os
import tarfile
import urllib.parse

import pytest

from .accounts import Accounts
from .builds import Builds
from .hub import Hub
from .model import BUILD_FAILED, BUILD_SUCCESS, BUILDING, App, Instance, State
from .registry import Registry
from .server import HttpError, Request, Router
from .test_store import FULL, FullAtCommit
from .store import Store


class FakeRunner:
    def __init__(self, source, launcher):
        self.source, self._launcher = source, launcher
        self.path = ""

    def settle(self, listen=True, deadline=None):
        pass

    def status(self):
        return "Running", "", 1

    def backend(self):
        return None

    def request_stop(self):
        self._launcher.stopped.append(self)

    def grace(self):
        return 0

    def wait_stopped(self, deadline):
        pass


class FakeLauncher:
    def __init__(self):
        self.on_change = None
        self.started, self.stopped = [], []

    def start(self, app, index, source):
        self.started.append(FakeRunner(source, self))
        return self.started[-1]


class FakeAccess:
    def __init__(self):
        self.ports = {}

    def open(self, app, port=0):
        self.ports[app] = port or 40000 + len(self.ports)
        return f"http://127.0.0.1:{self.ports[app]}"

    def close(self, app):
        self.ports.pop(app, None)

    def set_backends(self, app, ports):
        pass


class FakeRunLogs:
    def __init__(self):
        self.dropped = []

    def drop(self, app):
        self.dropped.append(app)


class Platform:
    """A hub on a real store whose commits fail while `full` is set: the
    app kept-app with versions 1 (production) and 2, both built; instance 1
    runs, instance 2 is stopped; a push of an image is announced."""

    def __init__(self, tmp_path):
        self.db = str(tmp_path / "platform.db")
        self.store = Store(self.db)
        self.state = State()
        self.accounts = Accounts(0, self.store)
        self.builds = Builds(self.state, 0, str(tmp_path), self.store)
        self.registry = Registry(self.builds)
        self.registry.address = "127.0.0.1:5000"
        self.launcher, self.access, self.runlogs = FakeLauncher(), FakeAccess(), FakeRunLogs()
        self.hub = Hub(self.state, self.accounts, self.builds, self.registry, self.launcher,
                       self.runlogs, self.store, self.access)
        self.image = ""  # announced below
        self.router = Router()
        self.hub.routes(self.router)
        self.token = self.login()
        app = App(name="kept-app", owner=self.accounts.uid, acl_mode=1, desc="kept",
                  create_time=1, envs={"A": "1"}, production=1)
        for n in (1, 2):
            v = app.draft_version(desc=f"v{n}", log_lines=[], log_id=f"log{n}", source="build",
                                  status=BUILD_SUCCESS, run="./app")
            app.add_version(v)
            os.makedirs(self.builds.version_dir(v.id))
            self.builds.add_log(app.name, v)
        app.instances = [Instance(index=n, version=1, flavor=app.flavor) for n in (1, 2)]
        self.store.save_app(app)
        for v in app.versions.values():
            self.store.save_version(app, v)
        self.hub.restore(self.store.load_apps())
        self.call("POST", "/velks/kept-app/action?command=start&index_start=1&index_end=1")
        self.image = self.registry.announce(app, "pushed")["image_name"]
        self._conn = self.store._conn
        self.full = False

    @property
    def full(self) -> bool:
        return isinstance(self.store._conn, FullAtCommit)

    @full.setter
    def full(self, on: bool) -> None:
        self.store._conn = FullAtCommit(self._conn) if on else self._conn

    def login(self) -> str:
        query = urllib.parse.urlencode({"client_id": "c", "grant_type": "password",
                                        "username": self.accounts.email,
                                        "password": self.accounts.password})
        reply = self.accounts.routes().dispatch(Request("POST", "/oauth2/token?" + query, {}))
        return json.loads(reply.body)["access_token"]

    def call(self, method, target):
        target = target.replace("=IMAGE", "=" + urllib.parse.quote(self.image, safe=""))
        req = Request(method, "/v1/velk" + target, {"Authorization": f"Bearer {self.token}"})
        return self.router.dispatch(req)

    def everything(self) -> dict:
        """What a refused change must leave as it was."""
        return {"memory": records(self.state.apps.values(), lambda i: i.runner is not None),
                "disk": self.on_disk(),
                "runners": [id(i.runner) for a in self.state.apps.values() for i in a.instances],
                "started": len(self.launcher.started), "stopped": len(self.launcher.stopped),
                "ports": dict(self.access.ports), "dropped": list(self.runlogs.dropped),
                "pushes": list(self.registry._pushes), "logs": sorted(self.builds._logs),
                "files": sorted(os.listdir(self.builds.versions_dir))}

    def on_disk(self) -> list:
        return records(Store(self.db).load_apps(), lambda i: i.restore_running)


def records(apps, running) -> list:
    return [(a.name, a.acl_mode, a.desc, a.flavor, a.envs, a.acl_list, a.production,
             a.next_version, a.access_port,
             [(v.number, v.desc, v.status, v.id) for v in a.versions.values()],
             [(i.index, i.version, i.flavor, i.pending_version, running(i))
              for i in a.instances]) for a in apps]


@pytest.fixture
def platform(tmp_path):
    p = Platform(tmp_path)
    yield p
    p.hub.close()


# Every write of the hub; `first`, requests that make the change a real one
# (unapply needs an apply before it) or one where a start takes a new
# version and flavour.
UPGRADE_2 = "/velks/kept-app/action?command=upgrade&index_start=2&index_end=2&upgrade_version=2"


@pytest.mark.parametrize("first, method, target", [
    ([], "POST", "/velks?velk=new-app"),
    ([], "DELETE", "/velks/kept-app"),
    ([], "POST", "/velks/kept-app?version=2"),
    ([], "POST", "/velks/kept-app?flavor=M2C4"),
    ([], "POST", "/velks/kept-app/apply"),
    (["/velks/kept-app/apply"], "POST", "/velks/kept-app/unapply"),
    ([], "POST", "/velks/kept-app/env?op=set&key=Y&value=2"),
    ([], "POST", "/velks/kept-app/env?op=del&key=A"),
    ([], "POST", "/velks/kept-app/aclmode?acl_mode=0"),
    ([], "POST", "/velks/kept-app/desc?desc=changed"),
    ([], "POST", "/velks/kept-app/version/1/desc?desc=changed"),
    ([], "DELETE", "/velks/kept-app/version?versions=2&versions=2"),
    ([], "POST", "/velks/dockerimage/state?image_name=IMAGE&push_success=true"),
    ([], "POST", "/velks/kept-app/resize?duplication=3"),
    ([], "POST", "/velks/kept-app/resize?duplication=0"),
    ([], "POST", "/velks/kept-app/action?command=start&index_start=1&index_end=2"),
    ([UPGRADE_2, "/velks/kept-app?flavor=M2C4"], "POST",
     "/velks/kept-app/action?command=start&index_start=2&index_end=2"),
    ([], "POST", "/velks/kept-app/action?command=stop&index_start=1&index_end=2"),
    ([], "POST", "/velks/kept-app/action?command=upgrade&index_start=1&index_end=2"
                 "&upgrade_version=2"),
], ids=["register", "unregister", "switch-version", "switch-flavour", "apply", "unapply",
        "env-set", "env-del", "aclmode", "desc", "version-desc", "rmversion", "push-done",
        "resize-up", "resize-down", "start", "start-upgraded", "stop", "upgrade"])
def test_a_refused_change_changes_nothing(platform, first, method, target):
    for request in first:
        platform.call("POST", request)
    before = platform.everything()
    platform.full = True
    with pytest.raises(HttpError) as e:
        platform.call(method, target)
    assert (e.value.status, e.value.text) == (507, FULL)
    assert platform.everything() == before
    # A later change that is saved does not carry the refused one along.
    platform.full = False
    platform.call("POST", "/velks/kept-app/env?op=del&key=NONE")
    assert platform.everything() == before

    assert platform.call(method, target).status == 200
    after = platform.everything()
    assert after["memory"] != before["memory"]
    assert after["memory"] == after["disk"]


def test_a_refused_upload_leaves_no_version_and_no_archive(platform, tmp_path):
    archive = tmp_path / "source.tar"
    archive.write_bytes(b"not read")
    before = platform.everything()
    platform.full = True
    with pytest.raises(HttpError) as e:
        platform.builds._create_version("kept-app", "key", "", str(archive), 8, "sha1")
    assert (e.value.status, e.value.text) == (507, FULL)
    assert not archive.exists()
    assert platform.everything() == before


def test_a_build_whose_result_cannot_be_saved_fails_with_the_cause(platform, tmp_path):
    source = tmp_path / "velk.yaml"
    source.write_text("run: ./app\n")
    archive = tmp_path / "source.tar"
    with tarfile.open(archive, "w") as tar:
        tar.add(source, "velk.yaml")
    app = platform.state.apps["kept-app"]
    v = app.draft_version(desc="", log_lines=[], log_id="log3", source="build")
    app.add_version(v)
    platform.store.save_version(app, v)
    platform.full = True
    platform.builds._run_build("kept-app", v, str(archive))
    assert (v.status, v.result_lines) == (BUILD_FAILED, [f"Build failed: {FULL}."])
    assert not os.path.exists(platform.builds.version_dir(v.id))
    platform.full = False
    # Still building on disk, which a later start fails.
    assert Store(platform.db).load_apps()[0].versions[3].status == BUILDING


def test_a_refused_login_issues_no_token(platform):
    platform.full = True
    with pytest.raises(HttpError) as e:
        platform.login()
    assert (e.value.status, e.value.text) == (507, FULL)
    platform.full = False
    # Only the token of the fixture's own login.
    assert [kind for _, kind, _ in platform.store.tokens(0)] == ["access", "refresh"]
