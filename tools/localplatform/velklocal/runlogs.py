"""The run logs: every line an instance writes on standard output or
standard error, stamped when it arrives, and the platform's own lines
about the instances (started, exited, started again, stopped), kept per
app; and the log service that returns the lines of a window.

A window starts at the first second of its `from` minute. Its `to` minute
is the first one not included, as long as it is a complete minute; a
window whose `to` is the current minute or later runs up to now.
"""

from __future__ import annotations

import collections
import re
import threading
import time
from datetime import datetime, timedelta, timezone

from .accounts import Accounts
from .model import State
from .server import HttpError, Request, Router, text_reply

# A minute stamp with its zone suffix, as the tool sends it: 201410261411P0800.
STAMP = re.compile(r"(\d{12})([PS])(\d{2})(\d{2})")
MAX_LINES = 5000  # in one reply
KEEP = 20000  # lines kept per app
MAX_LINE = 8192  # characters kept of one line


def parse_stamp(text: str) -> float:
    """The Unix time at the start of the minute a stamp names."""
    m = STAMP.fullmatch(text or "")
    if not m:
        raise HttpError(400, "invalid time format")
    offset = timedelta(hours=int(m.group(3)), minutes=int(m.group(4)))
    tz = timezone(offset if m.group(2) == "P" else -offset)
    try:
        when = datetime.strptime(m.group(1), "%Y%m%d%H%M").replace(tzinfo=tz)
    except ValueError:
        raise HttpError(400, "invalid time format")
    return when.timestamp()


def window_end(to: float, now: float) -> float:
    """The end (excluded) of a window whose `to` minute starts at `to`."""
    return now + 1 if to >= now - now % 60 else to


class RunLogStore:
    def __init__(self, directory: str = ""):
        self.directory = directory  # where the logs are kept, in the data directory
        self._lock = threading.Lock()
        self._lines = {}  # app name -> deque of (time, text)

    def add(self, app: str, text: str, when: float = 0.0) -> None:
        if len(text) > MAX_LINE:
            text = text[:MAX_LINE] + " [line cut]"
        with self._lock:
            q = self._lines.get(app)
            if q is None:
                q = self._lines[app] = collections.deque(maxlen=KEEP)
            q.append((when or time.time(), text))

    def drop(self, app: str) -> None:
        with self._lock:
            self._lines.pop(app, None)

    def window(self, app: str, start: float, end: float) -> list:
        with self._lock:
            lines = list(self._lines.get(app, ()))
        out = [(t, text) for t, text in lines if start <= t < end]
        out.sort(key=lambda x: x[0])  # stable: lines of one instance stay in order
        return out[:MAX_LINES]


class RunLogs:
    def __init__(self, state: State, accounts: Accounts, store: RunLogStore):
        self.state = state
        self.accounts = accounts
        self.store = store

    def routes(self, base: str) -> Router:
        r = Router()
        r.add("GET", base + "/v1/log", self._window)
        r.add("GET", base + "/v1/realtimelog", self._recent)
        return r

    def _window(self, req: Request, _m):
        self.accounts.check(req)
        start = parse_stamp(req.param("from"))
        end = window_end(parse_stamp(req.param("to")), time.time())
        return text_reply(self.lines(req.param("fop", ""), start, end))

    def _recent(self, req: Request, _m):
        self.accounts.check(req)
        now = time.time()
        return text_reply(self.lines(req.param("fop", ""), now - 60, now + 1))

    def lines(self, app_name: str, start: float, end: float) -> str:
        with self.state.lock:
            if app_name not in self.state.apps:
                raise HttpError(404, "uapp not found")
        # No line end after the last line: the tool adds one.
        return "\n".join(
            f"{datetime.fromtimestamp(t, timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')} {text}"
            for t, text in self.store.window(app_name, start, end))
