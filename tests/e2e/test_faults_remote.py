"""Faults of the remote side and of the tool's own output: app names that
would leave the app's path, servers that stall, close mid-reply or answer
garbage, token endpoints that fail at login and refresh, hostile server
text, passwords in URLs, and standard output that cannot be written."""

import json
import os
import re
import signal
import time

import pytest

from conftest import add_secret, login_keys, login_token, unstamp

AK = "AK-e2e2-faults"
SK = "sk-e2e2-faults-secret"
add_secret(SK)
URL_PASSWORD = "pw-e2e2-in-url"
add_secret(URL_PASSWORD)

TOKEN = {"access_token": "at-e2e2-faults", "refresh_token": "rt-e2e2-faults", "expires_in": 0,
         "uid": 7, "ssid": "s"}
REQID_LINE = re.compile(r"Request ID: [A-Za-z0-9_-]{16}\n")
LIST_FAILED = "Failed to list velk apps: "

# A stall limit short enough for tests; a run must end well before `run`'s
# own time-out.
STALL = {"ZVELK_STALL_TIMEOUT": "1"}


@pytest.fixture
def keys(home):
    return login_keys(home, AK, SK)


@pytest.fixture
def hub(run, platform):
    def _hub(*args, env=None, **kw):
        return run(["--config", platform.hosts_file, *args], env_extra=env, **kw)
    return _hub


def remote_failure(r, prefix):
    """The error text of a -2 failure (its first line without `prefix`),
    after checking the request id line and the exit status."""
    assert r.rc == 1, r
    text = unstamp(r.err)
    first, rest = text.split("\n", 1)
    assert first.startswith(prefix), text
    assert REQID_LINE.fullmatch(rest), text
    return first[len(prefix):]


# --------------------------------------------------------------------------
# App names that would address another hub route

BAD_NAMES = ["", ".", ".."]
NAME_COMMANDS = [
    ["unreg"], ["reg"], ["info"], ["apply"], ["apply", "-u"], ["version", "-r", "-v", "1"],
    ["version", "-l"], ["versions"], ["chdesc", "-d", "new"], ["chmode", "-m", "1"], ["chver", "-c", "1"],
    ["rmversion"], ["resize", "-n", "1"], ["state"], ["start"], ["stop"], ["restart"],
    ["upgrade"], ["env"], ["log"], ["log", "-b", "-v", "1"], ["buildlog", "-v", "1"],
    ["build", "-f", "."], ["chflavor"], ["pushimage", "img:1"],
]


@pytest.mark.parametrize("name", BAD_NAMES, ids=["empty", "dot", "dotdot"])
@pytest.mark.parametrize("cmd", NAME_COMMANDS, ids=" ".join)
def test_app_names_leaving_the_app_path_are_refused(hub, platform, keys, cmd, name):
    r = hub(cmd[0], name, *cmd[1:], input="0\n")
    assert (r.rc, r.out) == (1, ""), r
    assert unstamp(r.err) == (f"Invalid velk app name '{name}': an app name cannot be empty, "
                              "'.' or '..'.\n")
    assert platform.requests == []


def test_a_bad_name_among_several_stops_before_any_request(hub, platform, keys):
    r = hub("unreg", "good1", "..")
    assert r.rc == 1 and "Invalid velk app name '..'" in r.err
    assert platform.requests == []


def test_a_name_like_another_routes_segment_is_sent(hub, platform, keys):
    platform.hub.on("DELETE", "/velks/self")
    r = hub("unreg", "self")
    assert r.rc == 0, r
    assert [q.target for q in platform.requests] == ["/v1/velk/velks/self"]


# --------------------------------------------------------------------------
# Stalls: no byte moving for the stall limit ends the exchange

def stalled(service) -> str:
    return f"connection to 127.0.0.1:{service.port} stalled: no data sent or received for 1 seconds"


def test_stall_limit_ends_a_silent_hub(hub, platform, keys):
    platform.hub.on("GET", "/velks", json=[], delay=15)
    began = time.monotonic()
    r = hub("list", env=STALL)
    assert time.monotonic() - began < 10
    text = remote_failure(r, LIST_FAILED)
    assert text == f'Get "{platform.hub.url("/velks")}": {stalled(platform.hub)}'
    assert r.out == ""


def test_stall_limit_ends_a_hub_reply_stalling_mid_body(hub, platform, keys):
    platform.hub.on("GET", "/velks", json=["aaaa", "bbbb"], hang_after=5)
    r = hub("list", env=STALL)
    assert stalled(platform.hub) in remote_failure(r, LIST_FAILED)
    assert r.out == ""


