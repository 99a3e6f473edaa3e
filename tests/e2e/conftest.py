"""Harness of the end-to-end suite: runs the built zvelkctl in a fresh HOME
against the fake platform and keeps the temp dir of a failing test.

Binary: $ZVELKCTL_BIN, default <repo>/build/zvelkctl.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Optional

import pytest

from fakeplatform import FakePlatform

# The real Docker peers (daemons, registries) as fixtures of every test module.
pytest_plugins = ["dockerpeers"]

# A run started in the background of a non-interactive shell inherits SIGINT
# and SIGQUIT ignored, one started under nohup SIGHUP, and so would every
# tool the tests start (a program leaves an inherited "ignore" alone, as the
# tool does); the signal tests need them live, however the run was started.
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGQUIT, signal.SIG_DFL)
signal.signal(signal.SIGHUP, signal.SIG_DFL)

REPO = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("ZVELKCTL_BIN") or REPO / "build" / "zvelkctl")

# Deployment settings the tool reads from the environment; fixed here so
# that texts and requests are the same whatever the build was configured with.
CLIENT_ID = "0123456789abcdef0123456789abcdef01234567"
CLIENT_SECRET = "fedcba9876543210fedcba9876543210fedcba98"
CONSOLE_URL = "http://console.e2e.invalid/velk"
PORTAL_URL = "http://portal.e2e.invalid/signup"

# Texts that must never show in test output; login helpers add to it.
SECRETS = {CLIENT_SECRET}

PROXY_VARS = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"}
# CA bundles the tool honours; a test that wants one sets it.
CA_BUNDLE_VARS = {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}

# The entry point's prefix of its final error line: local date and time.
STAMP_RE = re.compile(r"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) ")

VERSION_LINE = "Tolva velk command-line tool, version: 4.2\n"


def sanitized_build() -> bool:
    """Whether the tool under test is the AddressSanitizer build."""
    with open(BIN, "rb") as f:
        return b"__asan_init" in f.read()


def add_secret(value) -> None:
    """Registers a text to hide from test output (too short ones are not
    worth hiding and would blot out ordinary text)."""
    if isinstance(value, str) and len(value) >= 4:
        SECRETS.add(value)


def redact(text: str) -> str:
    if not SECRETS:
        return text
    alts = sorted(SECRETS, key=len, reverse=True)
    return re.sub("|".join(map(re.escape, alts)), "<secret>", text)


def assert_no_secret(text: str, *extra: str) -> None:
    """Fails, without echoing the text, when a known secret appears in it."""
    for s in SECRETS | set(extra):
        if s and s in text:
            raise AssertionError("a secret appears in the output")


def unstamp(text: str) -> str:
    """Removes the "YYYY/MM/DD HH:MM:SS " prefix from every log line of
    `text`; the first line must carry it. Continuation lines of a
    multi-line error have no prefix and stay as they are."""
    lines = text.splitlines(keepends=True)
    assert lines and STAMP_RE.match(lines[0]), f"no date-time prefix on stderr: {text!r}"
    return "".join(line[20:] if STAMP_RE.match(line) else line for line in lines)


def stamp_time(text: str) -> datetime:
    """The naive date and time of the first line's prefix."""
    m = STAMP_RE.match(text)
    assert m, f"no date-time prefix: {text!r}"
    return datetime(*map(int, m.groups()))


def now_in(offset: timedelta) -> datetime:
    return datetime.now(timezone(offset)).replace(tzinfo=None)


def _save(home: Path, name: str, content: str) -> Path:
    d = Path(home) / ".zvelk"
    d.mkdir(mode=0o700, parents=True, exist_ok=True)
    p = d / name
    p.write_text(content)
    p.chmod(0o600)
    return p


def login_keys(home, ak: str, sk: str) -> Path:
    """Saves an access-key login as the tool does: $HOME/.zvelk/.digestauth."""
    add_secret(sk)
    return _save(home, ".digestauth",
                 json.dumps({"access_key": ak, "secret_key": sk}, separators=(",", ":")))


def login_token(home, token: dict) -> Path:
    """Saves a password login's token record: $HOME/.zvelk/.otoken (the dict
    as given, compact)."""
    for key in ("access_token", "refresh_token"):
        add_secret(token.get(key))
    return _save(home, ".otoken", json.dumps(token, separators=(",", ":")))


@dataclass
class Result:
    args: list
    rc: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self) -> str:
        return self.stdout.decode("utf-8", "surrogateescape")

    @property
    def err(self) -> str:
        return self.stderr.decode("utf-8", "surrogateescape")

    def __repr__(self) -> str:
        return (f"Result(args={self.args!r}, rc={self.rc}, out={redact(self.out)!r}, "
                f"err={redact(self.err)!r})")


