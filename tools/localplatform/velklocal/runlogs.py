"""The run logs: every line an instance writes on standard output or
standard error, stamped when it arrives, and the platform's own lines
about the instances (started, exited, started again, stopped), kept per
app; and the log service that returns the lines of a window.

A window starts at the first second of its `from` minute. Its `to` minute
is the first one not included, as long as it is a complete minute; a
window whose `to` is the current minute or later runs up to now.

On disk an app's log is a folder of segment files, NNNNNNNNNNNN.log, each
line as the log service sends it ("2026-12-19T16:40:11Z text", in the
order the lines arrived, their stamps never going back), so the files are
the log: a restart keeps it, and a window is a byte range of each segment,
found by binary search over the stamps and sent as it is read. An app's
log keeps at most keep_bytes: when a new segment would go beyond, the
oldest are removed, and the stamp of the newest line removed is kept in
the folder's file "dropped"; a window that begins at or before it starts
with a platform line that says lines were dropped.
"""

from __future__ import annotations

import argparse
import calendar
import math
import os
import re
import threading
import time
from datetime import datetime, timedelta, timezone
from typing import Iterator, Optional

from .accounts import Accounts
from .model import State
from .server import HttpError, Reply, Request, Router

# A minute stamp with its zone suffix, as the tool sends it: 201410261411P0800.
STAMP = re.compile(r"(\d{12})([PS])(\d{2})(\d{2})")
MAX_LINE = 8192  # characters kept of one line
KEEP_MIB = 64  # per app, by default
STAMP_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
STAMP_LEN = 20
SEGMENT = re.compile(r"(\d{12})\.log")
SEGMENTS_PER_LOG = 8
MIN_SEGMENT = 1024
DROPPED = "dropped"
PIECE = 1 << 18  # read and sent at a time
SAFE_NAME = re.compile(r"[A-Za-z0-9_-]+")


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


def log_keep_bytes(text: str) -> int:
    """--log-keep: MiB (a number above 0) to bytes."""
    try:
        mib = float(text)
    except ValueError:
        mib = math.nan
    if not (mib > 0 and math.isfinite(mib)) or mib * (1 << 20) < MIN_SEGMENT:
        raise argparse.ArgumentTypeError(f"not a size in MiB of at least 0.001: {text!r}")
    return int(mib * (1 << 20))


def stamp_of(t: float) -> str:
    return time.strftime(STAMP_FORMAT, time.gmtime(t))


def _time_of(stamp: bytes) -> float:
    try:
        return float(calendar.timegm(time.strptime(stamp.decode("ascii"), STAMP_FORMAT)))
    except (ValueError, UnicodeDecodeError):
        return 0.0


class _Segment:
    def __init__(self, seq: int, size: int, last: bytes):
        self.seq = seq
        self.size = size
        self.last = last  # the stamp of its last line (b"" while empty)


class _AppLog:
    def __init__(self, folder: str):
        self.folder = folder
        self.lock = threading.Lock()
        self.segments: list = []  # _Segment, oldest first
        self.total = 0
        self.fd: Optional[int] = None  # the newest segment, open for appending
        self.last = 0.0  # the newest line's time
        self.dropped = b""  # the stamp of the newest line removed by the cap

    def path(self, seg: _Segment) -> str:
        return os.path.join(self.folder, f"{seg.seq:012d}.log")


def _open_flags(write: bool) -> int:
    flags = os.O_NOFOLLOW | os.O_CLOEXEC
    return flags | (os.O_WRONLY | os.O_APPEND | os.O_CREAT if write else os.O_RDONLY)


def _last_line(fd: int, size: int) -> bytes:
    """The last line of a file of `size` bytes, without its line end."""
    back = min(size, 4 * MAX_LINE + 4096)
    tail = os.pread(fd, back, size - back).rstrip(b"\n")
    return tail.rsplit(b"\n", 1)[-1]


class Window:
    """The lines of one window as the log service sends them: `length`
    bytes, read piece by piece from the segments when iterated. close()
    lets go of the segments (a window holds them open, so that removing
    them meanwhile changes nothing)."""

    def __init__(self, head: bytes, ranges: list):
        self._head = head
        self._ranges = ranges  # (fd, start, end) of segments, in order
        size = len(head) + sum(end - start for _, start, end in ranges)
        # Every line ends with a line feed but the last: the tool adds it.
        self.length = max(size - 1, 0)

    def __iter__(self) -> Iterator[bytes]:
        left = self.length
        if self._head:
            piece = self._head[:left]
            left -= len(piece)
            yield piece
        for fd, start, end in self._ranges:
            pos = start
            while pos < end and left > 0:
                piece = os.pread(fd, min(PIECE, end - pos, left), pos)
                if not piece:
                    raise OSError("a run log segment is shorter than it was")
                pos += len(piece)
                left -= len(piece)
                yield piece

    def close(self) -> None:
        ranges, self._ranges = self._ranges, []
        for fd, _, _ in ranges:
            os.close(fd)

    def text(self) -> str:
        try:
            return b"".join(self).decode("utf-8", "replace")
        finally:
            self.close()


