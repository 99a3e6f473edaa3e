"""The platform's records: apps, their versions and their instances, held
in memory and kept on disk by store.py. One lock guards them, held only
to read or change records (never across a wait); the processes of running
instances are the runners' own (lifecycle.py), which the records only
ask. A change is saved before the records in memory take it: copies of
the records (dataclasses.replace) carry it to the store."""

from __future__ import annotations

import secrets
import threading
import time
from dataclasses import dataclass, field, replace
from typing import Optional

BUILDING, BUILD_FAILED, BUILD_SUCCESS = 0, 1, 2

FLAVORS = ("M0C1", "M1C2", "M2C4", "M4C8", "M8C12")
DEFAULT_FLAVOR = "M1C2"
MAX_INSTANCES = 10
MAX_APPS = 50
MAX_VERSIONS = 100  # per app
TOO_MANY_VERSIONS = (f"the app has {MAX_VERSIONS} versions, the most it may keep: remove "
                     "old ones (rmversion) first")


@dataclass
class Version:
    number: int
    desc: str
    create_at: int  # nanoseconds since the epoch
    log_lines: list  # the build log, shown in full once ready
    log_id: str  # the unguessable part of the build log's address
    source: str  # "build" or "image"
    status: int = BUILDING
    result_lines: list = field(default_factory=list)  # the log's end, shown once ready
    run: str = ""  # velk.yaml's run
    env: dict = field(default_factory=dict)  # velk.yaml's env
    image: str = ""  # the image of a push, in the platform's registry
    # Names the version's files (builds.version_dir): unique, never used
    # again, so nothing done for another version can touch them.
    id: str = ""

    def state(self, now: float = 0) -> int:
        return self.status

    def record(self, now: float = 0) -> dict:
        return {"state": self.status, "version": self.number,
                "create_at": self.create_at, "desc": self.desc}


@dataclass
class Instance:
    index: int
    version: int
    flavor: str
    started_at: int = 0
    pending_version: int = 0  # set by an upgrade, taken at the next start
    runner: Optional[object] = None  # while it is meant to run
    restore_running: bool = False  # loaded as meant to run: started again at start

    def record(self) -> dict:
        state, error, started_at = "Stopped", "", self.started_at
        if self.runner is not None:
            state, error, started_at = self.runner.status()
        return {"index": self.index, "state": state, "error": error, "flavor": self.flavor,
                "version": self.version, "started_at": started_at}


@dataclass
class App:
    name: str
    owner: int
    acl_mode: int
    desc: str
    create_time: int
    flavor: str = DEFAULT_FLAVOR
    envs: dict = field(default_factory=dict)
    acl_list: list = field(default_factory=list)
    production: int = 0
    versions: dict = field(default_factory=dict)  # number -> Version
    next_version: int = 1
    instances: list = field(default_factory=list)  # Instance, by index
    access_port: int = 0  # of its access URL; kept, so that the URL stays
    url: str = ""  # the access URL, once its port is open

    def record(self) -> dict:
        url = self.url
        return {"velk": self.name, "owner": self.owner, "acl_mode": self.acl_mode,
                "acl_list": list(self.acl_list), "create_time": self.create_time,
                "method": 0, "url": url, "desc": self.desc,
                "duplication": len(self.instances),
                "quota": {"max_duplication": MAX_INSTANCES}, "version": self.production,
                "flavor": {"name": self.flavor, "resource": {}}, "envs": dict(self.envs)}

    def draft_version(self, **kw) -> Version:
        """The app's next version, not yet the app's: it is saved first
        (store.save_version(app.with_version(v), v)), then add_version(v)."""
        return Version(number=self.next_version, create_at=time.time_ns(),
                       id=secrets.token_hex(8), **kw)

    def with_version(self, v: Version) -> "App":
        """A copy of the app's own fields as add_version(v) leaves them."""
        return replace(self, next_version=max(self.next_version, v.number + 1))

    def add_version(self, v: Version) -> None:
        self.versions[v.number] = v
        self.next_version = max(self.next_version, v.number + 1)


class State:
    def __init__(self):
        self.lock = threading.RLock()
        self.apps: dict = {}  # name -> App, in creation order