class Workspace:
    """A per-test temp dir: home/ (HOME), work/ (default cwd), tmp/ (TMPDIR)."""

    def __init__(self, parent: Path, name: str):
        self.root = Path(tempfile.mkdtemp(prefix=re.sub(r"[^\w.-]+", "_", name)[:60] + "-",
                                          dir=parent))
        self.home = self.root / "home"
        self.work = self.root / "work"
        self.tmp = self.root / "tmp"
        for d in (self.home, self.work, self.tmp):
            d.mkdir()
        self.transcript: list = []


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)
    ws = getattr(item, "_e2e_workspace", None)
    if rep.failed and ws is not None and rep.when in ("setup", "call"):
        rep.sections.append(("e2e temp dir (kept)", str(ws.root)))
        if ws.transcript:
            rep.sections.append(("e2e runs", "\n".join(ws.transcript)))


def _failed(item) -> bool:
    return any(getattr(getattr(item, "rep_" + w, None), "failed", False)
               for w in ("setup", "call"))


@pytest.fixture(scope="session")
def e2e_root():
    """One dir per session for the tests' temp dirs; removed when empty."""
    root = Path(tempfile.mkdtemp(prefix="zvelk-e2e-"))
    yield root
    try:
        root.rmdir()
    except OSError:
        print(f"\nkept e2e temp dirs of failed tests under {root}")


@pytest.fixture
def workspace(request, e2e_root):
    ws = Workspace(e2e_root, request.node.name)
    request.node._e2e_workspace = ws
    yield ws
    if _failed(request.node):
        print(f"\nkept e2e temp dir: {ws.root}")
    else:
        shutil.rmtree(ws.root, ignore_errors=True)


@pytest.fixture
def home(workspace) -> Path:
    """A fresh, empty HOME for the test."""
    return workspace.home


@pytest.fixture
def workdir(workspace) -> Path:
    """The default working directory of runs."""
    return workspace.work


@pytest.fixture(scope="session")
def shared_platform():
    """The fake platform of this test process (of this worker, when the
    suite runs on several): started once, reset for every test."""
    p = FakePlatform().start()
    yield p
    p.stop()


@pytest.fixture
def platform(request, workspace, shared_platform):
    """The fake platform, reset for this test, with its hosts file at
    platform.hosts_file. A test that passes but left unscripted requests
    fails at teardown, unless it sets platform.allow_unscripted."""
    p = shared_platform
    p.reset()
    p.hosts_file = p.write_hosts(workspace.root / "hosts.json")
    p.allow_unscripted = False
    yield p
    unscripted = p.unscripted
    allowed = p.allow_unscripted
    # Drops what the test left open before the next one starts.
    p.reset()
    p.hosts_file = None
    if not _failed(request.node) and unscripted and not allowed:
        pytest.fail(f"unscripted requests reached the fake platform: {unscripted}")


def base_env(home: Path, platform: FakePlatform, tmp: Path) -> dict:
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in PROXY_VARS and k not in CA_BUNDLE_VARS
           and not k.startswith(("ZVELK_", "LC_", "DOCKER_"))
           and k not in ("LANG", "LANGUAGE", "MANPAGER", "PAGER", "MANWIDTH")}
    env.update({
        "HOME": str(home),
        "LC_ALL": "C.UTF-8",
        "TZ": "UTC",
        "TMPDIR": str(tmp),
        "ZVELK_CLIENT_ID": CLIENT_ID,
        "ZVELK_CLIENT_SECRET": CLIENT_SECRET,
        "ZVELK_CONSOLE_URL": CONSOLE_URL,
        "ZVELK_PORTAL_URL": PORTAL_URL,
    })
    env.update(platform.env())
    return env


@pytest.fixture
def run(workspace, platform):
    """run(args, input=None, env_extra=None, cwd=None, timeout=20) -> Result.

    Runs the binary with HOME, TMPDIR and cwd in the test's temp dir, no
    proxy variables, LC_ALL=C.UTF-8, TZ=UTC and the fake platform's upload
    and update hosts; stdin is `input` or /dev/null. A None value in
    env_extra removes that variable. Fails when a known secret shows in the
    output.
    """

    def _run(args, input=None, env_extra: Optional[dict] = None, cwd=None, timeout=20,
             preexec_fn=None) -> Result:
        if not BIN.is_file():
            pytest.fail(f"zvelkctl binary not found at {BIN}; build it or set ZVELKCTL_BIN")
        env = base_env(workspace.home, platform, workspace.tmp)
        for k, v in (env_extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        if isinstance(input, str):
            input = input.encode("utf-8")
        args = [str(a) for a in args]
        try:
            proc = subprocess.run(
                [str(BIN), *args], input=input,
                stdin=subprocess.DEVNULL if input is None else None,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                cwd=str(cwd or workspace.work), timeout=timeout, preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired:
            workspace.transcript.append(f"$ zvelkctl {redact(' '.join(args))}\n(timed out)")
            pytest.fail(f"zvelkctl {args} did not end within {timeout}s")
        res = Result(args, proc.returncode, proc.stdout, proc.stderr)
        workspace.transcript.append(
            f"$ zvelkctl {redact(' '.join(args))}\nrc={res.rc}\n--- stdout\n{redact(res.out)}"
            f"--- stderr\n{redact(res.err)}")
        # No run of any test may show a known secret.
        assert_no_secret(res.out + res.err)
        return res

    return _run
