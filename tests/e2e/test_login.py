"""`login`: both kinds of credentials, where user and password come from
(arguments, flags, prompts, a terminal), what is saved, and the token
endpoint's failures."""

import fcntl
import json
import os
import select
import stat
import subprocess
import termios
import time

import pytest

from conftest import (BIN, CLIENT_ID, CLIENT_SECRET, PORTAL_URL, add_secret, assert_no_secret,
                      base_env, login_keys, login_token, unstamp)

PARAGRAPH = ("Login with your email(or access key) and password(or secret key) to proceed with velk.\n"
             f"If you don't have the required credentials, navigate to {PORTAL_URL} to create one.\n")
USER_PROMPT = "Email or access key: "
PASSWORD_PROMPT = "Password or secret key: "
FORM = "application/x-www-form-urlencoded"
TOKEN_KEYS = ["access_token", "refresh_token", "expires_in", "uid", "ssid"]

SK = "sk-e2e2-login-secret"
PW = "pw-e2e2-login-password"
for _s in (SK, PW, "sk-e2e2-typed-secret"):
    add_secret(_s)

# Credentials saved before a login, to see what the login replaces.
OLD_KEYS = ("AK-e2e2-old", "sk-e2e2-old-secret")
OLD_TOKEN = {"access_token": "at-e2e2-old", "refresh_token": "rt-e2e2-old", "expires_in": 0,
             "uid": 3, "ssid": "old"}


@pytest.fixture
def login(run, platform):
    def _login(*args, input=None, **kw):
        return run(["--config", platform.hosts_file, "login", *args], input=input, **kw)
    return _login


def zvelk_dir(home):
    return home / ".zvelk"


def saved_pair(home):
    path = zvelk_dir(home) / ".digestauth"
    return path.read_text() if path.exists() else None


def pair_json(ak, sk):
    return json.dumps({"access_key": ak, "secret_key": sk}, separators=(",", ":"),
                      ensure_ascii=False)


def assert_private_file(path):
    assert stat.S_IMODE(path.stat().st_mode) == 0o600, oct(path.stat().st_mode)
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700, oct(path.parent.stat().st_mode)


def save_both_kinds(home):
    login_keys(home, *OLD_KEYS)
    login_token(home, OLD_TOKEN)


# --------------------------------------------------------------------------
# Access key and secret key: saved as typed (or trimmed), nothing sent.

KEY_PAIR_LOGINS = [
    # args, stdin, stdout, saved (access key, secret key)
    (["AK-e2e2", SK], None, "", ("AK-e2e2", SK)),
    ([" AK-e2e2 ", f"\t{SK} "], None, "", (" AK-e2e2 ", f"\t{SK} ")),
    (["-u", " AK-e2e2 ", "-p", f"\t{SK} "], None, PARAGRAPH, ("AK-e2e2", SK)),
    (["--username=AK-e2e2", f"--password={SK}"], None, PARAGRAPH, ("AK-e2e2", SK)),
    (["-u", "AK-e2e2", "-p", SK, "extra"], None, PARAGRAPH, ("AK-e2e2", SK)),
    (["-p", f" {SK} "], "  AK-e2e2 \n", PARAGRAPH + USER_PROMPT, ("AK-e2e2", SK)),
    (["-p", SK], "AK-e2e2\r\nignored\n", PARAGRAPH + USER_PROMPT, ("AK-e2e2", SK)),
    # Two arguments but a flag set: no paragraph, and the flag rule applies.
    (["AK-other", "sk-other", "-p", SK], "AK-e2e2\n", USER_PROMPT, ("AK-e2e2", SK)),
    # Names close to the password-login ones are access keys.
    (["Root", SK], None, "", ("Root", SK)),
    (["VEXATEST", SK], None, "", ("VEXATEST", SK)),
    (["root ", SK], None, "", ("root ", SK)),
    (["vexatest2", SK], None, "", ("vexatest2", SK)),
    (["AK-e2e2", ""], None, "", ("AK-e2e2", "")),
]


