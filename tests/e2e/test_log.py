"""The log command: run-log windows asked from the log service (start and
duration, or the last minutes), follow mode's first poll, and build logs
through the hub. Windows are checked in the recorded query, in fixed zones."""

import subprocess
import time
from datetime import datetime, timedelta

import pytest

from conftest import BIN, add_secret, base_env, login_keys, now_in, unstamp
from texts import login_hint, remote_error

AK = "AK-e2e-log"
SK = "sk-e2e-log-secret"
add_secret(SK)

LOG = "/v1/log"  # below the log service's base path "/log"
SHANGHAI = {"TZ": "Asia/Shanghai"}
NO_LOG = "No log in this duration.\n"


@pytest.fixture
def keys(home):
    login_keys(home, AK, SK)


@pytest.fixture
def log(run, platform, keys):
    """Runs `zvelkctl log ...` against the fake platform, in UTC+8 unless
    the test names another zone."""
    def _log(*args, tz="Asia/Shanghai", hosts=None):
        return run(["--config", hosts or platform.hosts_file, "log", *args], env_extra={"TZ": tz})
    return _log


def target(frm, to, app="a"):
    return f"/log{LOG}?fop={app}&from={frm}&to={to}&type=app"


def log_request(platform):
    """The one request of the run, to the log service, signed and with an id."""
    [q] = platform.requests
    assert (q.service, q.method) == ("log", "GET")
    assert q.header("Authorization", "").startswith("Vexa " + AK + ":"), q.headers
    assert q.header("X-Reqid")
    return q


# --------------------------------------------------------------------------
# Window mode


WINDOW_CASES = [
    # flags, zone, from, to
    (["-s", "201410261411", "-d", "30"], "Asia/Shanghai", "201410261411P0800", "201410261441P0800"),
    (["-s", "201410261411", "-d", "0.5h"], "Asia/Shanghai", "201410261411P0800",
     "201410261441P0800"),
    (["-s", "201410261411", "-d", "0.5"], "Asia/Shanghai", "201410261411P0800",
     "201410261411P0800"),
    (["-s", "201410261450", "--duraton", "20m"], "Asia/Shanghai", "201410261450P0800",
     "201410261510P0800"),
    (["--start=201412312330", "-d", "1h"], "Asia/Shanghai", "201412312330P0800",
     "201501010030P0800"),
    (["-s", "201410261411", "-d", "60"], "UTC", "201410261411P0000", "201410261511P0000"),
    (["-s", "201410261411"], "Etc/GMT+5", "201410261411S0500", "201410261416S0500"),
    (["-s", "201410261411", "-d", "-2m30s"], "Asia/Kolkata", "201410261411P0530",
     "201410261408P0530"),
    (["-s", "201410261411", "-d", "5m", "-v", "7"], "Asia/Shanghai", "201410261411P0800",
     "201410261416P0800"),
]


@pytest.mark.parametrize("flags,tz,frm,to", WINDOW_CASES,
                         ids=[" ".join(c[0]) + " " + c[1] for c in WINDOW_CASES])
def test_window_from_start_and_duration(log, platform, flags, tz, frm, to):
    platform.log.on("GET", LOG, body="line 1\nline 2", content_type="text/plain")
    r = log("a", *flags, tz=tz)
    assert (r.rc, r.err) == (0, "")
    assert r.out == "line 1\nline 2\n"
    assert log_request(platform).target == target(frm, to)


def stamp(t):
    return t.strftime("%Y%m%d%H%M")


@pytest.mark.parametrize("flags,minutes", [([], 5), (["-d", "1h"], 60), (["-d", "90s"], 1.5)],
                         ids=["default", "1h", "90s"])
def test_window_without_start_ends_now(log, platform, flags, minutes):
    platform.log.on("GET", LOG, body="x")
    utc8 = timedelta(hours=8)
    before = now_in(utc8)
    r = log("a", *flags)
    after = now_in(utc8)
    assert (r.rc, r.err, r.out) == (0, "", "x\n")
    expected = {target(stamp(t - timedelta(minutes=minutes)) + "P0800", stamp(t) + "P0800")
                for t in (before, after)}
    assert log_request(platform).target in expected


@pytest.mark.parametrize("body,out", [
    ("", NO_LOG),
    ("ends with a newline\n", "ends with a newline\n\n"),
    ("\n", "\n\n"),
    ("a\x00b\r\nc", "a\x00b\r\nc\n"),
], ids=["empty", "newline", "only newline", "binary"])
def test_log_text_is_printed_with_a_newline(log, platform, body, out):
    platform.log.on("GET", LOG, body=body, chunked=True)
    r = log("a", "-s", "201410261411")
    assert (r.rc, r.err, r.out) == (0, "", out)


