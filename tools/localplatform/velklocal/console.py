"""The web console, under "/velk": a page that shows the demo account's
apps, versions, build logs, instances, run logs and variables, updating
itself by polling a small JSON API. It is a view: every change goes
through the tool.

Who may see it: 127.0.0.1 is shared by every user of the machine, so the
console asks for the demo account's e-mail and password (or its access
key pair). A session is two random secrets: an id in an HttpOnly,
SameSite=Strict cookie, and a token that only the sign-in reply carries,
which the page keeps in its origin's localStorage and sends with every
API call (X-Console-Token). Browsers send a cookie of 127.0.0.1 to all
its ports, so an app's access URL or any other local server the browser
visits sees the cookie; storage is kept per port, so none of them sees
the token, and the API answers 401 unless both match. Without a session
the pages send the browser to the sign-in page. Every reply carries a
Content-Security-Policy that allows only the console's own files (no
inline script or style), and the page builds its DOM with text nodes
only, so nothing an app or a user wrote can become markup. Requests
whose Host is not the console's own are refused (a DNS name rebound to
127.0.0.1 reaches nothing); posts must come from the console's own
origin.

Everything it shows comes from console_data.PlatformData.
"""

from __future__ import annotations

import hmac
import json
import secrets
import threading
import time
from pathlib import Path

from .console_data import PlatformData
from .server import HttpError, Reply, Request, Router, json_reply

BASE = "/velk"
STATIC = Path(__file__).resolve().parent / "console_static"
# Name -> content type of every file the console serves; nothing else is.
FILES = {"index.html": "text/html; charset=utf-8", "signin.html": "text/html; charset=utf-8",
         "console.css": "text/css; charset=utf-8", "console.js": "text/javascript; charset=utf-8",
         "signin.js": "text/javascript; charset=utf-8", "icon.svg": "image/svg+xml"}
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'")
SECURITY_HEADERS = (("Content-Security-Policy", CSP), ("X-Content-Type-Options", "nosniff"),
                    ("Referrer-Policy", "same-origin"), ("X-Frame-Options", "DENY"),
                    ("Cross-Origin-Opener-Policy", "same-origin"),
                    ("Cross-Origin-Resource-Policy", "same-origin"))
# Browsers send a cookie of 127.0.0.1 to all its ports: the name carries
# the console's port, so that consoles of two platforms keep their sessions.
COOKIE = "velk_console_{port}"
TOKEN_HEADER = "X-Console-Token"
SESSION_SECONDS = 8 * 3600
MAX_SESSIONS = 64
MAX_BODY = 16 << 10  # the sign-in request
FAILED_PAUSE = 0.5  # seconds before a wrong password is answered
WINDOWS = (5, 30, 60)  # minutes of run log the page offers
# The first reply of a run log window holds the newest lines up to these.
LOG_LINES = 2000
LOG_BYTES = 1 << 20
BUILD_LOG_LINES = 5000  # per reply; the page asks for the rest


class Sessions:
    """Random session ids -> (absolute expiry, the session's token), in
    memory. A session is valid only with both its id and its token."""

    def __init__(self, lifetime: float = SESSION_SECONDS, clock=time.time):
        self.lifetime = lifetime
        self._clock = clock
        self._lock = threading.Lock()
        self._sessions: dict = {}

    def new(self) -> tuple:
        """(id, token) of a new session."""
        sid, token = secrets.token_urlsafe(32), secrets.token_urlsafe(32)
        now = self._clock()
        with self._lock:
            self._sessions = {k: s for k, s in self._sessions.items() if s[0] > now}
            while len(self._sessions) >= MAX_SESSIONS:
                del self._sessions[min(self._sessions, key=self._sessions.get)]
            self._sessions[sid] = (now + self.lifetime, token)
        return sid, token

    def _token(self, sid: str) -> str:
        """The token of a live session `sid`; "" if there is none."""
        if not sid:
            return ""
        with self._lock:
            expiry, token = self._sessions.get(sid, (None, ""))
            if expiry is not None and expiry <= self._clock():
                del self._sessions[sid]
                token = ""
        return token

    def live(self, sid: str) -> bool:
        """Whether `sid` names a session that has not ended: that alone
        opens nothing (see valid)."""
        return bool(self._token(sid))

    def valid(self, sid: str, token: str) -> bool:
        known = self._token(sid)
        # Compared in full even without a session, in constant time.
        same = hmac.compare_digest((token or "").encode(), known.encode())
        return bool(known) and same

    def drop(self, sid: str) -> None:
        with self._lock:
            self._sessions.pop(sid, None)


def cookie_value(header: str, name: str) -> str:
    for part in (header or "").split(";"):
        k, _, v = part.strip().partition("=")
        if k == name:
            return v
    return ""