@pytest.mark.parametrize("args,stdin,out,pair", KEY_PAIR_LOGINS, ids=lambda v: repr(v))
def test_key_pair_login(login, platform, home, args, stdin, out, pair):
    save_both_kinds(home)
    r = login(*args, input=stdin)
    assert (r.rc, r.out, r.err) == (0, out, "")
    path = zvelk_dir(home) / ".digestauth"
    assert path.read_text() == pair_json(*pair)
    assert_private_file(path)
    assert not (zvelk_dir(home) / ".otoken").exists()
    assert platform.requests == []


def test_a_password_in_the_portal_url_is_shown_as_stars(login):
    add_secret("pw-e2e2-portal")
    r = login("-u", "AK-e2e2", "-p", SK,
              env_extra={"ZVELK_PORTAL_URL": "https://ops:pw-e2e2-portal@portal.e2e.invalid/s"})
    assert (r.rc, r.err) == (0, ""), r
    assert r.out == PARAGRAPH.replace(PORTAL_URL, "https://ops:***@portal.e2e.invalid/s")


def test_key_pair_login_needs_no_acc_entry(run, platform, home, workspace):
    hosts = platform.write_hosts(workspace.root / "noacc.json", omit=("acc",))
    r = run(["--config", hosts, "login", "AK-e2e2", SK])
    assert (r.rc, r.out, r.err) == (0, "", "")
    assert saved_pair(home) == pair_json("AK-e2e2", SK)


def test_key_pair_login_creates_private_dir(login, home):
    r = login("AK-e2e2", SK)
    assert (r.rc, r.out, r.err) == (0, "", "")
    assert_private_file(zvelk_dir(home) / ".digestauth")


def test_key_pair_login_replaces_a_longer_file(login, home):
    login_keys(home, "AK-" + "x" * 200, "sk-" + "y" * 200)
    assert login("AK-e2e2", SK).rc == 0
    assert saved_pair(home) == pair_json("AK-e2e2", SK)


# --------------------------------------------------------------------------
# E-mail address (or "root", "vexatest") and password: exchanged for a token.

TOKEN_REPLIES = [
    # reply, lifetime (None: no expiry), stored members other than expires_in
    ({"access_token": "at-e2e2-1", "refresh_token": "rt-e2e2-1", "expires_in": 3600, "uid": 7,
      "ssid": "ss-1"}, 3600, {"access_token": "at-e2e2-1", "refresh_token": "rt-e2e2-1", "uid": 7,
                              "ssid": "ss-1"}),
    ({"access_token": "at-e2e2-2"}, None,
     {"access_token": "at-e2e2-2", "refresh_token": "", "uid": 0, "ssid": ""}),
    ({"ssid": "s", "expires_in": 0, "uid": 4294967295, "unknown": [1], "access_token": "at-e2e2-3"},
     None, {"access_token": "at-e2e2-3", "refresh_token": "", "uid": 4294967295, "ssid": "s"}),
]


def _token_body(user, password):
    from urllib.parse import quote_plus
    return (f"client_id={CLIENT_ID}&client_secret={CLIENT_SECRET}&grant_type=password"
            f"&password={quote_plus(password)}&scope=Scope&username={quote_plus(user)}")


def assert_token_request(req, user, password):
    assert (req.service, req.method, req.target) == ("acc", "POST", "/oauth2/token")
    assert req.header("Content-Type") == FORM
    assert req.header("Authorization") is None
    assert req.body.decode() == _token_body(user, password)


