"""What every hub command shares: restoring the saved login, signing or
bearer headers, token refresh, request ids, and how hub replies are decoded
(seen through `list`).

Host-table selection (`--config` without velkhub, `--local` with `--config`,
unusable hosts files) is covered in test_shell.py."""

import base64
import hashlib
import hmac
import json
import os
import re
import stat
import struct
import time

import pytest

from conftest import (CLIENT_ID, CLIENT_SECRET, add_secret, login_keys,
                      login_token, unstamp)
from texts import login_hint, remote_error

AK = "AK-e2e2-session"
SK = "sk-e2e2-session-secret"
TOKEN = {"access_token": "at-e2e2-session", "refresh_token": "rt-e2e2-session", "expires_in": 0,
         "uid": 1, "ssid": "ss"}
for _s in (SK, "at-e2e2-session", "rt-e2e2-session", "at-e2e2-fresh", "rt-e2e2-old"):
    add_secret(_s)

FORM = "application/x-www-form-urlencoded"
REQID_RE = re.compile(r"[A-Za-z0-9_-]{16}")
LIST_FAILED = "Failed to list velk apps: "


@pytest.fixture
def hub(run, platform):
    def _hub(*args, **kw):
        return run(["--config", platform.hosts_file, *args], **kw)
    return _hub


@pytest.fixture
def keys(home):
    login_keys(home, AK, SK)


def save_raw(home, name, text):
    d = home / ".zvelk"
    d.mkdir(mode=0o700, exist_ok=True)
    (d / name).write_text(text)


def sign(sk: str, text: str) -> str:
    mac = hmac.new(sk.encode(), text.encode(), hashlib.sha1).digest()
    return base64.urlsafe_b64encode(mac).decode()


def vexa(ak, sk, text):
    return f"Vexa {ak}:{sign(sk, text)}"


# --------------------------------------------------------------------------
# Restoring the saved login


@pytest.mark.parametrize("files,detail", [
    ({}, None),
    ({".otoken": "garbage"}, None),
    ({".digestauth": "not json"}, "decoder"),
    ({".digestauth": "[1]", ".otoken": "{"}, "decoder"),
], ids=["nothing", "corrupt-token-only", "corrupt-keys", "both-corrupt"])
def test_restore_without_usable_key_pair(hub, platform, home, files, detail):
    for name, text in files.items():
        save_raw(home, name, text)
    r = hub("list")
    assert (r.rc, r.err) == (255, "")
    if detail is None:
        assert r.out == login_hint(home)
    else:
        # The key pair's decoding error, never the token's.
        assert r.out.startswith("Error:  ==> ")
        assert r.out.endswith(" ~ Load digestauth failed.\nPlease login first to execute this command!\n")
        assert "no such file" not in r.out and r.out.count("\n") == 2
    assert platform.requests == []
    assert stat.S_IMODE((home / ".zvelk").stat().st_mode) == 0o700


LIST_SIGNED = "/v1/velk/velks\n"

TRANSPORTS = [
    # saved .otoken text (None: none), saved .digestauth text, Authorization
    (json.dumps(TOKEN), "keys", "Bearer at-e2e2-session"),
    (json.dumps(TOKEN), None, "Bearer at-e2e2-session"),
    (json.dumps({**TOKEN, "expires_in": int(time.time()) + 86400}), "keys", "Bearer at-e2e2-session"),
    ("garbage", "keys", vexa(AK, SK, LIST_SIGNED)),
    ('{"access_token": 5}', "keys", vexa(AK, SK, LIST_SIGNED)),
    ('{"access_token": "at-e2e2-session", "uid": -1}', "keys", vexa(AK, SK, LIST_SIGNED)),
    ('{"access_token": "at-e2e2-session", "expires_in": "soon"}', "keys", vexa(AK, SK, LIST_SIGNED)),
    ("{}", "keys", "Bearer "),
    (None, "keys", vexa(AK, SK, LIST_SIGNED)),
    (None, "{}", vexa("", "", LIST_SIGNED)),
    (None, json.dumps({"access_key": AK}), vexa(AK, "", LIST_SIGNED)),
    (None, json.dumps({"access_key": AK, "secret_key": SK, "extra": 1}), vexa(AK, SK, LIST_SIGNED)),
]