def _first_at_or_after(fd: int, size: int, key: bytes) -> int:
    """The offset of the first line of a segment whose stamp is `key` or
    later (`size` when none); the lines' stamps never go back."""

    def line_at_or_after(pos: int) -> int:
        # The start of the first line that starts at `pos` or later.
        while pos > 0 and pos < size:
            back = os.pread(fd, min(PIECE, size - pos + 1), pos - 1)
            i = back.find(b"\n")
            if i >= 0:
                return pos + i
            pos += len(back)
        return min(pos, size)

    def stamp(pos: int) -> bytes:
        return os.pread(fd, STAMP_LEN, pos)

    lo, hi = 0, size  # lo: a line start, all before it earlier than key
    while lo < hi:
        mid = line_at_or_after((lo + hi) // 2)
        if mid >= hi:
            # No line starts between the middle and hi: step from lo.
            if stamp(lo) >= key:
                return lo
            lo = line_at_or_after(lo + 1)
            continue
        if stamp(mid) >= key:
            hi = mid
        else:
            lo = line_at_or_after(mid + 1)
    return lo


class RunLogStore:
    """The run logs of all apps, in `directory` (a folder per app), at most
    `keep_bytes` per app."""

    def __init__(self, directory: str, keep_bytes: int = KEEP_MIB << 20):
        self.directory = directory
        self.keep_bytes = keep_bytes
        self.segment_bytes = min(max(keep_bytes // SEGMENTS_PER_LOG, MIN_SEGMENT), keep_bytes)
        os.makedirs(directory, 0o700, exist_ok=True)
        self._lock = threading.Lock()  # guards _apps only
        self._apps: dict = {}  # app name -> _AppLog

    def _folder(self, app: str) -> str:
        name = app if SAFE_NAME.fullmatch(app) else "~" + app.encode().hex()
        return os.path.join(self.directory, name)

    def _log(self, app: str) -> _AppLog:
        with self._lock:
            log = self._apps.get(app)
            if log is None:
                log = self._apps[app] = _AppLog(self._folder(app))
                # Loading reads a few bytes of each segment; other apps wait
                # that long at most, once per app.
                try:
                    self._load(log)
                except OSError:
                    pass  # what could be read is kept; the rest is lost to the log
            return log

    def _load(self, log: _AppLog) -> None:
        try:
            names = sorted(n for n in os.listdir(log.folder) if SEGMENT.fullmatch(n))
        except FileNotFoundError:
            return
        for name in names:
            seg = _Segment(int(name[:12]), 0, b"")
            try:
                fd = os.open(log.path(seg), _open_flags(False))
            except OSError:
                continue
            try:
                seg.size = os.fstat(fd).st_size
                if seg.size:
                    seg.last = _last_line(fd, seg.size)[:STAMP_LEN]
                    last_byte = os.pread(fd, 1, seg.size - 1)
            finally:
                os.close(fd)
            if seg.size and last_byte != b"\n":
                # A line cut short when the platform ended: end it.
                try:
                    self._append(log, seg, b"\n")
                except OSError:
                    continue
            log.segments.append(seg)
            log.total += seg.size
        if log.segments:
            log.last = _time_of(log.segments[-1].last)
        try:
            fd = os.open(os.path.join(log.folder, DROPPED), _open_flags(False))
        except OSError:
            return
        try:
            log.dropped = os.read(fd, STAMP_LEN)
        finally:
            os.close(fd)

    def _append(self, log: _AppLog, seg: _Segment, data: bytes) -> None:
        fd = os.open(log.path(seg), _open_flags(True), 0o600)
        try:
            os.write(fd, data)
            seg.size += len(data)
        finally:
            os.close(fd)

    def add(self, app: str, text: str, when: float = 0.0) -> None:
        if len(text) > MAX_LINE:
            text = text[:MAX_LINE] + " [line cut]"
        text = text.replace("\n", "\\n")
        log = self._log(app)
        with log.lock:
            # The log keeps the order in which lines arrive, and their
            # stamps never go back, so that a window can be searched.
            t = max(when or time.time(), log.last)
            log.last = t
            line = f"{stamp_of(t)} {text}\n".encode("utf-8", "replace")
            try:
                if log.fd is None or log.segments[-1].size >= self.segment_bytes:
                    self._rotate(log)
                os.write(log.fd, line)
                seg = log.segments[-1]
                seg.size += len(line)
                seg.last = line[:STAMP_LEN]
                log.total += len(line)
                while log.total > self.keep_bytes and len(log.segments) > 1:
                    self._drop_oldest(log)
            except OSError:
                pass  # a full or broken disk loses lines, never an instance

    def _rotate(self, log: _AppLog) -> None:
        os.makedirs(log.folder, 0o700, exist_ok=True)
        if log.fd is not None:
            os.close(log.fd)
            log.fd = None
        last = log.segments[-1] if log.segments else None
        if last is None or last.size >= self.segment_bytes:
            last = _Segment(last.seq + 1 if last else 1, 0, b"")
            log.segments.append(last)
        log.fd = os.open(log.path(last), _open_flags(True), 0o600)

    def _drop_oldest(self, log: _AppLog) -> None:
        seg = log.segments.pop(0)
        log.total -= seg.size
        try:
            os.unlink(log.path(seg))
        except FileNotFoundError:
            pass
        if seg.last > log.dropped:
            log.dropped = seg.last
            tmp = os.path.join(log.folder, DROPPED + ".new")
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
            try:
                os.write(fd, seg.last)
            finally:
                os.close(fd)
            os.replace(tmp, os.path.join(log.folder, DROPPED))

    def drop(self, app: str) -> None:
        """Forgets the app's log, files and all."""
        with self._lock:
            log = self._apps.pop(app, None)
        folder = log.folder if log is not None else self._folder(app)
        if log is not None:
            with log.lock:
                if log.fd is not None:
                    os.close(log.fd)
                    log.fd = None
        try:
            names = os.listdir(folder)
        except FileNotFoundError:
            return
        for name in names:
            try:
                os.unlink(os.path.join(folder, name))
            except FileNotFoundError:
                pass
        try:
            os.rmdir(folder)
        except OSError:
            pass

    def window(self, app: str, start: float, end: float) -> Window:
        """The lines stamped from `start` up to `end` (excluded), and first,
        when lines that may have been in it were dropped, a platform line
        that says so. The caller iterates it or closes it."""
        lo = stamp_of(math.ceil(start)).encode()
        hi = stamp_of(math.ceil(end)).encode()
        log = self._log(app)
        opened = []
        with log.lock:
            dropped = log.dropped
            for seg in log.segments:
                if seg.size == 0 or seg.last < lo:
                    continue
                try:
                    opened.append((os.open(log.path(seg), _open_flags(False)), seg.size))
                except FileNotFoundError:
                    continue
        ranges = []
        try:
            for fd, size in opened:
                # Segments after the first hold later lines only.
                a = _first_at_or_after(fd, size, lo) if not ranges else 0
                b = _first_at_or_after(fd, size, hi)
                if b > a:
                    ranges.append((fd, a, b))
                if b < size:
                    break
        except BaseException:
            ranges = []
            raise
        finally:
            kept = {fd for fd, _, _ in ranges}
            for fd, _ in opened:
                if fd not in kept:
                    os.close(fd)
        head = b""
        if dropped and dropped >= lo:
            mib = self.keep_bytes / (1 << 20)
            head = (f"{lo.decode()} platform: lines up to {dropped.decode()} were dropped: "
                    f"the run log keeps the newest {mib:g} MiB of each app "
                    f"(--log-keep)\n").encode()
        return Window(head, ranges)


class RunLogs:
    def __init__(self, state: State, accounts: Accounts, runlogs: RunLogStore):
        self.state = state
        self.accounts = accounts
        self.runlogs = runlogs

    def routes(self, base: str) -> Router:
        r = Router()
        r.add("GET", base + "/v1/log", self._window, auth=self.accounts.precheck)
        r.add("GET", base + "/v1/realtimelog", self._recent, auth=self.accounts.precheck)
        return r

    def _window(self, req: Request, _m):
        self.accounts.check(req)
        start = parse_stamp(req.param("from"))
        end = window_end(parse_stamp(req.param("to")), time.time())
        return self._reply(self.lines(req.param("fop", ""), start, end))

    def _recent(self, req: Request, _m):
        self.accounts.check(req)
        now = time.time()
        return self._reply(self.lines(req.param("fop", ""), now - 60, now + 1))

    @staticmethod
    def _reply(window: Window) -> Reply:
        return Reply(200, window, "text/plain; charset=utf-8", length=window.length)

    def lines(self, app_name: str, start: float, end: float) -> Window:
        with self.state.lock:
            if app_name not in self.state.apps:
                raise HttpError(404, "uapp not found")
        return self.runlogs.window(app_name, start, end)