@pytest.mark.parametrize("reply,lifetime,stored", TOKEN_REPLIES, ids=["full", "token-only", "no-expiry"])
def test_password_login_saves_the_token(login, platform, home, reply, lifetime, stored):
    for key in ("access_token", "refresh_token"):
        add_secret(reply.get(key))
    save_both_kinds(home)
    platform.acc.on("POST", "/oauth2/token", json=reply)
    before = int(time.time())
    r = login("me@example.com", PW)
    after = int(time.time())
    assert (r.rc, r.out, r.err) == (0, "", "")
    [req] = platform.requests
    assert_token_request(req, "me@example.com", PW)

    path = zvelk_dir(home) / ".otoken"
    text = path.read_text()
    pairs = json.loads(text, object_pairs_hook=lambda p: p)
    assert [k for k, _ in pairs] == TOKEN_KEYS
    token = dict(pairs)
    assert text == json.dumps(token, separators=(",", ":"))
    expires = token.pop("expires_in")
    if lifetime is None:
        assert expires == 0
    else:
        assert before + lifetime <= expires <= after + lifetime
    assert token == stored
    assert_private_file(path)
    assert not (zvelk_dir(home) / ".digestauth").exists()


@pytest.mark.parametrize("args,stdin,out,user,password", [
    (["root", PW], None, "", "root", PW),
    (["vexatest", PW], None, "", "vexatest", PW),
    (["@", ""], None, "", "@", ""),
    (["-u", " me+x@example.com\t", "-p", " p&ss w0rd=%/ "], None, PARAGRAPH,
     "me+x@example.com", "p&ss w0rd=%/"),
    (["-p", PW], " root \n", PARAGRAPH + USER_PROMPT, "root", PW),
    ([" me@example.com ", f" {PW} "], None, "", " me@example.com ", f" {PW} "),
], ids=repr)
def test_password_login_form(login, platform, home, args, stdin, out, user, password):
    """Who logs in by password, and the form sent: keys sorted, values
    form-encoded, trimmed unless given as the two arguments."""
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "at-e2e2-form"})
    add_secret("at-e2e2-form")
    r = login(*args, input=stdin)
    assert (r.rc, r.out, r.err) == (0, out, "")
    [req] = platform.requests
    assert_token_request(req, user, password)
    assert json.loads((zvelk_dir(home) / ".otoken").read_text())["access_token"] == "at-e2e2-form"


TOKEN_FAILURES = [
    # status, body, content type, the line printed
    (401, '{"error":"E"}', "application/json", "LoginByPassword failed: 401 -  ==> E\n"),
    (401, '{"error":"E","error_code":4001,"error_description":"d"}', "application/json",
     "LoginByPassword failed: 4001 -  ==> E\n"),
    (400, '{"error_code":4002}', "application/json",
     "LoginByPassword failed: 4002 -  ==> invalid response: 400 Bad Request\n"),
    (502, "<html>bad gateway</html>", "text/html",
     "LoginByPassword failed: 502 -  ==> invalid response: 502 Bad Gateway\n"),
    (502, "", None, "LoginByPassword failed: 502 -  ==> invalid response: 502 Bad Gateway\n"),
    (403, '{"error":""}', "application/json",
     "LoginByPassword failed: 403 -  ==> invalid response: 403 Forbidden\n"),
]


@pytest.mark.parametrize("status,body,ctype,line", TOKEN_FAILURES,
                         ids=[f"{s}-{b[:12]}" for s, b, _, _ in TOKEN_FAILURES])
def test_token_endpoint_failure(login, platform, home, status, body, ctype, line):
    save_both_kinds(home)
    before = {p.name: p.read_bytes() for p in zvelk_dir(home).iterdir()}
    platform.acc.on("POST", "/oauth2/token", status=status, body=body, content_type=ctype)
    r = login("me@example.com", PW)
    assert (r.rc, r.out, r.err) == (255, line, "")
    assert len(platform.requests) == 1
    assert {p.name: p.read_bytes() for p in zvelk_dir(home).iterdir()} == before


def test_token_reply_that_is_not_a_token(login, platform, home):
    save_both_kinds(home)
    platform.acc.on("POST", "/oauth2/token", body="<html>ok</html>", content_type="text/html")
    r = login("me@example.com", PW)
    assert (r.rc, r.err) == (255, "")
    assert r.out.startswith("LoginByPassword failed: 9998 -  ==> ") and r.out.count("\n") == 1
    assert saved_pair(home) == pair_json(*OLD_KEYS)


