"""The console's run log windows and cursors, and its sessions, over the
platform's own records (no server, no browser)."""

import json

from .accounts import Accounts
from .console import Console, Sessions, newest
from .console_data import PlatformData
from .model import App, State
from .runlogs import MAX_LINES, RunLogStore
from .server import Request

T0 = 1_800_000_000.0


def console_with(lines):
    """A console over one app, "app-a", whose run log holds `lines`
    ((time, text)); and a request function that is signed in."""
    state, store = State(), RunLogStore()
    state.apps["app-a"] = App(name="app-a", owner=1, acl_mode=2, desc="", create_time=0)
    for t, text in lines:
        store.add("app-a", text, t)
    console = Console(PlatformData(state, store, Accounts(0)))
    console.port = 12700
    router = console.routes()
    cookie = "velk_console_12700=" + console.sessions.new()

    def get(target):
        headers = {"Host": "127.0.0.1:12700", "Cookie": cookie}
        reply = router.dispatch(Request("GET", target, headers, b""))
        return reply.status, json.loads(reply.body)
    return console, get


def test_a_window_holds_every_line_past_the_stores_page_size():
    # Many lines share a time, also where the store's pages end.
    lines = [(T0 + i // 7, f"line {i}") for i in range(3 * MAX_LINES + 11)]
    console, _ = console_with(lines)
    got = console.data.run_log("app-a", T0, T0 + 10**6)
    assert [text for _, text in got] == [text for _, text in lines]


def test_polls_after_a_cursor_return_each_new_line_once(monkeypatch):
    lines = [(T0 + 1, "a"), (T0 + 2, "b"), (T0 + 2, "c")]
    console, get = console_with(lines)
    monkeypatch.setattr(PlatformData, "now", staticmethod(lambda: T0 + 10))
    status, first = get("/velk/api/apps/app-a/log?minutes=5")
    assert status == 200 and [t for _, t in first["lines"]] == ["a", "b", "c"]
    status, again = get("/velk/api/apps/app-a/log?minutes=5&after=" + first["cursor"])
    assert (status, again["lines"], again["cursor"]) == (200, [], first["cursor"])
    # A line of the same second as the last one seen, then a later one.
    console.data._store.add("app-a", "d", T0 + 2)
    console.data._store.add("app-a", "e", T0 + 3)
    _, more = get("/velk/api/apps/app-a/log?minutes=5&after=" + first["cursor"])
    assert [t for _, t in more["lines"]] == ["d", "e"]
    _, done = get("/velk/api/apps/app-a/log?minutes=5&after=" + more["cursor"])
    assert done["lines"] == []


def test_requests_the_console_refuses():
    console, get = console_with([])
    for target, status in [("/velk/api/apps/app-a/log?minutes=7", 400),
                           ("/velk/api/apps/app-a/log?minutes=5&after=x:y", 400),
                           ("/velk/api/apps/no-app", 404),
                           ("/velk/api/apps/app-a/versions/1/buildlog", 404),
                           ("/velk/api/apps/app-a/env?name=NONE", 404)]:
        assert get(target)[0] == status, target


def test_the_first_reply_holds_the_newest_lines_within_its_limits():
    lines = [(T0 + i, "x" * 100) for i in range(50)]
    kept, cut = newest(lines, 10, 1 << 20)
    assert (kept, cut) == (lines[-10:], True)
    kept, cut = newest(lines, 100, 5 * 124)
    assert (kept, cut) == (lines[-5:], True)
    assert newest(lines, 100, 1 << 20) == (lines, False)


def test_sessions_end_at_their_expiry_and_when_dropped():
    now = [T0]
    s = Sessions(lifetime=60, clock=lambda: now[0])
    a, b = s.new(), s.new()
    assert a != b and s.valid(a) and s.valid(b) and not s.valid("") and not s.valid("made-up")
    s.drop(b)
    assert not s.valid(b)
    now[0] += 61
    assert not s.valid(a)