def test_a_2xx_reply_is_the_log(log, platform):
    platform.log.on("GET", LOG, status=206, body="part")
    r = log("a", "-s", "201410261411")
    assert (r.rc, r.err, r.out) == (0, "", "part\n")


@pytest.mark.parametrize("reply,text", [
    ({"status": 404, "json": {"error": "uapp not found"}},
     "Velk app does not exist, run `zvelkctl list` to list all of velk apps."),
    ({"status": 404, "json": {"error": "Document not found"}},
     "Velk app not found, run `zvelkctl list` to list all of velk apps."),
    ({"status": 401, "json": {"error": "bad token"}},
     "Please login with username/password or access key/secret key first."),
    ({"status": 504}, "Your request was timeout, please check your network and try again."),
    ({"status": 500, "json": {"error": "log store down"}}, "log store down"),
], ids=["uapp", "document", "token", "timeout", "untranslated"])
def test_log_call_failure(log, platform, reply, text):
    platform.log.on("GET", LOG, **reply)
    r = log("a", "-s", "201410261411")
    assert (r.rc, r.out) == (1, "")
    q = log_request(platform)
    assert unstamp(r.err) == remote_error("Retrieve log failed: " + text, q.header("X-Reqid"))


def test_log_stream_cut_short_is_a_local_failure(log, platform):
    platform.log.on("GET", LOG, body="x" * 1000, close_after=10)
    r = log("a", "-s", "201410261411")
    assert (r.rc, r.out) == (1, "")
    err = unstamp(r.err)
    assert err.startswith("Retrieve log failed: ") and len(err) > len("Retrieve log failed: \n")
    assert "Request ID" not in err and err.count("\n") == 1


@pytest.mark.parametrize("flags,message", [
    (["-d", "abc"], "Invalid duration format."),
    (["-d", "Inf"], "Invalid duration format."),
    (["-d", "1e10"], "Invalid duration format."),
    (["-d", "5 m"], "Invalid duration format."),
    (["-d", "61m"], "Duration shouldn't longer than 1 hour."),
    (["-d", "1h0m1s"], "Duration shouldn't longer than 1 hour."),
    (["-s", "201410261411", "-d", "2h"], "Duration shouldn't longer than 1 hour."),
    (["-s", "201402291200"], "Invalid from time format."),
    (["-s", "201410261360"], "Invalid from time format."),
    (["-s", "abc", "-d", "abc"], "Invalid duration format."),
], ids=" ".join)
def test_window_errors_send_nothing(log, platform, flags, message):
    r = log("a", *flags)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == message + "\n"
    assert platform.requests == []


# --------------------------------------------------------------------------
# The log service's entry and the login


@pytest.mark.parametrize("flags", [[], ["-f"], ["-d", "abc"], ["-s", "bad"]], ids=" ".join)
def test_without_velklog_run_logs_fail(log, platform, workspace, flags):
    hosts = platform.write_hosts(workspace.root / "nolog.json", omit=("velklog",))
    r = log("a", *flags, hosts=hosts)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "velk service not found!\n"
    assert platform.requests == []


def test_without_velklog_and_login_the_hint_comes_first(run, platform, workspace, home):
    hosts = platform.write_hosts(workspace.root / "nolog.json", omit=("velklog",))
    r = run(["--config", hosts, "log", "a"])
    assert (r.rc, r.err, r.out) == (255, "", login_hint(home))


def test_build_log_needs_no_velklog(log, platform, workspace):
    hosts = platform.write_hosts(workspace.root / "nolog.json", omit=("velklog",))
    platform.hub.on("GET", "/velks/a/buildlog?version=2",
                    json={"log_url": platform.buildlog.url("/b")})
    platform.buildlog.on("GET", "/b", body="built")
    r = log("a", "-b", "-v", "2", hosts=hosts)
    assert (r.rc, r.err, r.out) == (0, "", "built")


# --------------------------------------------------------------------------
# Follow mode: only the first poll (the next one would come two minutes later)


def test_follow_asks_for_the_minute_ending_three_minutes_ago(log, platform):
    platform.log.on("GET", LOG, status=500, json={"error": "down"})
    utc8 = timedelta(hours=8)
    before = now_in(utc8)
    r = log("a", "-f", "-v", "3", "-s", "bad", "-d", "abc")
    after = now_in(utc8)
    assert (r.rc, r.out) == (1, "")
    q = log_request(platform)
    assert unstamp(r.err) == remote_error("Retrieve log failed: down", q.header("X-Reqid"))
    expected = {target(stamp(t - timedelta(minutes=4)) + "P0800",
                       stamp(t - timedelta(minutes=3)) + "P0800") for t in (before, after)}
    assert q.target in expected