@pytest.mark.parametrize("acc", ["http://127.0.0.1:1", None], ids=["closed-port", "no-acc-entry"])
def test_token_endpoint_unreachable(run, platform, home, workspace, acc):
    """Without an `acc` entry the token URL is the bare path, which cannot
    be sent."""
    save_both_kinds(home)
    path = workspace.root / "acc.json"
    hosts = (platform.write_hosts(path, acc=acc) if acc
             else platform.write_hosts(path, omit=("acc",)))
    r = run(["--config", hosts, "login", "me@example.com", PW])
    assert (r.rc, r.err) == (255, "")
    assert r.out.startswith("LoginByPassword failed: 0 -  ==> ") and r.out.count("\n") == 1
    assert r.out.strip() != "LoginByPassword failed: 0 -  ==>"
    assert saved_pair(home) == pair_json(*OLD_KEYS)


def test_password_login_replaces_key_pair_and_back(login, platform, home):
    login_keys(home, *OLD_KEYS)
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "at-e2e2-swap"})
    add_secret("at-e2e2-swap")
    assert login("me@example.com", PW).rc == 0
    assert sorted(p.name for p in zvelk_dir(home).iterdir()) == [".otoken"]
    assert login("AK-e2e2", SK).rc == 0
    assert sorted(p.name for p in zvelk_dir(home).iterdir()) == [".digestauth"]


# --------------------------------------------------------------------------
# Prompts that cannot be answered (stdin not a terminal, or at its end).

PROMPT_FAILURES = [
    # args, stdin, stdout, error
    (["-u", "AK-e2e2"], None, PARAGRAPH + PASSWORD_PROMPT,
     "Failed to read password from command-line."),
    (["-u", "AK-e2e2"], f"{SK}\n", PARAGRAPH + PASSWORD_PROMPT,
     "Failed to read password from command-line."),
    (["-u", "me@example.com"], f"{PW}\n", PARAGRAPH + PASSWORD_PROMPT,
     "Failed to read password from command-line."),
    (["one", "two", "three"], "AK-e2e2\n", PARAGRAPH + USER_PROMPT + PASSWORD_PROMPT,
     "Failed to read password from command-line."),
    ([], None, PARAGRAPH + USER_PROMPT, "Failed to read email from command-line."),
    ([], "", PARAGRAPH + USER_PROMPT, "Failed to read email from command-line."),
    ([], "AK-e2e2", PARAGRAPH + USER_PROMPT, "Failed to read email from command-line."),
    (["-p", SK], "", PARAGRAPH + USER_PROMPT, "Failed to read email from command-line."),
    (["AK-e2e2"], None, PARAGRAPH + USER_PROMPT, "Failed to read email from command-line."),
]


@pytest.mark.parametrize("args,stdin,out,error", PROMPT_FAILURES, ids=repr)
def test_prompt_failure_keeps_saved_login(login, platform, home, args, stdin, out, error):
    save_both_kinds(home)
    r = login(*args, input=stdin, timeout=10)
    assert r.rc == 1
    if out.endswith(PASSWORD_PROMPT):
        # Whether a failed password reader still ends the prompt line is open.
        assert r.out in (out, out + "\n")
    else:
        assert r.out == out
    assert unstamp(r.err) == error + "\n"
    assert saved_pair(home) == pair_json(*OLD_KEYS)
    assert json.loads((zvelk_dir(home) / ".otoken").read_text()) == OLD_TOKEN
    assert platform.requests == []


# --------------------------------------------------------------------------
# Prompts on a terminal: the password is read from fd 0 without echo.