@pytest.mark.parametrize("where", ["silent", "mid-body"])
def test_stall_limit_ends_the_log_service(hub, platform, keys, where):
    reply = {"delay": 15} if where == "silent" else {"hang_after": 3}
    platform.log.on("GET", re.compile(r"/.*"), body=b"log lines", **reply)
    r = hub("log", "app1", "-s", "201410261411", env=STALL)
    assert r.rc == 1 and r.out == ""
    assert stalled(platform.log) in unstamp(r.err), r


def test_stall_limit_ends_the_build_log_download_after_what_arrived(hub, platform, keys):
    platform.hub.on("GET", "/velks/app1/buildlog", json={"log_url": platform.buildlog.url("/l")})
    platform.buildlog.on("GET", "/l", body=b"step 1\nstep 2\n", hang_after=7)
    r = hub("log", "app1", "-b", "-v", "2", env=STALL)
    assert (r.rc, r.out) == (1, "step 1\n")
    assert unstamp(r.err) == f"Retrieve build log failed: {stalled(platform.buildlog)}\n"


def test_stall_limit_ends_the_token_endpoint_at_login(run, platform, home, keys):
    before = keys.read_bytes()
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "x"}, delay=15)
    r = run(["--config", platform.hosts_file, "login", "me@example.com", "pw-e2e2"],
            env_extra=STALL)
    assert (r.rc, r.err) == (255, "")
    assert r.out == f"LoginByPassword failed: 0 -  ==> {stalled(platform.acc)}\n"
    assert keys.read_bytes() == before
    assert not (home / ".zvelk" / ".otoken").exists()


def test_stall_limit_ends_the_token_endpoint_at_refresh(hub, platform, home):
    saved = login_token(home, {**TOKEN, "expires_in": int(time.time()) - 10})
    before = saved.read_bytes()
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "x"}, delay=15)
    r = hub("list", env=STALL)
    assert stalled(platform.acc) in remote_failure(r, LIST_FAILED)
    assert platform.hub.requests == []
    assert saved.read_bytes() == before


def test_stall_limit_ends_the_update_site(run, platform):
    platform.site.on("GET", "/zvelkctl-linux-386?stat", json={"hash": "h"}, delay=15)
    r = run(["-u"], input="y\n", env_extra=STALL)
    assert r.rc == 1
    assert stalled(platform.site) in unstamp(r.err)


def test_a_slow_but_moving_reply_is_no_stall(hub, platform, keys):
    # The reply starts after 1.5 s of silence: within a 3 s limit.
    platform.hub.on("GET", "/velks", json=["aaaaa"], delay=1.5)
    r = hub("list", env={"ZVELK_STALL_TIMEOUT": "3"})
    assert (r.rc, r.out, r.err) == (0, "aaaaa\n", "")


# --------------------------------------------------------------------------
# Servers closing mid-reply or answering garbage

@pytest.mark.parametrize("reply,reason", [
    ({"json": ["aaaa", "bbbb"], "close_after": 5}, "Transferred a partial file"),
    ({"body": b"<html>oops</html>", "content_type": "text/html"}, "parse error"),
    ({"body": b"\x00\xff\x1b[2J" * 10, "content_type": "application/json"}, ""),
    ({"json": {"not": "a list"}}, "cannot decode object"),
    ({"body": b"", "no_content_length": True}, ""),
], ids=["closed-mid-body", "html", "binary", "wrong-shape", "empty-close-delimited"])
def test_hub_closing_mid_reply_or_answering_garbage(hub, platform, keys, reply, reason):
    platform.hub.on("GET", "/velks", **reply)
    r = hub("list")
    text = remote_failure(r, LIST_FAILED)
    assert reason in text
    assert "\x1b" not in r.err
    assert r.out == ""


@pytest.mark.parametrize("reply", [
    {"body": b"x" * 1000, "close_after": 10},
    {"status": 500, "body": b"\x00\x01garbage", "content_type": "application/json"},
], ids=["closed-mid-body", "garbage-error"])
def test_log_service_closing_mid_reply_or_answering_garbage(hub, platform, keys, reply):
    platform.log.on("GET", re.compile(r"/.*"), **reply)
    r = hub("log", "app1", "-s", "201410261411")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err).startswith("Retrieve log failed: "), r
    assert "\x00" not in r.err and "\x01" not in r.err


