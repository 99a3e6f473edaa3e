"""The hub: apps, versions and instances, under "/v1/velk". Every request
must carry a bearer token or an access-key signature of the demo account.

Error texts are the hub's own, the ones the tool translates for its users.

Handlers hold the records' lock (state.lock) only while they read or
change records; stopping and starting instances, removing files and calls
to the access router happen outside it, so that no request waits for
another's work. Lock order: the router lock, then state.lock, then a
runner's own; a runner's thread takes state.lock (to read what a start
runs) only while it holds none of its own.

A change is decided, then saved (a copy of the records as they will be),
and only then made in memory, runners started and detached last: a change
the store refuses (a full disk) leaves the records and the runners as
they were, and its reply names the cause.
"""

from __future__ import annotations

import re
import threading
import time
import urllib.parse
from dataclasses import replace
from typing import Optional

from .router import AccessPorts
from .accounts import Accounts
from .datadir import remove_tree
from .launcher import Launcher
from .lifecycle import settle_all, stop_all
from .runtime import Spec, StartError, variable_problem
from .model import (BUILD_SUCCESS, BUILDING, FLAVORS, MAX_APPS, MAX_INSTANCES, MAX_VERSIONS,
                    TOO_MANY_VERSIONS, App, Instance, State)
from .runlogs import RunLogStore
from .server import HttpError, Reply, Request, Router, json_reply
from .store import Store, StoreError

PREFIX = "/v1/velk"
NAME = r"(?P<app>[^/]+)"
NAME_CHARS = re.compile(r"[a-z0-9_-]*")
MAX_VARIABLE = 32 << 10  # bytes of a variable's name or value


def check_variable(name: str, value: str) -> None:
    """Refuses what an instance's environment cannot hold as one plain
    NAME=value entry: such a name or value could bring in other variables
    (a container's variable file takes a line per variable, and a line `*`
    copies the host's environment)."""
    problem = variable_problem(name, value)
    if not problem and max(len(name), len(value)) > MAX_VARIABLE:
        problem = f"environment variable {name} is longer than 32 KiB"
    if problem:
        raise HttpError(400, problem)


def _int(value, text: str = "invalid args") -> int:
    try:
        return int(value)
    except (TypeError, ValueError):
        raise HttpError(400, text)


def _port_of(url: str) -> int:
    return urllib.parse.urlsplit(url).port or 0


# The runner of an instance in the copy saved before its start: the store
# keeps the instance as running.
_STARTING = object()


def _take_current(app: App, inst: Instance) -> bool:
    """The instance takes the version an upgrade set and the app's flavour
    (state.lock held, or a copy); whether that changed its record."""
    before = (inst.version, inst.flavor)
    if inst.pending_version:
        inst.version, inst.pending_version = inst.pending_version, 0
    inst.flavor = app.flavor
    return (inst.version, inst.flavor) != before


def _as_started(app: App, inst: Instance, now: int) -> Instance:
    """A copy of the instance as Hub._start leaves it (the instance itself
    when it runs already, which a start leaves alone)."""
    if inst.runner is not None:
        return inst
    copy = replace(inst, started_at=now, runner=_STARTING)
    _take_current(app, copy)
    return copy


def _with_instances(app: App, changed: dict) -> App:
    """A copy of the app with the instances of `changed` (index -> copy)
    in place of its own."""
    return replace(app, instances=[changed.get(i.index, i) for i in app.instances])


class _Pusher:
    """Tells the access router the running instances of each app that
    changed, from one thread: a runner only marks its app, whatever locks
    its caller holds, and the last state is always the one pushed."""

    def __init__(self, hub: "Hub"):
        self._hub = hub
        self._cv = threading.Condition()
        self._dirty: set = set()
        self._closed = False
        self._thread = threading.Thread(target=self._loop, name="access push", daemon=True)
        self._thread.start()

    def mark(self, app: str) -> None:
        with self._cv:
            self._dirty.add(app)
            self._cv.notify()

    def close(self) -> None:
        with self._cv:
            self._closed = True
            self._cv.notify()
        self._thread.join(10)

    def _loop(self) -> None:
        while True:
            with self._cv:
                self._cv.wait_for(lambda: self._dirty or self._closed)
                if self._closed:
                    return
                apps, self._dirty = self._dirty, set()
            for app in sorted(apps):
                self._hub.push_backends(app)