class Terminal:
    """Runs the binary with a pseudo-terminal as its controlling terminal,
    stdin and stdout; stderr is a pipe."""

    def __init__(self, args, env, cwd):
        self.master, self.slave = os.openpty()
        self.echo_at_start = bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

        def make_controlling_tty():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([str(BIN), *args], stdin=self.slave, stdout=self.slave,
                                     stderr=subprocess.PIPE, env=env, cwd=str(cwd),
                                     preexec_fn=make_controlling_tty)
        self.output = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return False
            self.output += data
            return bool(data)
        return False

    def wait_for(self, text: str, timeout=10):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            if not self._read(0.1) and (self.proc.poll() is not None
                                        or time.monotonic() > deadline):
                raise AssertionError(f"no {text!r} on the terminal; got {self.output!r}")

    def echo(self) -> bool:
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def wait_for_echo_off(self, timeout=10):
        deadline = time.monotonic() + timeout
        while self.echo():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("the password prompt did not turn the terminal echo off")
            time.sleep(0.01)

    def type(self, text: str):
        os.write(self.master, text.encode())

    def finish(self, timeout=10):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("zvelkctl did not end after the answers")
        while self._read(0.2):
            pass
        self.err = self.proc.stderr.read().decode()
        self.out = self.output.decode().replace("\r\n", "\n")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def terminal(workspace, platform):
    started = []

    def _start(args):
        env = base_env(workspace.home, platform, workspace.tmp)
        t = Terminal(["--config", str(platform.hosts_file), *args], env, workspace.work)
        started.append((args, t))
        return t

    yield _start
    for args, t in started:
        workspace.transcript.append(f"$ zvelkctl {' '.join(args)} (on a terminal)\n"
                                    f"{t.output.decode(errors='replace')}")
        t.close()


TYPED = "  sk-e2e2-typed-secret \n"

TERMINAL_LOGINS = [
    # args, typed user (None: no user prompt), typed password, out, saved pair
    (["-u", " AK-e2e2 "], None, TYPED, PARAGRAPH + PASSWORD_PROMPT + "\n",
     ("AK-e2e2", "sk-e2e2-typed-secret")),
    (["-u", "AK-e2e2"], None, "\n", PARAGRAPH + PASSWORD_PROMPT + "\n", ("AK-e2e2", "")),
    ([], " AK-e2e2\n", TYPED,
     PARAGRAPH + USER_PROMPT + " AK-e2e2\n" + PASSWORD_PROMPT + "\n",
     ("AK-e2e2", "sk-e2e2-typed-secret")),
    (["AK-ignored"], "AK-e2e2\n", TYPED,
     PARAGRAPH + USER_PROMPT + "AK-e2e2\n" + PASSWORD_PROMPT + "\n",
     ("AK-e2e2", "sk-e2e2-typed-secret")),
]


@pytest.mark.parametrize("args,user,password,out,pair", TERMINAL_LOGINS, ids=repr)
def test_password_prompt_on_a_terminal(terminal, home, platform, args, user, password, out, pair):
    t = terminal(["login", *args])
    assert t.echo_at_start
    if user is not None:
        t.wait_for(USER_PROMPT)
        t.type(user)
    t.wait_for(PASSWORD_PROMPT)
    t.wait_for_echo_off()
    t.type(password)
    t.finish()
    assert (t.proc.returncode, t.err) == (0, ""), (t.out, t.err)
    assert t.out == out
    assert "typed-secret" not in t.out
    assert_no_secret(t.out + t.err)
    assert t.echo(), "the terminal echo was not restored"
    assert saved_pair(home) == pair_json(*pair)
    assert platform.requests == []


def test_password_typed_for_an_email_login_is_sent_not_shown(terminal, home, platform):
    platform.acc.on("POST", "/oauth2/token", json={"access_token": "at-e2e2-tty"})
    add_secret("at-e2e2-tty")
    t = terminal(["login", "-u", "me@example.com"])
    t.wait_for(PASSWORD_PROMPT)
    t.wait_for_echo_off()
    t.type(f"{PW}\n")
    t.finish()
    assert (t.proc.returncode, t.err) == (0, "")
    assert t.out == PARAGRAPH + PASSWORD_PROMPT + "\n"
    assert_no_secret(t.out)
    [req] = platform.requests
    assert_token_request(req, "me@example.com", PW)