@pytest.mark.parametrize("token,pair,authorization", TRANSPORTS, ids=[
    "token-wins", "token-only", "token-not-yet-expired", "garbage-token", "token-wrong-type",
    "token-negative-uid", "token-expiry-text", "empty-token", "keys-only", "empty-keys",
    "no-secret-key", "keys-extra-member"])
def test_saved_login_chooses_the_header(hub, platform, home, token, pair, authorization):
    if token is not None:
        save_raw(home, ".otoken", token)
    if pair == "keys":
        login_keys(home, AK, SK)
    elif pair is not None:
        save_raw(home, ".digestauth", pair)
    platform.hub.on("GET", "/velks", json=["alpha"])
    r = hub("list")
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    [req] = platform.requests
    assert (req.service, req.method, req.target) == ("hub", "GET", "/v1/velk/velks")
    got = req.header("Authorization")
    if authorization == "Bearer ":
        # Blanks that end a field value are not part of it.
        assert got is not None and got.rstrip(" ") == "Bearer"
    else:
        assert got == authorization


# --------------------------------------------------------------------------
# A key pair in the environment, for unattended runs

ENV_AK = "AK-e2e2-session-env"
ENV_SK = "sk-e2e2-session-env-secret"
for _s in (ENV_AK, ENV_SK):
    add_secret(_s)  # neither value may ever be shown
ENV_KEYS = {"ZVELK_ACCESS_KEY": ENV_AK, "ZVELK_SECRET_KEY": ENV_SK}


@pytest.mark.parametrize("saved", ["nothing", "expired-token", "keys", "corrupt"])
def test_environment_key_pair_wins_and_leaves_the_saved_login_alone(hub, platform, home, saved):
    files = []
    if saved == "expired-token":
        # Read, it would be refreshed at the token endpoint first.
        files.append(login_token(home, {**TOKEN, "expires_in": int(time.time()) - 100}))
    elif saved == "keys":
        files += [login_token(home, TOKEN), login_keys(home, AK, SK)]
    elif saved == "corrupt":
        save_raw(home, ".digestauth", "not json")
        files.append(home / ".zvelk" / ".digestauth")
    before = {f: (f.read_bytes(), f.stat().st_mtime_ns) for f in files}
    platform.hub.on("GET", "/velks", json=["alpha"])
    r = hub("list", env_extra=ENV_KEYS)
    assert (r.rc, r.out, r.err) == (0, "alpha\n", "")
    [req] = platform.requests
    assert req.header("Authorization") == vexa(ENV_AK, ENV_SK, LIST_SIGNED)
    assert {f: (f.read_bytes(), f.stat().st_mtime_ns) for f in files} == before
    assert (home / ".zvelk").exists() == bool(files)


def test_environment_key_pair_signs_the_log_service_too(hub, platform):
    platform.log.on("GET", re.compile(r"/.*"), body=b"a line")
    r = hub("log", "app1", "-s", "201410261411", env_extra=ENV_KEYS)
    assert (r.rc, r.out, r.err) == (0, "a line\n", ""), r
    [req] = platform.requests
    assert req.header("Authorization").startswith(f"Vexa {ENV_AK}:")


ONE_MISSING = "Error: {set} is set but {missing} is empty or not set: set both, or neither to use the saved login.\n"


@pytest.mark.parametrize("env,missing", [
    ({"ZVELK_ACCESS_KEY": ENV_AK}, "ZVELK_SECRET_KEY"),
    ({"ZVELK_SECRET_KEY": ENV_SK}, "ZVELK_ACCESS_KEY"),
    ({**ENV_KEYS, "ZVELK_SECRET_KEY": ""}, "ZVELK_SECRET_KEY"),
    ({**ENV_KEYS, "ZVELK_ACCESS_KEY": ""}, "ZVELK_ACCESS_KEY"),
], ids=["secret-unset", "access-unset", "secret-empty", "access-empty"])
@pytest.mark.parametrize("args", [["list"], ["log", "app1"]], ids=" ".join)
def test_half_a_key_pair_in_the_environment_is_refused(hub, platform, home, env, missing, args):
    login_keys(home, AK, SK)  # not a fallback: the half pair is a mistake to report
    r = hub(*args, env_extra=env)
    other = ({"ZVELK_ACCESS_KEY", "ZVELK_SECRET_KEY"} - {missing}).pop()
    assert (r.rc, r.err) == (255, "")
    assert r.out == ONE_MISSING.format(set=other, missing=missing)
    assert platform.requests == []


