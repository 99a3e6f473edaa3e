"""The platform's state, all in memory: apps, their versions, their
instances and the stretches of time each instance ran (the source of the
run logs). One lock guards all of it."""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import Optional

BUILDING, BUILD_FAILED, BUILD_SUCCESS = 0, 1, 2

FLAVORS = ("M0C1", "M1C2", "M2C4", "M4C8", "M8C12")
DEFAULT_FLAVOR = "M1C2"
MAX_INSTANCES = 10
MAX_APPS = 50


@dataclass
class Version:
    number: int
    desc: str
    create_at: int  # nanoseconds since the epoch
    ready_at: float  # when a build in progress ends
    outcome: int  # the state it reaches at ready_at
    log_lines: list  # the build log, shown in full once ready
    log_id: str  # the unguessable part of the build log's address
    source: str  # "build" or "image"
    result_lines: list = field(default_factory=list)  # the log's end, shown once ready

    def state(self, now: float) -> int:
        return self.outcome if now >= self.ready_at else BUILDING

    def record(self, now: float) -> dict:
        return {"state": self.state(now), "version": self.number,
                "create_at": self.create_at, "desc": self.desc}


@dataclass
class Run:
    """One instance running one version from `start` to `end` (None: still
    running)."""

    index: int
    version: int
    start: float
    end: Optional[float] = None


@dataclass
class Instance:
    index: int
    version: int
    flavor: str
    running: bool
    started_at: int
    pending_version: int = 0  # set by an upgrade, taken at the next start

    def record(self) -> dict:
        return {"index": self.index, "state": "Running" if self.running else "Stopped",
                "error": "", "flavor": self.flavor, "version": self.version,
                "started_at": self.started_at}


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
    runs: list = field(default_factory=list)

    def record(self, url: str) -> dict:
        return {"velk": self.name, "owner": self.owner, "acl_mode": self.acl_mode,
                "acl_list": list(self.acl_list), "create_time": self.create_time,
                "method": 0, "url": url, "desc": self.desc,
                "duplication": len(self.instances),
                "quota": {"max_duplication": MAX_INSTANCES}, "version": self.production,
                "flavor": {"name": self.flavor, "resource": {}}, "envs": dict(self.envs)}

    def new_version(self, **kw) -> Version:
        v = Version(number=self.next_version, create_at=time.time_ns(), **kw)
        self.versions[v.number] = v
        self.next_version += 1
        return v

    # Instances ------------------------------------------------------------

    def start_instance(self, inst: Instance, now: float) -> None:
        if inst.running:
            return
        if inst.pending_version:
            inst.version, inst.pending_version = inst.pending_version, 0
        inst.running = True
        inst.started_at = int(now)
        self.runs.append(Run(inst.index, inst.version, now))

    def stop_instance(self, inst: Instance, now: float) -> None:
        if not inst.running:
            return
        inst.running = False
        for run in self.runs:
            if run.index == inst.index and run.end is None:
                run.end = now

    def resize(self, count: int, now: float) -> None:
        while len(self.instances) > count:
            self.stop_instance(self.instances.pop(), now)
        while len(self.instances) < count:
            inst = Instance(index=len(self.instances) + 1, version=self.production,
                            flavor=self.flavor, running=False, started_at=0)
            self.instances.append(inst)
            self.start_instance(inst, now)


class State:
    def __init__(self):
        self.lock = threading.RLock()
        self.apps: dict = {}  # name -> App, in creation order
