"""The log service: the lines that running instances "write". No code runs,
so an instance writes a line when it starts and then one every few seconds
while it runs, with its index and version; the lines of a window are made
from the times each instance ran."""

from __future__ import annotations

import re
import time
from datetime import datetime, timedelta, timezone

from accounts import Accounts
from model import State
from server import HttpError, Request, Router, text_reply

# A minute stamp with its zone suffix, as the tool sends it: 201410261411P0800.
STAMP = re.compile(r"(\d{12})([PS])(\d{2})(\d{2})")
MAX_LINES = 5000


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


def _message(k: int, version: int) -> str:
    if k == 0:
        return f"started, running version {version}"
    return f"heartbeat {k}: healthy, {k * 3 % 17} requests handled"


class RunLogs:
    def __init__(self, state: State, accounts: Accounts, interval: float):
        self.state = state
        self.accounts = accounts
        self.interval = interval

    def routes(self, base: str) -> Router:
        r = Router()
        r.add("GET", base + "/v1/log", self._window)
        r.add("GET", base + "/v1/realtimelog", self._recent)
        return r

    def _window(self, req: Request, _m):
        self.accounts.check(req)
        start = parse_stamp(req.param("from"))
        # Both end minutes are included.
        end = parse_stamp(req.param("to")) + 60
        return text_reply(self.lines(req.param("fop", ""), start, end))

    def _recent(self, req: Request, _m):
        self.accounts.check(req)
        now = time.time()
        return text_reply(self.lines(req.param("fop", ""), now - 60, now + 1))

    def lines(self, app_name: str, start: float, end: float) -> str:
        now = time.time()
        end = min(end, now)
        out = []
        with self.state.lock:
            app = self.state.apps.get(app_name)
            if app is None:
                raise HttpError(404, "uapp not found")
            runs = list(app.runs)
        for run in runs:
            stop = run.end if run.end is not None else now
            k = max(0, int((start - run.start) // self.interval))
            while len(out) < MAX_LINES:
                t = run.start + k * self.interval
                if t >= end or t > stop:
                    break
                if t >= start:
                    out.append((t, run.index, _message(k, run.version), run.version))
                k += 1
            if run.end is not None and start <= run.end < end:
                out.append((run.end, run.index, "stopped", run.version))
        out.sort()
        # No line end after the last line: the tool adds one.
        return "\n".join(
            f"{datetime.fromtimestamp(t, timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')} "
            f"instance {index} v{version}: {text}"
            for t, index, text, version in out)