def test_empty_environment_key_pair_counts_as_unset(hub, platform, home):
    r = hub("list", env_extra={"ZVELK_ACCESS_KEY": "", "ZVELK_SECRET_KEY": ""})
    assert (r.rc, r.err, r.out) == (255, "", login_hint(home))


@pytest.mark.parametrize("env", [ENV_KEYS, {"ZVELK_SECRET_KEY": ENV_SK}], ids=["pair", "half"])
def test_login_ignores_the_environment_key_pair(hub, platform, home, env):
    r = hub("login", AK, SK, env_extra=env)
    assert (r.rc, r.out, r.err) == (0, "", "")
    saved = json.loads((home / ".zvelk" / ".digestauth").read_text())
    assert saved == {"access_key": AK, "secret_key": SK}
    assert platform.requests == []


# --------------------------------------------------------------------------
# Signed requests: "Vexa <ak>:<HMAC-SHA1 of what is signed, URL-safe base64>"

SIGNED = [
    # args, stdin, scripts (method, pattern, reply), what is signed
    (["list"], None, [("GET", "/velks", {"json": []})], "/v1/velk/velks\n"),
    (["reg", "a", "-d", "x y&z"], None, [("POST", "/velks", {})],
     "/v1/velk/velks\nacl_mode=2&desc=x+y%26z&velk=a"),
    (["env", "a", "-s", "-v", "k=v w"], None, [("POST", "/velks/a/env", {})],
     "/v1/velk/velks/a/env\nkey=k&op=set&value=v+w"),
    (["chflavor", "a"], "1\n", [("POST", "/velks/a?flavor=M1C2", {})],
     "/v1/velk/velks/a?flavor=M1C2\n"),
    (["unreg", "a"], None, [("DELETE", "/velks/a", {})], "/v1/velk/velks/a\n"),
    (["info", "a b"], None, [("GET", "/velks/a%20b", {"json": {"velk": "a b"}})],
     "/v1/velk/velks/a b\n"),
    (["apply", "a~b.c"], None, [("POST", "/velks/a~b.c/apply", {})], "/v1/velk/velks/a~b.c/apply\n"),
]


@pytest.mark.parametrize("args,stdin,scripts,signed", SIGNED, ids=[" ".join(s[0]) for s in SIGNED])
def test_signature(hub, platform, keys, args, stdin, scripts, signed):
    for method, pattern, reply in scripts:
        platform.hub.on(method, pattern, **reply)
    r = hub(*args, input=stdin)
    assert (r.rc, r.err) == (0, ""), r
    [req] = platform.requests
    auth = req.header("Authorization")
    assert auth == vexa(AK, SK, signed)
    mac = auth.rsplit(":", 1)[1]
    assert len(mac) == 28 and mac.endswith("=")


# --------------------------------------------------------------------------
# Token refresh: only when expired, once per run, never written back.


def refresh_body(refresh_token):
    return (f"client_id={CLIENT_ID}&client_secret={CLIENT_SECRET}&grant_type=refresh_token"
            f"&refresh_token={refresh_token}")


@pytest.mark.parametrize("expiry,refreshed", [(-100, True), (-1, True), (3600, False), (None, False)],
                         ids=["long-expired", "just-expired", "valid", "never-expires"])