def test_build_log_cut_off_prints_what_arrived_then_fails(hub, platform, keys):
    for args in (["log", "app1", "-b", "-v", "2"], ["buildlog", "app1", "-v", "2"]):
        platform.hub.on("GET", "/velks/app1/buildlog", json={"log_url": platform.buildlog.url("/l")})
        platform.buildlog.on("GET", "/l", body=b"step 1\nstep 2\nstep 3\n", close_after=9)
        r = hub(*args)
        assert (r.rc, r.out) == (1, "step 1\nst"), r
        assert re.fullmatch(r"Retrieve build log failed: Transferred a partial file: .+\n",
                            unstamp(r.err)), r


# --------------------------------------------------------------------------
# Token endpoint: replies without a token are failures, at login and refresh

NO_TOKEN = "oauth2: server response missing access_token"


@pytest.mark.parametrize("body", ["{}", "null", '{"access_token":""}',
                                  '{"refresh_token":"rt-e2e2-x","expires_in":60}'])
def test_login_without_an_access_token_saves_nothing(run, platform, home, keys, body):
    before = keys.read_bytes()
    platform.acc.on("POST", "/oauth2/token", body=body, content_type="application/json")
    r = run(["--config", platform.hosts_file, "login", "me@example.com", "pw-e2e2"])
    assert (r.rc, r.err, r.out) == (255, "", f"LoginByPassword failed: 9998 -  ==> {NO_TOKEN}\n")
    assert keys.read_bytes() == before
    assert not (home / ".zvelk" / ".otoken").exists()


@pytest.mark.parametrize("reply,reason", [
    ({"status": 500, "body": b"down"}, "invalid response: 500 Internal Server Error"),
    ({"json": {}}, NO_TOKEN),
    ({"body": b"<html>", "content_type": "text/html"}, "parse error"),
    ({"json": {"access_token": "at-e2e2-new"}, "close_after": 5}, "Transferred a partial file"),
], ids=["500", "empty-object", "garbage", "closed-mid-reply"])
def test_token_endpoint_failing_during_refresh(hub, platform, home, reply, reason):
    saved = login_token(home, {**TOKEN, "expires_in": int(time.time()) - 10})
    before = saved.read_bytes()
    platform.acc.on("POST", "/oauth2/token", **reply)
    r = hub("list")
    assert reason in remote_failure(r, LIST_FAILED)
    assert platform.hub.requests == []
    assert saved.read_bytes() == before


def test_login_fails_when_the_other_login_cannot_be_removed(run, platform, home):
    # A token that cannot be removed would win over the key pair just saved.
    blocker = home / ".zvelk" / ".otoken"
    blocker.mkdir(parents=True)
    (blocker / "x").write_text("")
    r = run(["--config", platform.hosts_file, "login", AK, SK])
    assert (r.rc, r.err) == (255, "")
    assert r.out == f"LoginByAccessKey failed:  ==> remove {blocker}: is a directory\n"


def as_nobody():
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def open_to_nobody(workspace):
    for d in (workspace.root.parent, workspace.root, workspace.work):
        d.chmod(0o711)


@pytest.mark.parametrize("kind", ["password", "keys"])
def test_read_only_home_keeps_the_previous_login(run, platform, home, workspace, kind):
    # The home and its .zvelk belong to someone else: the user may read but
    # not write there.
    saved = login_keys(home, "AK-e2e2-old", "sk-e2e2-old-secret")
    before = saved.read_bytes()
    open_to_nobody(workspace)
    (home / ".zvelk").chmod(0o755)
    home.chmod(0o755)
    saved.chmod(0o644)
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "at-e2e2-ro"})
    user = "me@example.com" if kind == "password" else AK
    r = run(["--config", platform.hosts_file, "login", user, SK], preexec_fn=as_nobody)
    assert (r.rc, r.err) == (255, ""), r
    label = "LoginByPassword" if kind == "password" else "LoginByAccessKey"
    assert r.out.startswith(f"{label} failed: ") and "permission denied" in r.out, r
    assert saved.read_bytes() == before
    assert sorted(p.name for p in (home / ".zvelk").iterdir()) == [".digestauth"]


# --------------------------------------------------------------------------
# Hostile server text