class Hub:
    def __init__(self, state: State, accounts: Accounts, builds, registry, launcher: Launcher,
                 runlogs: RunLogStore, store: Store, access: AccessPorts):
        self.state = state
        self.accounts = accounts
        self.builds = builds
        self.registry = registry
        self.launcher = launcher
        self.runlogs = runlogs
        self.store = store
        self.access = access
        # Orders the calls to the access router (open, close, set_backends)
        # with the records they follow; taken before state.lock, if at all.
        self._router_lock = threading.Lock()
        self._orphans: set = set()  # files of removed versions that instances still ran
        self._pusher = _Pusher(self)
        launcher.on_change = self._pusher.mark

    def close(self) -> None:
        self._pusher.close()

    def push_backends(self, name: str) -> None:
        with self._router_lock:
            with self.state.lock:
                app = self.state.apps.get(name)
                if app is None:
                    return
                # Slot k of the router is instance k + 1, so that one
                # instance coming or going leaves the others' slots alone.
                ports = [i.runner.backend() if i.runner is not None else None
                         for i in app.instances]
            self.access.set_backends(name, ports)

    def restore(self, apps: list) -> None:
        """Takes the records loaded at start: opens each app's access port
        (the one it had, where it is free) and starts again the instances
        that were running."""
        with self._router_lock:
            for app in apps:
                app.url = self.access.open(app.name, app.access_port)
                with self.state.lock:
                    self.state.apps[app.name] = app
                    if _port_of(app.url) != app.access_port:
                        app.access_port = _port_of(app.url)
                        self.store.save_app(app)
        started = []
        with self.state.lock:
            for app in apps:
                before = len(started)
                for inst in app.instances:
                    if inst.restore_running:
                        inst.restore_running = False
                        started.append(self._start(app, inst))
                if len(started) > before:
                    self.store.save_app(app)  # what each start took (version, flavour)
        # Serving before the services take requests, for a while at most.
        settle_all([r for r in started if r is not None])

    def routes(self, router: Router) -> None:
        # Credentials are checked from the headers before a body is read,
        # and in full (a signature covers the body) once it is.
        def add(method, path, fn):
            router.add(method, PREFIX + path, self._authed(fn), auth=self.accounts.precheck)
        add("GET", "/velks", self.list)
        add("POST", "/velks", self.register)
        add("POST", "/velks/dockerimage/state", self.push_done)
        add("GET", f"/velks/{NAME}", self.info)
        add("DELETE", f"/velks/{NAME}", self.unregister)
        add("POST", f"/velks/{NAME}", self.switch)
        add("POST", f"/velks/{NAME}/apply", self.apply)
        add("POST", f"/velks/{NAME}/unapply", self.unapply)
        add("POST", f"/velks/{NAME}/env", self.env)
        add("POST", f"/velks/{NAME}/aclmode", self.aclmode)
        add("POST", f"/velks/{NAME}/desc", self.desc)
        add("POST", f"/velks/{NAME}/version/(?P<ver>[^/]+)/desc", self.desc)
        add("GET", f"/velks/{NAME}/new", self.build)
        add("GET", f"/velks/{NAME}/buildlog", self.buildlog)
        add("GET", f"/velks/{NAME}/imageinfo", self.imageinfo)
        add("DELETE", f"/velks/{NAME}/version", self.rmversion)
        add("POST", f"/velks/{NAME}/dockerimage", self.push)
        add("POST", f"/velks/{NAME}/resize", self.resize)
        add("POST", f"/velks/{NAME}/action", self.action)

    def _authed(self, fn):
        def handler(req: Request, m) -> Reply:
            self.accounts.check(req)
            try:
                return fn(req, m)
            except StoreError as e:
                # Nothing of the change was made: the reply says why.
                raise HttpError(e.status, str(e))
        return handler

    def _app(self, m, missing: str) -> App:
        app = self.state.apps.get(m.group("app"))
        if app is None:
            raise HttpError(404, missing)
        return app

    # Apps -----------------------------------------------------------------

    def list(self, req, m):
        with self.state.lock:
            names = list(self.state.apps)
        return json_reply(names)

    def register(self, req, m):
        name = req.param("velk", "")
        if not name:
            raise HttpError(400, "invalid args")
        if not 5 <= len(name) <= 20:
            raise HttpError(400, "invalid velk name length")
        if not NAME_CHARS.fullmatch(name):
            raise HttpError(400, "invalid velk name, only [a-z0-9-_]")
        mode = _int(req.param("acl_mode", "2"))
        if mode not in (0, 1, 2):
            raise HttpError(400, "invalid args")
        desc = req.param("desc", "")
        if len(desc) > 500:
            raise HttpError(400, "velk desc too long")
        # Apps come and go only under the router lock: what is checked
        # here still holds when the app is added.
        with self._router_lock:
            with self.state.lock:
                if name in self.state.apps:
                    raise HttpError(409, "velk name conflicted")
                if len(self.state.apps) >= MAX_APPS:
                    raise HttpError(403, "exceed uapp quota")
            url = self.access.open(name)
            try:
                app = App(name=name, owner=self.accounts.uid, acl_mode=mode, desc=desc,
                          create_time=time.time_ns(), access_port=_port_of(url), url=url)
                self.store.save_app(app)
            except BaseException:
                self.access.close(name)
                raise
            with self.state.lock:
                self.state.apps[name] = app
        return Reply(200)

    def info(self, req, m):
        with self.state.lock:
            return json_reply(self._app(m, "no such velk found").record())

    def unregister(self, req, m):
        with self._router_lock:
            with self.state.lock:
                app = self._app(m, "uapp not found")
                self.store.delete_app(app.name)
                runners = self._detach(app.instances)
                del self.state.apps[app.name]
                # A version still being built removes its own files.
                paths = [self.builds.version_dir(v.id) for v in app.versions.values()
                         if v.status != BUILDING]
            self.access.close(app.name)
        stop_all(runners)
        self.runlogs.drop(app.name)
        for path in paths:
            remove_tree(path)
        self._sweep()
        return Reply(200)

    def switch(self, req, m):
        """POST /velks/<app> carries either ?version= or ?flavor=."""
        if req.param("version") is not None:
            with self.state.lock:
                app = self._app(m, "uapp not found")
                ver = _int(req.param("version"), "invalid uapp version")
                v = app.versions.get(ver)
                if v is None or v.state(time.time()) != BUILD_SUCCESS:
                    raise HttpError(400, "invalid uapp version")
                self.store.save_app(replace(app, production=ver))
                app.production = ver
            return Reply(200)
        if req.param("flavor") is not None:
            with self.state.lock:
                app = self._app(m, "uapp not found")
                flavor = req.param("flavor")
                if flavor not in FLAVORS:
                    raise HttpError(400, "invalid flavour")
                # Running instances keep theirs until they are started again.
                self.store.save_app(replace(app, flavor=flavor))
                app.flavor = flavor
            return Reply(200)
        raise HttpError(400, "invalid args")

    def apply(self, req, m):
        with self.state.lock:
            app = self._app(m, "no such velk found")
            if app.acl_mode != 1:
                raise HttpError(403, "apply not permitted")
            if self.accounts.uid not in app.acl_list:
                acl_list = app.acl_list + [self.accounts.uid]
                self.store.save_app(replace(app, acl_list=acl_list))
                app.acl_list = acl_list
        return Reply(200)

    def unapply(self, req, m):
        with self.state.lock:
            app = self._app(m, "no such velk found")
            if self.accounts.uid in app.acl_list:
                acl_list = [uid for uid in app.acl_list if uid != self.accounts.uid]
                self.store.save_app(replace(app, acl_list=acl_list))
                app.acl_list = acl_list
        return Reply(200)

    def env(self, req, m):
        op, key = req.param("op", ""), req.param("key", "")
        with self.state.lock:
            app = self._app(m, "no such velk found")
            if not key or "=" in key or op not in ("set", "del"):
                raise HttpError(400, "invalid arguments")
            envs = dict(app.envs)
            if op == "set":
                value = req.param("value", "")
                check_variable(key, value)
                envs[key] = value
            else:
                envs.pop(key, None)
            self.store.save_app(replace(app, envs=envs))
            app.envs = envs
        return Reply(200)

    def aclmode(self, req, m):
        with self.state.lock:
            app = self._app(m, "no such velk found")
            mode = _int(req.param("acl_mode"))
            if mode not in (0, 1, 2):
                raise HttpError(400, "invalid args")
            self.store.save_app(replace(app, acl_mode=mode))
            app.acl_mode = mode
        return Reply(200)

    def desc(self, req, m):
        desc = req.param("desc", "")
        with self.state.lock:
            app = self._app(m, "no such velk found")
            if len(desc) > 500:
                raise HttpError(400, "velk desc too long")
            ver = m.groupdict().get("ver")
            if ver is None:
                self.store.save_app(replace(app, desc=desc))
                app.desc = desc
            else:
                v = app.versions.get(_int(ver, "invalid uapp version"))
                if v is None:
                    raise HttpError(404, "invalid uapp version")
                self.store.save_version(app, replace(v, desc=desc))
                v.desc = desc
        return Reply(200)

    # Versions -------------------------------------------------------------

    def build(self, req, m):
        with self.state.lock:
            app = self._app(m, "not found")
            if len(app.versions) >= MAX_VERSIONS:
                raise HttpError(403, TOO_MANY_VERSIONS)
            return json_reply({"token": self.builds.new_upload(app.name)})

    def buildlog(self, req, m):
        with self.state.lock:
            app = self._app(m, "uapp not found")
            v = app.versions.get(_int(req.param("version"), "invalid uapp version"))
            if v is None:
                raise HttpError(404, "The version doesn't exist")
            return json_reply({"log_url": self.builds.log_url(v)})

    def imageinfo(self, req, m):
        now = time.time()
        ver = req.param("version")
        with self.state.lock:
            app = self._app(m, "uapp not found")
            if ver is None:
                images = [v.record(now) for v in app.versions.values()]
            else:
                v = app.versions.get(_int(ver, "invalid uapp version"))
                if v is None:
                    raise HttpError(404, "The version doesn't exist")
                images = [v.record(now)]
        return json_reply({"images": images})

    def rmversion(self, req, m):
        out, removed, remove = [], [], []
        with self.state.lock:
            app = self._app(m, "uapp not found")
            for text in req.params().get("versions", []):
                try:
                    ver = int(text)
                except ValueError:
                    out.append({"version": 0, "message": "invalid uapp version"})
                    continue
                if ver not in app.versions or ver in {v.number for v in removed}:
                    message = "The version doesn't exist"
                elif ver == app.production:
                    message = "Cannot remove current version"
                else:
                    removed.append(app.versions[ver])
                    message = "Remove Successfully"
                out.append({"version": max(ver, 0), "message": message})
            if removed:
                self.store.delete_versions(app, [v.id for v in removed])
            in_use = self._paths_in_use()
            for v in removed:
                del app.versions[v.number]
                # One being built removes its own files when it ends.
                if v.source == "build" and v.status == BUILD_SUCCESS:
                    path = self.builds.version_dir(v.id)
                    if path in in_use:
                        self._orphans.add(path)
                    else:
                        remove.append(path)
        for path in remove:
            remove_tree(path)
        return json_reply(out)

    def push(self, req, m):
        with self.state.lock:
            app = self._app(m, "not found")
            if len(app.versions) >= MAX_VERSIONS:
                raise HttpError(403, TOO_MANY_VERSIONS)
            return json_reply(self.registry.announce(app, req.param("desc", "")))

    def push_done(self, req, m):
        with self.state.lock:
            self.registry.done(self.state, req.param("image_name", ""),
                               req.param("push_success") == "true",
                               _int(req.param("push_duration", "0")), self.store.save_version)
        return Reply(200)

    # Instances ------------------------------------------------------------

    def resize(self, req, m):
        with self.state.lock:
            app = self._app(m, "uapp not found")
            count = _int(req.param("duplication"))
            if count < 0 or count > MAX_INSTANCES:
                raise HttpError(400, f"the number of instances must be between 0 and "
                                     f"{MAX_INSTANCES}")
            if count > 0 and not app.production:
                raise HttpError(400, "invalid uapp version")
            new = [Instance(index=k + 1, version=app.production, flavor=app.flavor)
                   for k in range(len(app.instances), count)]
            now = int(time.time())
            self.store.save_app(replace(app, instances=app.instances[:count] +
                                        [_as_started(app, i, now) for i in new]))
            stopping = self._detach(app.instances[count:])
            del app.instances[count:]
            started = []
            for inst in new:
                app.instances.append(inst)
                started.append(self._start(app, inst))
        self._settle(app.name, stopping, started)
        with self.state.lock:
            return json_reply([i.record() for i in app.instances])

    def _start(self, app: App, inst: Instance) -> Optional[object]:
        """Starts the instance's runner (state.lock held); the caller waits
        for its first start with settle(), after letting go of the lock."""
        if inst.runner is not None:
            return None
        _take_current(app, inst)
        inst.runner = self.launcher.start(app.name, inst.index,
                                          lambda: self._spec_now(app.name, inst))
        inst.started_at = int(time.time())
        return inst.runner

    def _spec_now(self, name: str, inst: Instance) -> Spec:
        """What a start of the instance runs: the records as they are at
        that moment, so that a restart after a crash takes the variables,
        flavour and version set since (called by its runner, no lock held)."""
        with self.state.lock:
            app = self.state.apps.get(name)
            if app is None or not any(i is inst for i in app.instances):
                raise StartError("the instance has been removed")
            if _take_current(app, inst):
                try:
                    self.store.save_app(app)
                except StoreError:
                    pass  # the start goes on; the stored record stays as it was
            inst.started_at = int(time.time())
            v = app.versions.get(inst.version)
            spec = Spec(app=app.name, index=inst.index, version=inst.version,
                        flavor=inst.flavor, kind=v.source if v is not None else "gone")
            if v is not None:
                spec.run, spec.image = v.run, self.registry.located(v.image)
                spec.path = self.builds.version_dir(v.id) if v.source == "build" else ""
                spec.env = {**app.envs, **v.env}
            return spec

    @staticmethod
    def _detach(instances: list) -> list:
        """The runners of the instances, which the records no longer hold
        (state.lock held); the caller stops them after letting go of it."""
        runners = [i.runner for i in instances if i.runner is not None]
        for i in instances:
            i.runner = None
        return runners

    def _settle(self, app: str, stopping: list, started: list) -> None:
        """Stops the runners (all at once) and waits until the others listen
        (a while at most), with no lock held; then the access router knows,
        before the reply, what runs."""
        if stopping:
            # Out of the access router before they are told to end, so that
            # no new request reaches them and those in flight finish.
            self.push_backends(app)
        stop_all(stopping)
        settle_all([r for r in started if r is not None])
        if stopping:
            self._sweep()
        if stopping or started:
            self.push_backends(app)

    def _paths_in_use(self) -> set:
        """The version folders that runners run (state.lock held)."""
        return {i.runner.path for a in self.state.apps.values()
                for i in a.instances if i.runner is not None}

    def _sweep(self) -> None:
        """Removes the files of removed versions that no instance runs any more."""
        with self.state.lock:
            if not self._orphans:
                return
            free = self._orphans - self._paths_in_use()
            self._orphans -= free
        for path in free:
            remove_tree(path)

    def action(self, req, m):
        stopping, started = [], []
        with self.state.lock:
            app = self._app(m, "uapp not found")
            command = req.param("command", "")
            lo = _int(req.param("index_start"), "invalid arguments")
            hi = _int(req.param("index_end"), "invalid arguments")
            if command not in ("start", "stop", "upgrade", "state"):
                raise HttpError(400, "invalid arguments")
            if lo < 1 or hi > len(app.instances) or lo > hi:
                have = (f"instances 1 to {len(app.instances)}" if app.instances
                        else "no instances")
                raise HttpError(400, f"instance index out of range, the app has {have}")
            chosen = app.instances[lo - 1:hi]
            now = time.time()
            if command == "upgrade":
                target = _int(req.param("upgrade_version", "0"), "invalid uapp version")
                target = target or app.production
                v = app.versions.get(target)
                if v is None or v.state(now) != BUILD_SUCCESS:
                    raise HttpError(400, "invalid uapp version")
                pending = {i.index: target if target != i.version else 0 for i in chosen}
                self.store.save_app(_with_instances(app, {
                    i.index: replace(i, pending_version=pending[i.index]) for i in chosen}))
                for inst in chosen:
                    inst.pending_version = pending[inst.index]
            elif command == "start":
                self.store.save_app(_with_instances(app, {
                    i.index: _as_started(app, i, int(now)) for i in chosen}))
                started = [self._start(app, inst) for inst in chosen]
            elif command == "stop":
                self.store.save_app(_with_instances(app, {
                    i.index: replace(i, runner=None) for i in chosen}))
                stopping = self._detach(chosen)
        self._settle(app.name, stopping, started)
        with self.state.lock:
            return json_reply([i.record() for i in chosen])