def newest(lines: list, max_lines: int, max_bytes: int) -> tuple:
    """The newest of `lines` within both limits, and whether any was left out."""
    taken, size = 0, 0
    for _, text in reversed(lines):
        size += len(text) + 24
        if taken >= max_lines or size > max_bytes:
            break
        taken += 1
    return lines[len(lines) - taken:], taken < len(lines)


class ConsoleRouter(Router):
    """Every reply, errors included, carries the security headers."""

    def dispatch(self, req: Request) -> Reply:
        try:
            return super().dispatch(req)
        except HttpError as e:
            return self.finish(json_reply({"error": e.text}, e.status))

    def finish(self, reply: Reply) -> Reply:
        reply.headers = tuple(reply.headers) + SECURITY_HEADERS + (
            ("Cache-Control", "no-store"),)
        return reply


class Console:
    def __init__(self, data: PlatformData, sessions: Sessions = None):
        self.data = data
        self.sessions = sessions or Sessions()
        self.port = 0  # set once the service listens
        self._files = {name: (STATIC / name).read_bytes() for name in FILES}

    @property
    def cookie(self) -> str:
        return COOKIE.format(port=self.port)

    @property
    def origins(self) -> set:
        return {f"http://127.0.0.1:{self.port}", f"http://localhost:{self.port}"}

    def routes(self) -> Router:
        r = ConsoleRouter()
        pages = [
            ("GET", "/", lambda req, m: self._redirect(BASE)),
            ("GET", BASE + "/?", self._index),
            ("GET", BASE + "/signin", self._signin_page),
            ("POST", BASE + "/signin", self._signin),
            ("POST", BASE + "/signout", self._signout),
            ("GET", BASE + "/static/(?P<file>[a-z]+\\.[a-z]+)", self._static),
        ]
        api = [
            ("/session", self._session),
            ("/apps", self._apps),
            ("/apps/(?P<app>[^/]+)", self._app),
            ("/apps/(?P<app>[^/]+)/env", self._env),
            ("/apps/(?P<app>[^/]+)/versions/(?P<ver>[0-9]{1,9})/buildlog", self._build_log),
            ("/apps/(?P<app>[^/]+)/log", self._run_log),
        ]
        for method, pattern, fn in pages:
            r.add(method, pattern, self._checked(fn))
        for pattern, fn in api:
            r.add("GET", BASE + "/api" + pattern, self._checked(self._signed_in(fn)))
        return r

    # Checks ------------------------------------------------------------------

    def _checked(self, fn):
        def handler(req: Request, m) -> Reply:
            # A name that only resolves to 127.0.0.1 is not the console.
            if f"http://{req.header('Host') or ''}" not in self.origins:
                raise HttpError(421, "unknown host")
            return fn(req, m)
        return handler

    def _signed_in(self, fn):
        def handler(req: Request, m) -> Reply:
            self._session_of(req)
            return fn(req, m)
        return handler

    def _session_of(self, req: Request) -> str:
        """The id of the request's session: its cookie and its token header
        both, or 401."""
        sid = self._cookie_of(req)
        if not self.sessions.valid(sid, req.header(TOKEN_HEADER) or ""):
            raise HttpError(401, "not signed in")
        return sid

    def _cookie_of(self, req: Request) -> str:
        return cookie_value(req.header("Cookie"), self.cookie)

    def _same_origin(self, req: Request) -> None:
        # SameSite=Strict keeps the cookie off cross-site posts, but another
        # port of 127.0.0.1 is the same site: the origin check keeps its
        # pages (and any other site) from signing a browser in. (Browsers
        # send "Origin: null" under Referrer-Policy no-referrer: hence
        # same-origin.)
        if req.header("Origin") not in self.origins:
            raise HttpError(403, "cross-site request refused")

    # Pages -------------------------------------------------------------------

    @staticmethod
    def _redirect(to: str, *headers) -> Reply:
        return Reply(303, b"", None, (("Location", to), *headers))

    def _file(self, name: str) -> Reply:
        return Reply(200, self._files[name], FILES[name])

    def _index(self, req, m):
        # The page holds nothing of the account; without the token in its
        # storage, its script goes on to the sign-in page.
        if not self.sessions.live(self._cookie_of(req)):
            return self._redirect(BASE + "/signin")
        return self._file("index.html")

    def _signin_page(self, req, m):
        # Always the form: only the page's script knows whether it still
        # holds the token of a session (it goes on to the console if so).
        return self._file("signin.html")

    def _static(self, req, m):
        name = m.group("file")
        if name not in FILES or name.endswith(".html"):
            raise HttpError(404, "not found")
        return self._file(name)

    def _signin(self, req, m):
        """The page's fetch of {"user", "secret"} as JSON (a type no form of
        another site can post); the reply carries the session's token, the
        cookie its id."""
        self._same_origin(req)
        if (req.header("Content-Type") or "").split(";")[0].strip() != "application/json":
            raise HttpError(415, "sign in on the console's page")
        try:
            form = json.loads(req.body)
        except ValueError:
            form = None
        if not isinstance(form, dict) or not all(
                isinstance(form.get(k), str) for k in ("user", "secret")):
            raise HttpError(400, "user and secret expected")
        # (JSON can hold lone surrogates, which no account holds.)
        user = form["user"].strip().encode("utf-8", "replace")
        secret = form["secret"].encode("utf-8", "replace")
        a = {k: v.encode() for k, v in self.data.account().items()}
        # Both pairs are compared in full whatever the input, in constant time.
        by_password = hmac.compare_digest(user, a["email"]) & \
            hmac.compare_digest(secret, a["password"])
        by_keys = hmac.compare_digest(user, a["access_key"]) & \
            hmac.compare_digest(secret, a["secret_key"])
        if not (by_password | by_keys):
            time.sleep(FAILED_PAUSE)
            raise HttpError(401, "not the demo account")
        sid, token = self.sessions.new()
        cookie = f"{self.cookie}={sid}; HttpOnly; SameSite=Strict; Path=/; " \
            f"Max-Age={SESSION_SECONDS}"
        reply = json_reply({"token": token})
        reply.headers = (("Set-Cookie", cookie),)
        return reply

    def _signout(self, req, m):
        """The page's fetch, with the token: the cookie alone cannot end a
        session either."""
        self._same_origin(req)
        self.sessions.drop(self._session_of(req))
        cookie = f"{self.cookie}=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0"
        reply = json_reply({})
        reply.headers = (("Set-Cookie", cookie),)
        return reply

    # API ---------------------------------------------------------------------

    def _session(self, req, m):
        return json_reply({"email": self.data.account()["email"], "windows": WINDOWS})

    def _apps(self, req, m):
        return json_reply({"now": self.data.now(), "apps": self.data.apps()})

    def _app_or_404(self, m) -> dict:
        app = self.data.app(m.group("app"))
        if app is None:
            raise HttpError(404, "no such app")
        return app

    def _app(self, req, m):
        app = self._app_or_404(m)
        name = app["name"]
        versions = self.data.versions(name) or []
        instances = self.data.instances(name) or []
        envs = self.data.envs(name) or {}
        return json_reply({"now": self.data.now(), "app": app, "versions": versions,
                           "instances": instances, "env": sorted(envs)})

    def _env(self, req, m):
        app = self._app_or_404(m)
        key = req.param("name", "")
        envs = self.data.envs(app["name"]) or {}
        if key not in envs:
            raise HttpError(404, "no such variable")
        return json_reply({"name": key, "value": envs[key]})

    def _build_log(self, req, m):
        app = self._app_or_404(m)
        log = self.data.build_log(app["name"], int(m.group("ver")))
        if log is None:
            raise HttpError(404, "no such version")
        try:
            first = max(0, int(req.param("from", "0")))
        except ValueError:
            raise HttpError(400, "invalid from")
        lines = log["lines"][first:first + BUILD_LOG_LINES]
        nxt = first + len(lines)
        return json_reply({"state": log["state"], "lines": lines, "next": nxt,
                           "done": log["state"] != "building" and nxt >= len(log["lines"])})

    def _run_log(self, req, m):
        """?minutes=M: the newest lines of the last M minutes, and a cursor;
        ?minutes=M&after=CURSOR: the lines that came after the cursor."""
        app = self._app_or_404(m)
        try:
            minutes = int(req.param("minutes", "5"))
        except ValueError:
            minutes = 0
        if minutes not in WINDOWS:
            raise HttpError(400, f"minutes must be one of {', '.join(map(str, WINDOWS))}")
        now = self.data.now()
        start, cut = now - minutes * 60, False
        after = req.param("after")
        seen = 0
        if after:
            try:
                t, _, n = after.partition(":")
                start, seen = max(start, float(t)), int(n)
            except ValueError:
                raise HttpError(400, "invalid cursor")
        # One more than it shows, so that newest() can tell lines were cut.
        lines = self.data.run_log(app["name"], start, now + 1, newest=LOG_LINES + 1)
        if after:
            skip = 0
            while skip < len(lines) and skip < seen and lines[skip][0] == start:
                skip += 1
            lines = lines[skip:]
        lines, cut = newest(lines, LOG_LINES, LOG_BYTES)
        if lines:
            last = lines[-1][0]
            same = sum(1 for t, _ in lines if t == last)
            if after and last == start:
                same += seen
            cursor = f"{last!r}:{same}"
        else:
            cursor = after or f"{start!r}:0"
        return json_reply({"now": now, "from": now - minutes * 60, "cut": cut,
                           "cursor": cursor, "lines": [[t, text] for t, text in lines]})
