"""What the web console reads of the platform, as plain values.

The only module of the console that knows the platform's records (the
hub's state, the run log store, the builds and the demo account): every
function copies what it needs and returns dicts, lists and strings, so
that the console never holds a record or a lock. Nothing here changes
anything.
"""

from __future__ import annotations

import calendar
import collections
import time
from typing import Optional

from .model import BUILD_FAILED, BUILD_SUCCESS, BUILDING
from .runlogs import STAMP_FORMAT

VERSION_STATES = {BUILDING: "building", BUILD_FAILED: "build failed",
                  BUILD_SUCCESS: "build success"}
MODES = {0: "public", 1: "protected", 2: "private"}


class PlatformData:
    def __init__(self, state, runlogs, accounts):
        self._state = state
        self._runlogs = runlogs
        self._accounts = accounts

    def account(self) -> dict:
        """The demo account: its e-mail, password and access key pair."""
        a = self._accounts
        return {"email": a.email, "password": a.password, "access_key": a.access_key,
                "secret_key": a.secret_key}

    def apps(self) -> list:
        with self._state.lock:
            return [self._app(a) for a in self._state.apps.values()]

    def app(self, name: str) -> Optional[dict]:
        with self._state.lock:
            a = self._state.apps.get(name)
            return self._app(a) if a is not None else None

    @staticmethod
    def _app(a) -> dict:
        return {"name": a.name, "desc": a.desc, "mode": MODES.get(a.acl_mode, str(a.acl_mode)),
                "flavor": a.flavor, "production": a.production,
                "instances": len(a.instances),
                "url": a.url,
                "created": a.create_time / 1e9}

    def versions(self, name: str) -> Optional[list]:
        with self._state.lock:
            a = self._state.apps.get(name)
            if a is None:
                return None
            return [{"number": v.number, "state": VERSION_STATES.get(v.status, "unknown"),
                     "desc": v.desc, "created": v.create_at / 1e9, "source": v.source,
                     "production": v.number == a.production}
                    for v in sorted(a.versions.values(), key=lambda v: v.number)]

    def build_log(self, name: str, number: int) -> Optional[dict]:
        """{"state", "lines"}: the lines so far, the result once it ended."""
        with self._state.lock:
            a = self._state.apps.get(name)
            v = a.versions.get(number) if a is not None else None
            if v is None:
                return None
            done = v.status != BUILDING
            return {"state": VERSION_STATES.get(v.status, "unknown"),
                    "lines": list(v.log_lines) + (list(v.result_lines) if done else [])}

    def instances(self, name: str) -> Optional[list]:
        with self._state.lock:
            a = self._state.apps.get(name)
            if a is None:
                return None
            records = [i.record() for i in a.instances]
        return [{"index": r["index"], "version": r["version"], "flavor": r["flavor"],
                 "state": r["state"], "error": r["error"], "started": r["started_at"]}
                for r in records]

    def envs(self, name: str) -> Optional[dict]:
        with self._state.lock:
            a = self._state.apps.get(name)
            return dict(a.envs) if a is not None else None

    def run_log(self, name: str, start: float, end: float, newest: int = 0) -> list:
        """(time, text) of the kept lines of the app with start <= time
        < end, oldest first; with `newest`, only that many of the newest."""
        window = self._runlogs.window(name, start, end)
        kept = collections.deque(maxlen=newest or None)
        try:
            rest = b""
            for piece in window:
                lines = (rest + piece).split(b"\n")
                rest = lines.pop()
                kept.extend(lines)
            if rest:
                kept.append(rest)
        finally:
            window.close()
        out, last, when = [], None, 0.0
        for raw in kept:
            stamp, _, text = raw.decode("utf-8", "replace").partition(" ")
            if stamp != last:  # lines of one second share their stamp
                last, when = stamp, _time_of(stamp)
            out.append((when, text))
        return out

    @staticmethod
    def now() -> float:
        return time.time()


def _time_of(stamp: str) -> float:
    try:
        return float(calendar.timegm(time.strptime(stamp, STAMP_FORMAT)))
    except ValueError:
        return 0.0