def test_follow_windows_meet_so_no_minute_is_skipped(log, platform, run):
    """Each later poll starts where the previous window ended and ends three
    minutes before it; the test variable shortens the two-minute pause."""
    platform.log.on("GET", LOG, body="w1")
    platform.log.on("GET", LOG, body="")
    platform.log.on("GET", LOG, status=500, json={"error": "down"})
    r = run(["--config", platform.hosts_file, "log", "a", "-f"],
            env_extra={"TZ": "Asia/Shanghai", "ZVELK_TEST_FOLLOW_INTERVAL": "1"})
    assert (r.rc, r.out) == (1, "w1\n")
    assert unstamp(r.err).startswith("Retrieve log failed: down\n")
    windows = [(dict(q.query_pairs())["from"], dict(q.query_pairs())["to"])
               for q in platform.requests]
    assert len(windows) == 3
    (s1, e1), (s2, e2), (s3, e3) = windows
    assert s2 == e1 and s3 == e2
    # The first window is one minute long; at this pause later ones may
    # start and end on the same minute.
    minute = [datetime.strptime(w[:12], "%Y%m%d%H%M") for w in (s1, e1, e2, e3)]
    assert minute[1] - minute[0] == timedelta(minutes=1)
    assert minute[1] <= minute[2] <= minute[3]


@pytest.mark.parametrize("body,shown", [("first window", b"first window\n"), ("", b"")],
                         ids=["text", "empty"])
def test_follow_shows_a_window_at_once_and_waits(platform, workspace, keys, body, shown):
    """The first window is on stdout (even through a pipe) while the command
    waits for its next poll; an empty window prints nothing."""
    platform.log.on("GET", LOG, body=body)
    platform.log.on("GET", LOG, body="never asked")  # would be the second poll
    env = base_env(workspace.home, platform, workspace.tmp)
    proc = subprocess.Popen([str(BIN), "--config", str(platform.hosts_file), "log", "a", "-f"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=str(workspace.work))
    try:
        deadline = time.monotonic() + 10
        while not platform.log.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        assert len(platform.log.requests) == 1
        out = b""
        if shown:
            out = proc.stdout.read1(len(shown))
            while len(out) < len(shown) and time.monotonic() < deadline:
                out += proc.stdout.read1(len(shown) - len(out))
        time.sleep(0.3)
        assert proc.poll() is None, "follow mode ended after its first poll"
        assert out == shown
        assert len(platform.log.requests) == 1
    finally:
        proc.kill()
        rest, err = proc.communicate(timeout=10)
    assert rest == b"" and err == b""


# --------------------------------------------------------------------------
# Build-log mode


@pytest.mark.parametrize("flags", [["-b", "-v", "2"], ["--build", "--version=2", "-f", "-s", "x",
                                                        "-d", "y"]], ids=" ".join)
def test_build_log_through_the_hub(log, platform, flags):
    platform.hub.on("GET", "/velks/a/buildlog?version=2",
                    json={"log_url": platform.buildlog.url("/logs/a/2")})
    platform.buildlog.on("GET", "/logs/a/2", body="step 1\nstep 2")
    r = log("a", *flags)
    assert (r.rc, r.err, r.out) == (0, "", "step 1\nstep 2")
    assert [(q.service, q.target) for q in platform.requests] == [
        ("hub", "/v1/velk/velks/a/buildlog?version=2"), ("buildlog", "/logs/a/2")]
    assert platform.requests[1].header("Authorization") is None


def test_build_log_download_failure(log, platform):
    platform.hub.on("GET", "/velks/a/buildlog", json={"log_url": platform.buildlog.url("/l")})
    platform.buildlog.on("GET", "/l", status=404, json={"Error": "log expired"})
    r = log("a", "-b", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    reqid = platform.hub.requests[0].header("X-Reqid")
    assert unstamp(r.err) == remote_error("Retrieve build log failed: log expired", reqid)


def test_build_log_hub_failure(log, platform):
    platform.hub.on("GET", "/velks/a/buildlog", status=404, json={"error": "uapp not found"})
    r = log("a", "-b", "-v", "2")
    assert (r.rc, r.out) == (1, "")
    reqid = platform.hub.requests[0].header("X-Reqid")
    assert unstamp(r.err) == remote_error(
        "Retrieve build log failed: Velk app does not exist, run `zvelkctl list` to list all of "
        "velk apps.", reqid)
