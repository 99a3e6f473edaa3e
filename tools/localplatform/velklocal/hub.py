"""The hub: apps, versions and instances, under "/v1/velk". Every request
must carry a bearer token or an access-key signature of the demo account.

Error texts are the hub's own, the ones the tool translates for its users.
"""

from __future__ import annotations

import re
import shutil
import time

from .access import AccessPort
from .accounts import Accounts
from .instances import Launcher, Spec, variable_problem
from .model import (BUILD_SUCCESS, FLAVORS, MAX_APPS, MAX_INSTANCES, App, Instance, State)
from .runlogs import RunLogStore
from .server import HttpError, Reply, Request, Router, json_reply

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


class Hub:
    def __init__(self, state: State, accounts: Accounts, builds, registry, launcher: Launcher,
                 store: RunLogStore):
        self.state = state
        self.accounts = accounts
        self.builds = builds
        self.registry = registry
        self.launcher = launcher
        self.store = store

    def routes(self, router: Router) -> None:
        add = lambda method, path, fn: router.add(method, PREFIX + path, self._authed(fn))  # noqa: E731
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
            with self.state.lock:
                return fn(req, m)
        return handler

    def _app(self, m, missing: str) -> App:
        app = self.state.apps.get(m.group("app"))
        if app is None:
            raise HttpError(404, missing)
        return app

    # Apps -----------------------------------------------------------------

    def list(self, req, m):
        return json_reply(list(self.state.apps))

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
        if name in self.state.apps:
            raise HttpError(409, "velk name conflicted")
        if len(self.state.apps) >= MAX_APPS:
            raise HttpError(403, "exceed uapp quota")
        app = App(name=name, owner=self.accounts.uid, acl_mode=mode, desc=desc,
                  create_time=time.time_ns())

        def backends():
            runners = [i.runner for i in list(app.instances)]
            return [p for p in (r.backend() for r in runners if r is not None) if p]
        app.access = AccessPort(name, backends)
        self.state.apps[name] = app
        return Reply(200)

    def info(self, req, m):
        app = self._app(m, "no such velk found")
        return json_reply(app.record())

    def unregister(self, req, m):
        app = self._app(m, "uapp not found")
        self._resize(app, 0)
        app.access.close()
        del self.state.apps[app.name]
        self.store.drop(app.name)
        shutil.rmtree(self.builds.app_dir(app.name), ignore_errors=True)
        return Reply(200)

    def switch(self, req, m):
        """POST /velks/<app> carries either ?version= or ?flavor=."""
        if req.param("version") is not None:
            app = self._app(m, "uapp not found")
            ver = _int(req.param("version"), "invalid uapp version")
            v = app.versions.get(ver)
            if v is None or v.state(time.time()) != BUILD_SUCCESS:
                raise HttpError(400, "invalid uapp version")
            app.production = ver
            return Reply(200)
        if req.param("flavor") is not None:
            app = self._app(m, "uapp not found")
            flavor = req.param("flavor")
            if flavor not in FLAVORS:
                raise HttpError(400, "invalid flavour")
            # Running instances keep theirs until they are started again.
            app.flavor = flavor
            return Reply(200)
        raise HttpError(400, "invalid args")

    def apply(self, req, m):
        app = self._app(m, "no such velk found")
        if app.acl_mode != 1:
            raise HttpError(403, "apply not permitted")
        if self.accounts.uid not in app.acl_list:
            app.acl_list.append(self.accounts.uid)
        return Reply(200)

    def unapply(self, req, m):
        app = self._app(m, "no such velk found")
        if self.accounts.uid in app.acl_list:
            app.acl_list.remove(self.accounts.uid)
        return Reply(200)

    def env(self, req, m):
        app = self._app(m, "no such velk found")
        op, key = req.param("op", ""), req.param("key", "")
        if not key or "=" in key or op not in ("set", "del"):
            raise HttpError(400, "invalid arguments")
        if op == "set":
            value = req.param("value", "")
            check_variable(key, value)
            app.envs[key] = value
        else:
            app.envs.pop(key, None)
        return Reply(200)

    def aclmode(self, req, m):
        app = self._app(m, "no such velk found")
        mode = _int(req.param("acl_mode"))
        if mode not in (0, 1, 2):
            raise HttpError(400, "invalid args")
        app.acl_mode = mode
        return Reply(200)

    def desc(self, req, m):
        app = self._app(m, "no such velk found")
        desc = req.param("desc", "")
        if len(desc) > 500:
            raise HttpError(400, "velk desc too long")
        ver = m.groupdict().get("ver")
        if ver is None:
            app.desc = desc
        else:
            v = app.versions.get(_int(ver, "invalid uapp version"))
            if v is None:
                raise HttpError(404, "invalid uapp version")
            v.desc = desc
        return Reply(200)

    # Versions -------------------------------------------------------------

    def build(self, req, m):
        app = self._app(m, "not found")
        return json_reply({"token": self.builds.new_upload(app.name)})

    def buildlog(self, req, m):
        app = self._app(m, "uapp not found")
        v = app.versions.get(_int(req.param("version"), "invalid uapp version"))
        if v is None:
            raise HttpError(404, "The version doesn't exist")
        return json_reply({"log_url": self.builds.log_url(v)})

    def imageinfo(self, req, m):
        app = self._app(m, "uapp not found")
        now = time.time()
        ver = req.param("version")
        if ver is None:
            images = [v.record(now) for v in app.versions.values()]
        else:
            v = app.versions.get(_int(ver, "invalid uapp version"))
            if v is None:
                raise HttpError(404, "The version doesn't exist")
            images = [v.record(now)]
        return json_reply({"images": images})

    def rmversion(self, req, m):
        app = self._app(m, "uapp not found")
        out = []
        for text in req.params().get("versions", []):
            try:
                ver = int(text)
            except ValueError:
                out.append({"version": 0, "message": "invalid uapp version"})
                continue
            if ver not in app.versions:
                message = "The version doesn't exist"
            elif ver == app.production:
                message = "Cannot remove current version"
            else:
                v = app.versions.pop(ver)
                if v.path and not app.in_use(ver):
                    shutil.rmtree(v.path, ignore_errors=True)
                message = "Remove Successfully"
            out.append({"version": max(ver, 0), "message": message})
        return json_reply(out)

    def push(self, req, m):
        app = self._app(m, "not found")
        return json_reply(self.registry.announce(app, req.param("desc", "")))

    def push_done(self, req, m):
        self.registry.done(self.state, req.param("image_name", ""),
                           req.param("push_success") == "true",
                           _int(req.param("push_duration", "0")))
        return Reply(200)

    # Instances ------------------------------------------------------------

    def resize(self, req, m):
        app = self._app(m, "uapp not found")
        count = _int(req.param("duplication"))
        if count < 0 or count > MAX_INSTANCES:
            raise HttpError(400, f"the number of instances must be between 0 and {MAX_INSTANCES}")
        if count > 0 and not app.production:
            raise HttpError(400, "invalid uapp version")
        self._resize(app, count)
        return json_reply([i.record() for i in app.instances])

    def _resize(self, app: App, count: int) -> None:
        self._stop(app.instances[count:])
        del app.instances[count:]
        while len(app.instances) < count:
            inst = Instance(index=len(app.instances) + 1, version=app.production,
                            flavor=app.flavor)
            app.instances.append(inst)
            self._start(app, inst)

    def _start(self, app: App, inst: Instance) -> None:
        if inst.runner is not None:
            return
        if inst.pending_version:
            inst.version, inst.pending_version = inst.pending_version, 0
        inst.flavor = app.flavor
        v = app.versions.get(inst.version)
        spec = Spec(app=app.name, index=inst.index, version=inst.version, flavor=inst.flavor,
                    kind=v.source if v is not None else "gone")
        if v is not None:
            spec.path, spec.run, spec.image = v.path, v.run, v.image
            spec.env = {**app.envs, **v.env}
        inst.runner = self.launcher.start(spec)
        inst.started_at = int(time.time())

    def _stop(self, instances: list) -> None:
        """Stops them all at once and waits until they have ended."""
        runners = [i.runner for i in instances if i.runner is not None]
        for r in runners:
            r.request_stop()
        for r in runners:
            r.wait_stopped()
        for i in instances:
            i.runner = None

    def action(self, req, m):
        app = self._app(m, "uapp not found")
        command = req.param("command", "")
        lo = _int(req.param("index_start"), "invalid arguments")
        hi = _int(req.param("index_end"), "invalid arguments")
        if command not in ("start", "stop", "upgrade", "state"):
            raise HttpError(400, "invalid arguments")
        if lo < 1 or hi > len(app.instances) or lo > hi:
            have = (f"instances 1 to {len(app.instances)}" if app.instances else "no instances")
            raise HttpError(400, f"instance index out of range, the app has {have}")
        chosen = app.instances[lo - 1:hi]
        now = time.time()
        if command == "upgrade":
            target = _int(req.param("upgrade_version", "0"), "invalid uapp version")
            target = target or app.production
            v = app.versions.get(target)
            if v is None or v.state(now) != BUILD_SUCCESS:
                raise HttpError(400, "invalid uapp version")
            for inst in chosen:
                inst.pending_version = target if target != inst.version else 0
        if command == "start":
            for inst in chosen:
                self._start(app, inst)
        elif command == "stop":
            self._stop(chosen)
        return json_reply([i.record() for i in chosen])
