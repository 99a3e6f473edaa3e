"""The console's run log windows and cursors, and its sessions, over the
platform's own records (no server, no browser)."""

import json
import urllib.parse

from . import console as console_module
from .accounts import Accounts
from .console import Console, Sessions, newest
from .console_data import PlatformData
from .model import App, State
from .runlogs import RunLogStore
from .store import Store
from .server import FORM_TYPE, Request

T0 = 1_800_000_000.0


def console_with(tmp_path, lines):
    """A console over one app, "app-a", whose run log holds `lines`
    ((time, text)); and a request function that is signed in."""
    state, store = State(), RunLogStore(str(tmp_path / "runlogs"))
    state.apps["app-a"] = App(name="app-a", owner=1, acl_mode=2, desc="", create_time=0)
    for t, text in lines:
        store.add("app-a", text, t)
    console = Console(PlatformData(state, store, Accounts(0, Store(str(tmp_path / "db")))))
    console.port = 12700
    router = console.routes()
    sid, token = console.sessions.new()
    signed_in = {"Cookie": "velk_console_12700=" + sid, "X-Console-Token": token}

    def get(target):
        headers = {"Host": "127.0.0.1:12700", **signed_in}
        reply = router.dispatch(Request("GET", target, headers, b""))
        return reply.status, json.loads(reply.body)
    return console, get


def call(console, method, target, headers, body=b""):
    """(status, JSON body, Set-Cookie) of a request from the console's page."""
    headers = {"Host": "127.0.0.1:12700", "Origin": "http://127.0.0.1:12700", **headers}
    reply = console.routes().dispatch(Request(method, target, headers, body))
    return reply.status, json.loads(reply.body or b"null"), dict(reply.headers).get("Set-Cookie")


def test_a_window_holds_every_line_in_order(tmp_path):
    # Many lines share a second.
    lines = [(T0 + i // 7, f"line {i}") for i in range(15_011)]
    console, _ = console_with(tmp_path, lines)
    got = console.data.run_log("app-a", T0, T0 + 10**6)
    assert [text for _, text in got] == [text for _, text in lines]


def test_polls_after_a_cursor_return_each_new_line_once(tmp_path, monkeypatch):
    lines = [(T0 + 1, "a"), (T0 + 2, "b"), (T0 + 2, "c")]
    console, get = console_with(tmp_path, lines)
    monkeypatch.setattr(PlatformData, "now", staticmethod(lambda: T0 + 10))
    status, first = get("/velk/api/apps/app-a/log?minutes=5")
    assert status == 200 and [t for _, t in first["lines"]] == ["a", "b", "c"]
    status, again = get("/velk/api/apps/app-a/log?minutes=5&after=" + first["cursor"])
    assert (status, again["lines"], again["cursor"]) == (200, [], first["cursor"])
    # A line of the same second as the last one seen, then a later one.
    console.data._runlogs.add("app-a", "d", T0 + 2)
    console.data._runlogs.add("app-a", "e", T0 + 3)
    _, more = get("/velk/api/apps/app-a/log?minutes=5&after=" + first["cursor"])
    assert [t for _, t in more["lines"]] == ["d", "e"]
    _, done = get("/velk/api/apps/app-a/log?minutes=5&after=" + more["cursor"])
    assert done["lines"] == []


def test_requests_the_console_refuses(tmp_path):
    console, get = console_with(tmp_path, [])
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


def test_sessions_want_id_and_token_and_end_at_their_expiry_and_when_dropped():
    now = [T0]
    s = Sessions(lifetime=60, clock=lambda: now[0])
    (a, ta), (b, tb) = s.new(), s.new()
    assert len({a, ta, b, tb}) == 4 and s.valid(a, ta) and s.valid(b, tb)
    assert s.live(a) and not s.live(ta) and not s.live("")
    for sid, token in [(a, ""), (a, tb), (a, ta[:-1]), ("", ta), ("made-up", ta), ("", "")]:
        assert not s.valid(sid, token), (sid, token)
    s.drop(b)
    assert not s.valid(b, tb) and not s.live(b)
    now[0] += 61
    assert not s.valid(a, ta) and not s.live(a)


def test_the_cookie_alone_opens_nothing(tmp_path):
    console, _ = console_with(tmp_path, [])
    sid, token = console.sessions.new()
    _, other = console.sessions.new()
    cookie = {"Cookie": "velk_console_12700=" + sid}
    for what, headers, status in [
            ("the cookie alone", cookie, 401),
            ("with another session's token", {**cookie, "X-Console-Token": other}, 401),
            ("with an empty token", {**cookie, "X-Console-Token": ""}, 401),
            ("the token alone", {"X-Console-Token": token}, 401),
            ("the token under another port's cookie",
             {"Cookie": "velk_console_12701=" + sid, "X-Console-Token": token}, 401),
            ("both", {**cookie, "X-Console-Token": token}, 200)]:
        assert call(console, "GET", "/velk/api/apps", headers)[0] == status, what
    # Nor can it end the session.
    assert call(console, "POST", "/velk/signout", cookie)[0] == 401
    assert console.sessions.valid(sid, token)
    status, _, set_cookie = call(console, "POST", "/velk/signout",
                                 {**cookie, "X-Console-Token": token})
    assert (status, set_cookie.split(";")[0]) == (200, "velk_console_12700=")
    assert not console.sessions.valid(sid, token)


def test_sign_in_answers_the_token_to_the_pages_fetch_only(tmp_path, monkeypatch):
    monkeypatch.setattr(console_module, "FAILED_PAUSE", 0)
    console, _ = console_with(tmp_path, [])
    a = console.data.account()
    good = json.dumps({"user": a["access_key"], "secret": a["secret_key"]}).encode()
    as_json = {"Content-Type": "application/json"}
    status, body, set_cookie = call(console, "POST", "/velk/signin", as_json, good)
    assert status == 200 and set(body) == {"token"}
    sid = set_cookie.split(";")[0].split("=", 1)[1]
    assert console.sessions.valid(sid, body["token"]) and body["token"] not in set_cookie
    form = urllib.parse.urlencode({"user": a["email"], "secret": a["password"]}).encode()
    for what, headers, data, status in [
            ("a form post (of any site's form)", {"Content-Type": FORM_TYPE}, form, 415),
            ("JSON that is not the two fields", as_json, b'{"user": "x"}', 400),
            ("not JSON", as_json, b"user=x", 400),
            ("a lone surrogate", as_json, b'{"user": "\\ud800", "secret": "x"}', 401),
            ("from another port", {**as_json, "Origin": "http://127.0.0.1:12701"}, good, 403)]:
        got, _, set_cookie = call(console, "POST", "/velk/signin", headers, data)
        assert (got, set_cookie) == (status, None), what