def test_escape_sequences_in_hub_errors_and_names_are_shown_escaped(hub, platform, keys):
    platform.hub.on("GET", "/velks", json=["ok-app", "evil\x1b]0;pwned\x07\x1b[2J", "tab\tname"])
    r = hub("list")
    assert (r.rc, r.err) == (0, "")
    assert r.out == "ok-app\nevil\\x1b]0;pwned\\x07\\x1b[2J\ntab\tname\n"

    platform.hub.on("GET", "/velks", status=500, json={"error": "bad\x1b[31m red\rline"})
    r = hub("list")
    assert remote_failure(r, LIST_FAILED) == "bad\\x1b[31m red\\x0dline"


# C1 controls (CSI as UTF-8 and as a raw byte), a right-to-left override,
# isolates and a line separator: each would move the cursor or make the text
# read otherwise than it is.
HOSTILE = "c1\u009b2J rlo\u202eexe.txt iso\u2066x\u2069 ls\u2028next"
HOSTILE_SHOWN = ("c1\\xc2\\x9b2J rlo\\xe2\\x80\\xaeexe.txt iso\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"
                 " ls\\xe2\\x80\\xa8next")


def hostile_record(app):
    return {"velk": app, "desc": HOSTILE, "envs": {"K": HOSTILE}}


@pytest.mark.parametrize("args, replies", [
    (["list"], {"/velks": {"json": [HOSTILE]}}),
    (["info", "a"], {"/velks/a": {"json": hostile_record("a")}}),
    (["env", "a", "-l"], {"/velks/a": {"json": hostile_record("a")}}),
    (["version", "a", "-l"], {"/velks/a/imageinfo": {"json": {"images": [
        {"state": 2, "version": 1, "create_at": 0, "desc": HOSTILE}]}}}),
    (["state", "a"], {"/velks/a": {"json": {"velk": "a", "duplication": 1}},
                      "/velks/a/action": {"json": [{"index": 1, "state": HOSTILE,
                                                    "error": HOSTILE, "flavor": "M1C2"}]}}),
    (["list"], {"/velks": {"status": 500, "json": {"error": HOSTILE}}}),
], ids=["list", "info", "env", "version", "state", "error"])
def test_c1_and_format_characters_from_the_hub_are_shown_escaped(hub, platform, keys, args,
                                                                   replies):
    for route, reply in replies.items():
        platform.hub.on("POST" if route.endswith("/action") else "GET", route, **reply)
    r = hub(*args)
    shown = r.stdout + r.stderr
    assert HOSTILE_SHOWN.encode() in shown, shown
    for raw in (b"\xc2\x9b", b"\xe2\x80\xae", b"\xe2\x81\xa6", b"\xe2\x80\xa8"):
        assert raw not in shown, shown


def test_c1_and_format_characters_in_a_fatal_line_are_escaped(run, workspace, keys):
    # A file name may hold a raw 0x9b, which is no UTF-8: CSI to an 8-bit
    # terminal.
    name = os.fsdecode(b"hosts\xe2\x80\xae\xc2\x9b\x9b.json")
    r = run(["--config", str(workspace.root / name), "list"])
    assert r.rc == 1
    assert b"[FATAL]" in r.stderr and b"hosts\\xe2\\x80\\xae\\xc2\\x9b\\x9b.json" in r.stderr
    assert b"\xe2\x80\xae" not in r.stderr and b"\x9b" not in r.stderr


def test_a_huge_error_body_is_cut(hub, platform, keys):
    blob = bytes(range(256)) * (10 << 12)  # 10 MiB of binary, no "error" member
    platform.hub.on("GET", "/velks", status=500, body=blob, content_type="application/json")
    r = hub("list")
    assert r.rc == 1
    assert len(r.err) < 5000
    assert re.search(r" \.\.\. \(error text cut, \d+ more bytes\)\n", r.err), r.err[-200:]
    assert "\x1b" not in r.err and "\x00" not in r.err


def test_log_bodies_stay_byte_for_byte(hub, platform, keys):
    body = b"\x1b[31mred\x1b[0m \x00\x07\r\n"
    platform.log.on("GET", re.compile(r"/.*"), body=body)
    r = hub("log", "app1", "-s", "201410261411")
    assert (r.rc, r.err) == (0, "")
    assert r.stdout == body + b"\n"


# --------------------------------------------------------------------------
# Passwords in URLs are masked in URL errors

def test_password_in_a_hosts_file_url(hub, platform, keys, workspace):
    hosts = platform.write_hosts(workspace.root / "bad-hosts.json",
                                 velkhub=f"http://user:{URL_PASSWORD}@127.0.0.1:1/v1/%zz")
    r = hub("--config", hosts, "list")
    assert r.rc == 1
    assert 'parse "http://user:***@127.0.0.1:1/v1/%zz/velks": invalid URL escape "%zz' in r.err