def test_token_refresh(hub, platform, home, expiry, refreshed):
    saved = {**TOKEN, "refresh_token": "rt-e2e2-old",
             "expires_in": 0 if expiry is None else int(time.time()) + expiry}
    path = login_token(home, saved)
    login_keys(home, AK, SK)  # must stay unused
    before = path.read_bytes()
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "at-e2e2-fresh",
                                                   "expires_in": 3600}, times=None)
    platform.hub.on("POST", "/velks", times=2)
    r = hub("reg", "a", "b")
    assert (r.rc, r.err) == (0, ""), r

    acc = platform.acc.requests
    hub_reqs = platform.hub.requests
    assert len(hub_reqs) == 2
    if refreshed:
        [req] = acc
        assert (req.method, req.target) == ("POST", "/oauth2/token")
        assert req.header("Content-Type") == FORM
        assert req.header("Authorization") is None
        assert req.body.decode() == refresh_body("rt-e2e2-old")
        assert req.seq < hub_reqs[0].seq
        bearer = "Bearer at-e2e2-fresh"
    else:
        assert acc == []
        bearer = "Bearer at-e2e2-session"
    assert [q.header("Authorization") for q in hub_reqs] == [bearer, bearer]
    assert path.read_bytes() == before

    # The next run starts again from the saved token.
    platform.hub.on("GET", "/velks", json=[])
    assert hub("list").rc == 0
    assert len(platform.acc.requests) == (2 if refreshed else 0)
    assert path.read_bytes() == before


def test_failed_refresh_sends_nothing_to_the_hub(hub, platform, home):
    login_token(home, {**TOKEN, "expires_in": int(time.time()) - 10})
    platform.acc.on("POST", "/oauth2/token", status=401,
                    json={"error": "invalid refresh token"})
    r = hub("list")
    assert (r.rc, r.out) == (1, "")
    text = unstamp(r.err)
    assert text.startswith(LIST_FAILED) and "invalid refresh token" in text.splitlines()[0]
    assert re.fullmatch(r"Request ID: [A-Za-z0-9_-]{16}", text.splitlines()[-1]), text
    assert platform.hub.requests == []
    assert len(platform.acc.requests) == 1


# --------------------------------------------------------------------------
# Request ids


def test_request_id_is_shared_by_all_requests_of_a_run(hub, platform, keys):
    r_fd, w_fd = os.pipe()

    def tell_pid():
        os.write(w_fd, struct.pack("<I", os.getpid()))

    platform.hub.on("POST", "/velks", times=2)
    start = time.time_ns()
    r = hub("reg", "a", "b", preexec_fn=tell_pid)
    end = time.time_ns()
    os.close(w_fd)
    pid = os.read(r_fd, 4)
    os.close(r_fd)
    assert r.rc == 0, r

    ids = [q.header("X-Reqid") for q in platform.hub.requests]
    assert len(ids) == 2 and ids[0] == ids[1]
    assert REQID_RE.fullmatch(ids[0]), ids[0]
    raw = base64.urlsafe_b64decode(ids[0])
    assert len(raw) == 12
    assert raw[:4] == pid
    [ns] = struct.unpack("<Q", raw[4:])
    assert start - 10**9 <= ns <= end + 10**9


def test_request_id_of_a_failed_call_is_the_one_sent(hub, platform, keys):
    platform.hub.on("GET", "/velks", status=500, json={"error": "boom"},
                    headers=[("X-Reqid", "server-side-id"), ("X-Log", "a"), ("X-Log", "b")])
    r = hub("list")
    assert (r.rc, r.out) == (1, "")
    [req] = platform.requests
    assert unstamp(r.err) == remote_error(LIST_FAILED + "boom", req.header("X-Reqid"))
    assert "server-side-id" not in r.err


# --------------------------------------------------------------------------
# Decoding hub replies, through `list`

JSON = "application/json"

REPLIES = [
    # id, reply options, stdout of a success or the text after the prefix of a failure
    ("json-error", dict(status=401, body='{"error":"bad token"}', content_type=JSON),
     ("err", "Please login with username/password or access key/secret key first.")),
    ("json-charset", dict(status=401, body='{"error":"bad token"}',
                          content_type="application/json; charset=utf-8"),
     ("err", "Please login with username/password or access key/secret key first.")),
    ("json-blank-before-params", dict(status=401, body='{"error":"bad token"}',
                                      content_type="application/json ; charset=utf-8"),
     ("err", "Please login with username/password or access key/secret key first.")),
    ("json-type-in-capitals", dict(status=401, body='{"error":"bad token"}',
                                   content_type="Application/JSON"),
     ("err", "Unauthorized")),
    ("text-500", dict(status=500, body="oops", content_type="text/plain"),
     ("err", "Internal Server Error")),
    ("json-body-as-text", dict(status=500, body='{"error":"boom"}', content_type="text/plain"),
     ("err", "Internal Server Error")),
    ("504-empty", dict(status=504),
     ("err", "Your request was timeout, please check your network and try again")),
    ("504-html", dict(status=504, body="<html>timeout</html>", content_type="text/html"),
     ("err", "Your request was timeout, please check your network and try again")),
    ("json-without-error", dict(status=400, body='{"message": "x"}', content_type=JSON),
     ("err", '{"message": "x"}')),
    ("json-error-number", dict(status=400, body='{"error":5}', content_type=JSON),
     ("err", '{"error":5}')),
    ("json-array", dict(status=400, body='["error"]', content_type=JSON), ("err", '["error"]')),
    ("json-invalid", dict(status=400, body="not json", content_type=JSON), ("err", "not json")),
    ("json-length-0", dict(status=400, body="", content_type=JSON), ("err", "Bad Request")),
    ("untranslated-trailing-blank", dict(status=400, body='{"error":"Gateway Timeout "}',
                                         content_type=JSON), ("err", "Gateway Timeout ")),
    ("untranslated-case", dict(status=400, body='{"error":"gateway timeout"}', content_type=JSON),
     ("err", "gateway timeout")),
    ("own-reason-phrase", dict(status=502, body="x", content_type="text/html", reason="Oops"),
     ("err", "Bad Gateway")),
    ("no-standard-phrase", dict(status=599, reason="Custom"), ("err", "")),
    ("201", dict(status=201, body='["a"]', content_type=JSON), ("err", "Created")),
    ("202-empty", dict(status=202), ("err", "Accepted")),
    ("204", dict(status=204), ("ok", "")),
    ("200-length-0", dict(status=200), ("ok", "")),
    ("close-delimited", dict(body='["a","b"]', content_type=JSON, no_content_length=True),
     ("ok", "a\nb\n")),
    ("chunked", dict(body='["a","b"]', content_type=JSON, chunked=True), ("ok", "a\nb\n")),
    ("text-content-type", dict(body='["a"]', content_type="text/plain"), ("ok", "a\n")),
    ("trailing-bytes", dict(body='["a"] and more', content_type=JSON), ("ok", "a\n")),
]


@pytest.mark.parametrize("reply,want", [r[1:] for r in REPLIES], ids=[r[0] for r in REPLIES])
def test_reply_decoding(hub, platform, keys, reply, want):
    platform.hub.on("GET", "/velks", **reply)
    r = hub("list")
    [req] = platform.requests
    kind, text = want
    if kind == "ok":
        assert (r.rc, r.out, r.err) == (0, text, "")
    else:
        assert (r.rc, r.out) == (1, "")
        assert unstamp(r.err) == remote_error(LIST_FAILED + text, req.header("X-Reqid"))


BROKEN = [
    ("server-closes-mid-reply", dict(body='["alpha","beta"]', content_type=JSON, close_after=5)),
    ("object-for-list", dict(body='{"a":1}', content_type=JSON)),
    ("numbers-for-names", dict(body="[1,2]", content_type=JSON)),
    ("mixed-list", dict(body='["a",5]', content_type=JSON)),
    ("not-json", dict(body="not json", content_type=JSON)),
    ("truncated-json", dict(body='["a",', content_type=JSON)),
    ("empty-of-unknown-length", dict(no_content_length=True)),
]


@pytest.mark.parametrize("reply", [b[1] for b in BROKEN], ids=[b[0] for b in BROKEN])
def test_broken_reply_is_a_clear_failure(hub, platform, keys, reply):
    platform.hub.on("GET", "/velks", **reply)
    r = hub("list", timeout=15)
    assert (r.rc, r.out) == (1, ""), r
    [req] = platform.requests
    lines = unstamp(r.err).splitlines()
    assert lines[0].startswith(LIST_FAILED) and lines[0] != LIST_FAILED, lines
    assert lines[-1] == "Request ID: " + req.header("X-Reqid")