def test_password_in_the_update_site(run, platform):
    site = f"http://user:{URL_PASSWORD}@127.0.0.1:1/%zz/"
    r = run(["-u"], input="y\n", env_extra={"ZVELK_HOSTING_SITE": site})
    assert r.rc == 1
    assert 'parse "http://user:***@127.0.0.1:1/%zz/zvelkctl-linux-386?stat"' in r.err


def test_password_in_a_hub_supplied_log_url(hub, platform, keys):
    platform.hub.on("GET", "/velks/app1/buildlog",
                    json={"log_url": f"http://user:{URL_PASSWORD}@127.0.0.1:1/%zz"})
    r = hub("log", "app1", "-b", "-v", "2")
    assert r.rc == 1
    assert 'parse "http://user:***@127.0.0.1:1/%zz"' in r.err


# --------------------------------------------------------------------------
# Standard output that cannot be written

def stdout_to_dev_full():
    fd = os.open("/dev/full", os.O_WRONLY)
    os.dup2(fd, 1)


def stdout_to_closed_pipe(ignore_sigpipe):
    def setup():
        rd, wr = os.pipe()
        os.close(rd)
        os.dup2(wr, 1)
        if ignore_sigpipe:
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    return setup


@pytest.mark.parametrize("args", [["list"], ["log", "app1", "-s", "201410261411"],
                                  ["log", "app1", "-b", "-v", "2"]], ids=" ".join)
def test_output_to_a_full_device_fails(hub, platform, keys, args):
    platform.hub.on("GET", "/velks", json=["aaaaa"])
    platform.log.on("GET", re.compile(r"/.*"), body=b"log text")
    platform.hub.on("GET", "/velks/app1/buildlog", json={"log_url": platform.buildlog.url("/l")})
    platform.buildlog.on("GET", "/l", body=b"build text")
    r = hub(*args, preexec_fn=stdout_to_dev_full)
    assert r.rc == 1
    assert unstamp(r.err).endswith("write /dev/stdout: no space left on device\n"), r


@pytest.mark.parametrize("ignored", [False, True], ids=["default", "sigpipe-ignored"])
@pytest.mark.parametrize("args", [["list"], ["log", "app1", "-f"]], ids=" ".join)
def test_reader_gone_ends_quietly(hub, platform, keys, args, ignored):
    platform.hub.on("GET", "/velks", json=["aaaaa"])
    platform.log.on("GET", re.compile(r"/.*"), body=b"log text", times=None)
    r = hub(*args, preexec_fn=stdout_to_closed_pipe(ignored))
    assert (r.rc, r.err) == (-signal.SIGPIPE, "")


# --------------------------------------------------------------------------
# The upload endpoint of build

UPLOAD_FAILED = "Failed to upload tar file with error: "


def upload_token():
    import base64
    policy = json.dumps({"scope": "velk-src:src/app1.tar", "deadline": 1700000000}).encode()
    return "ak-up:sig-up:" + base64.urlsafe_b64encode(policy).decode()


@pytest.mark.parametrize("reply,reason", [
    # The status decides: a 200 whose body is cut or not JSON is an upload
    # the host took (nothing of the body is used).
    ({"json": {"key": "src/app1.tar"}, "close_after": 4}, None),
    ({"body": b"<html>\x1b[2J</html>", "content_type": "text/html"}, None),
    # An error body cut short leaves the reason phrase.
    ({"status": 500, "json": {"error": "disk full"}, "close_after": 4}, "Internal Server Error"),
    ({"status": 502, "json": {"error": "\x1b[2J"}}, "\\x1b[2J"),
    ({"delay": 15}, "stalled: no data sent or received for 1 seconds"),
], ids=["closed-mid-reply", "garbage", "closed-mid-error", "escape-in-error", "stalled"])
def test_upload_endpoint_closing_mid_reply_or_answering_garbage(hub, platform, keys, workdir,
                                                                reply, reason):
    (workdir / "src").mkdir()
    (workdir / "src" / "velk.yaml").write_text("image: python\n")
    platform.hub.on("GET", "/velks/app1/new", json={"token": upload_token()})
    platform.up.on("POST", "/", **reply)
    r = hub("build", "app1", "-f", "src", env=STALL)
    if reason is None:
        assert (r.rc, r.err) == (0, ""), r
    else:
        assert reason in remote_failure(r, UPLOAD_FAILED), r
    assert "\x1b" not in r.err
