"""Whole user journeys against the stateful local platform
(tools/localplatform), one platform per test on ports the system picks:
the deploy journey, a password login whose token is refreshed, a build
that fails for want of a velk.yaml, scaling down while instances run, a
new version rolled out by upgrade and restart, and the hub's refusals.
"""

from __future__ import annotations

import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from conftest import (BIN, CLIENT_ID, CLIENT_SECRET, CONSOLE_URL, PORTAL_URL, REPO, Result,
                      assert_no_secret, redact, unstamp)
from localplatform_proc import LocalPlatform

EXAMPLE = REPO / "examples" / "hello-velk"
BAD_TOKEN = "Please login with username/password or access key/secret key first."


@pytest.fixture
def start_platform(workspace):
    """start_platform(*options) -> LocalPlatform, stopped at teardown."""
    started = []

    def _start(*options, runtime="none", registry=False, data_dir=None, wrap=()):
        p = LocalPlatform(workspace.root, *options, runtime=runtime, registry=registry,
                          data_dir=data_dir, wrap=wrap)
        started.append(p)
        return p
    yield _start
    for p in started:
        p.stop()
        # A request the platform could not handle is a fault of the platform.
        assert "internal error" not in p.log_file.read_text()


@pytest.fixture
def zvelk(workspace):
    """zvelk(platform, *args, input=None) -> Result: the tool with --config
    pointing at `platform`, its upload host in ZVELK_UP_HOST, in the test's
    HOME and working directory."""

    def _run(platform, *args, input=None, timeout=20, env_extra=None) -> Result:
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
               and not k.startswith(("ZVELK_", "LC_"))}
        env.update({"HOME": str(workspace.home), "TMPDIR": str(workspace.tmp), "TZ": "UTC",
                    "LC_ALL": "C.UTF-8", "ZVELK_UP_HOST": platform.hosts["up"],
                    "ZVELK_CLIENT_ID": CLIENT_ID, "ZVELK_CLIENT_SECRET": CLIENT_SECRET,
                    "ZVELK_CONSOLE_URL": CONSOLE_URL, "ZVELK_PORTAL_URL": PORTAL_URL})
        env.update(env_extra or {})
        args = ["--config", str(platform.hosts_file), *map(str, args)]
        proc = subprocess.run([str(BIN), *args], input=input.encode() if input else None,
                              stdin=None if input else subprocess.DEVNULL,
                              capture_output=True, env=env, cwd=str(workspace.work),
                              timeout=timeout)
        res = Result(args, proc.returncode, proc.stdout, proc.stderr)
        workspace.transcript.append(f"$ zvelkctl {' '.join(args)}\nrc={res.rc}\n--- stdout\n"
                                    f"{redact(res.out)}--- stderr\n{redact(res.err)}")
        assert_no_secret(res.out + res.err)
        return res
    return _run


def login_keys(zvelk, platform):
    r = zvelk(platform, "login", platform.creds["access key"], platform.creds["secret key"])
    assert (r.rc, r.out, r.err) == (0, "", "")


def ok(r: Result) -> str:
    assert (r.rc, r.err) == (0, ""), r
    return r.out


def wait_for_version(zvelk, platform, app, version, state) -> str:
    deadline = time.time() + 15
    while True:
        out = ok(zvelk(platform, "version", app, "-v", version))
        if f"state: {state}\n" in out or time.time() > deadline:
            return out
        assert "state: building\n" in out, out
        time.sleep(0.3)


STATE_LINE = r"instance {}\tv{}\tM1C2\t\[state\] Running\t\[uptime\] 00:00:\d\d\n"
RUNTIMES = ["process", "podman"]


def uptime(state_out: str, index: int) -> int:
    m = re.search(rf"^instance {index}\t.*\[uptime\] 00:(\d\d):(\d\d)$", state_out, re.M)
    assert m, state_out
    return int(m.group(1)) * 60 + int(m.group(2))


def fetch(url: str) -> tuple:
    """(status, body) of a GET, without any proxy."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=20) as resp:
            return resp.status, resp.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def wait_until(what: str, check, limit: float = 60):
    """Polls check() until it returns something true; fails after `limit`
    seconds (a container can take seconds to start on a busy machine)."""
    deadline = time.time() + limit
    while True:
        got = check()
        if got:
            return got
        if time.time() > deadline:
            pytest.fail(f"waited {limit}s in vain for {what}")
        time.sleep(0.2)


def answers(url: str, want: set, limit: float = 60) -> list:
    """Waits until every instance of `want` (their numbers) answers, then
    returns the instance numbers of four calls in a row."""
    def all_answer():
        seen = set()
        for _ in range(2 * len(want)):
            status, body = fetch(url)
            m = re.search(r"instance (\d+)", body)
            if status == 200 and m:
                seen.add(int(m.group(1)))
        return seen == want
    wait_until(f"instances {sorted(want)} to answer at {url}", all_answer, limit)
    return [int(re.search(r"instance (\d+)", fetch(url)[1]).group(1)) for _ in range(4)]


def access_url(zvelk, p, app) -> str:
    m = re.search(r"^Access url:\t (http://127\.0\.0\.1:\d+)$", ok(zvelk(p, "info", app)), re.M)
    assert m
    return m.group(1)


def started_lines(log: str) -> dict:
    """instance number -> what the platform's last "started" line names
    (a process id or a container name)."""
    return {int(i): what for i, what in
            re.findall(r"platform: instance (\d+) v\d+ started \((?:process|container) (\S+),",
                       log)}


def gone(p, runtime: str, what: str) -> bool:
    if runtime == "process":
        return not Path(f"/proc/{what}").exists()
    return what not in containers(p)


def containers(p) -> str:
    """The names of the containers of platform `p`."""
    return subprocess.run(["podman", "ps", "-a", "--format", "{{.Names}}", "--filter",
                           f"label=zvelk.localplatform={p.label}"], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL).stdout


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_deploy_journey(start_platform, zvelk, workspace, runtime):
    p = start_platform(runtime=runtime)
    login_keys(zvelk, p)
    assert ok(zvelk(p, "reg", "hello-velk", "-d", "my first app")).startswith(
        "Registering velk hello-velk...\nVelk name:\t hello-velk\nAccess mode:\t PRIVATE\n"
        "Description:\t my first app\n\n")
    assert ok(zvelk(p, "list")) == "hello-velk\n"

    assert ok(zvelk(p, "build", "hello-velk", "-f", EXAMPLE, "-d", "v1 of hello")) == (
        "Tar file been created, now uploading...\n"
        "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress "
        "and all of its versions as well.\n"
        f"You can also see the build progress via {CONSOLE_URL}.\n")
    assert list(workspace.tmp.iterdir()) == []
    out = wait_for_version(zvelk, p, "hello-velk", 1, "build success")
    assert re.fullmatch(r"\*{9}hello-velk\*{9}\nversion: 1\nstate: build success\n"
                        r"description: v1 of hello\ncreateAt: \d{4}-\d\d-\d\d [\d:.]+ \+0000 UTC"
                        r"\n\n", out), out
    log = ok(zvelk(p, "log", "hello-velk", "-b", "-v", "1"))
    assert "  app.py (" in log and "  velk.yaml (" in log, log
    assert log.endswith("velk.yaml: run: python3 app.py\nvelk.yaml: env: GREETING\n"
                        "Build succeeded.\n"), log

    # Instances need a production version.
    r = zvelk(p, "resize", "hello-velk", "-n", "2")
    assert r.rc == 1 and "Failed to resize velk app: Please set production version first" \
        in unstamp(r.err)
    ok(zvelk(p, "version", "hello-velk", "-c", "-v", "1"))
    url = access_url(zvelk, p, "hello-velk")
    # No instance yet: the access port answers, in plain text.
    assert fetch(url) == (503, "No instance of velk app 'hello-velk' is running and "
                               "answering.\n")
    out = ok(zvelk(p, "resize", "hello-velk", "-n", "2"))
    assert re.fullmatch("Succeed.\n" + STATE_LINE.format(1, 1) + STATE_LINE.format(2, 1), out)

    # The access URL passes requests to the instances in turn.
    turns = answers(url, {1, 2})
    assert turns in ([1, 2, 1, 2], [2, 1, 2, 1]), turns
    assert fetch(url + "/")[1] == f"Hello from velk! version 1, instance {turns[0]}\n"

    # The run log holds the platform's lines and the app's own.
    log = ok(zvelk(p, "log", "hello-velk", "-d", "5"))
    first = started_lines(log)
    assert set(first) == {1, 2}, log
    if runtime == "podman":
        # The flavour M1C2: 1 GiB and two CPUs, as far as the machine has them.
        limits = subprocess.run(["podman", "inspect", "--format",
                                 "{{.HostConfig.Memory}} {{.HostConfig.NanoCpus}}", first[1]],
                                capture_output=True, text=True).stdout
        assert limits == f"{1 << 30} {min(2, os.cpu_count()) * 10**9}\n"
    for i in (1, 2):
        assert re.search(rf"^\S+Z instance {i} v1: listening on \S+$", log, re.M), log
        assert re.search(rf'^\S+Z instance {i} v1: "GET / HTTP/1.1" 200 -$', log, re.M), log
    # A window of one minute that ends now holds that minute's lines.
    minute = re.findall(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)", log, re.M)[-1]
    one = ok(zvelk(p, "log", "hello-velk", "-s", "".join(minute), "-d", "1"))
    assert '"GET / HTTP/1.1" 200 -' in one, one

    # restart -i 1 starts instance 1 anew; instance 2 runs on.
    time.sleep(1.1)
    out = ok(zvelk(p, "restart", "hello-velk", "-i", "1"))
    assert re.fullmatch(STATE_LINE.format(1, 1), out), out
    state = ok(zvelk(p, "state", "hello-velk"))
    assert uptime(state, 1) < uptime(state, 2), state
    log = ok(zvelk(p, "log", "hello-velk", "-d", "5"))
    assert re.search(r"^\S+Z platform: instance 1 v1 stopped$", log, re.M), log
    again = started_lines(log)
    assert again[2] == first[2] and again[1] != first[1], log
    assert gone(p, runtime, first[1])

    # Down to one: instance 2 ends; up to three.
    out = ok(zvelk(p, "resize", "hello-velk", "-n", "1"))
    assert re.fullmatch("Succeed.\n" + STATE_LINE.format(1, 1), out), out
    assert gone(p, runtime, first[2])
    assert answers(url, {1}) == [1, 1, 1, 1]
    ok(zvelk(p, "resize", "hello-velk", "-n", "3"))
    assert sorted(answers(url, {1, 2, 3})[:3]) == [1, 2, 3]

    assert ok(zvelk(p, "reg", "-u", "hello-velk")) == \
        "Unregistering velk hello-velk...\nUnregister velk app hello-velk succeed.\n"
    assert ok(zvelk(p, "list")) == ""
    assert all(gone(p, runtime, what) for what in started_lines(log).values())
    if runtime == "podman":
        assert containers(p) == ""
    assert list((p.data_dir / "versions").iterdir()) == []


def test_password_login_and_token_refresh(start_platform, zvelk):
    p = start_platform("--token-lifetime", "2")

    def token_requests():
        return [r for r in p.requests() if r[0] == "acc"]

    r = zvelk(p, "login", "-u", "demo@velk.local", "-p", "wrong password")
    assert (r.rc, r.out.splitlines()[-1]) == \
        (255, "LoginByPassword failed: 401 -  ==> invalid username or password")

    ok(zvelk(p, "login", "-u", p.creds["email"], "-p", p.creds["password"]))
    ok(zvelk(p, "reg", "token-app"))
    assert ok(zvelk(p, "list")) == "token-app\n"
    before = token_requests()
    assert before[:2] == [("acc", "POST", "/oauth2/token", "401"),
                          ("acc", "POST", "/oauth2/token", "200")]
    time.sleep(2.2)
    # The saved access token has expired: the tool refreshes it first, once.
    assert ok(zvelk(p, "list")) == "token-app\n"
    assert token_requests() == before + [("acc", "POST", "/oauth2/token", "200")]


def test_requests_with_wrong_credentials_get_bad_token(start_platform, zvelk):
    p = start_platform()
    ok(zvelk(p, "login", p.creds["access key"], "not-the-secret-key"))
    r = zvelk(p, "list")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err).startswith(f"Failed to list velk apps: {BAD_TOKEN}\nRequest ID: ")
    ok(zvelk(p, "login", "AKNOTTHEDEMOKEY", p.creds["secret key"]))
    assert zvelk(p, "list").rc == 1
    # The right pair signs every kind of request the tool sends.
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "signed-app", "-d", "spaces & symbols + ü"))
    ok(zvelk(p, "chdesc", "signed-app", "-d", "a/b?c=d"))
    # The path is signed as decoded: no such app, but no bad token either.
    r = zvelk(p, "info", "no such app")
    assert unstamp(r.err).startswith("Failed to get detailed info of no such app: Velk app not "
                                     "found, to list all of your velk apps, run `zvelkctl list`.")
    # A query string is signed too: no such version, but no bad token either.
    r = zvelk(p, "version", "signed-app", "-v", "3")
    assert unstamp(r.err).startswith(
        "Failed to fetch version for the app: 'signed-app', The velk app version does not "
        "exist, list all version by `zvelkctl version <app>`.\n")


def make_serving_image(daemon) -> str:
    """Makes, in `daemon` (a Docker API peer), an image of busybox_rootfs's
    whose own command serves "hello from an image" on HOST:PORT, which the
    platform sets; returns its name."""
    image = f"zvbusybox{os.getpid()}"
    cmd = json.dumps(["/bin/busybox", "sh", "-c",
                      "exec /bin/busybox httpd -f -v -p $HOST:$PORT -h /www"])
    query = urllib.parse.urlencode({"fromSrc": "-", "repo": image, "tag": "latest",
                                    "changes": f"CMD {cmd}"})
    status, body = daemon.api("POST", f"/images/create?{query}", busybox_rootfs(),
                              {"Content-Type": "application/x-tar"})
    assert status == 200, body
    return image


def push_and_run_image(zvelk, p, image: str, docker_host: str) -> None:
    """Pushes `image` (busybox_rootfs's, which serves "hello from an image")
    as version 1 of a new app "image-app" through the daemon at
    `docker_host`, runs one instance of it and waits until it answers."""
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "image-app"))
    r = zvelk(p, "pushimage", "image-app", image, env_extra={"DOCKER_HOST": docker_host},
              timeout=120)
    assert r.rc == 0 and "Push image succeed" in r.out, r
    wait_for_version(zvelk, p, "image-app", 1, "build success")
    ok(zvelk(p, "version", "image-app", "-c", "-v", "1"))
    ok(zvelk(p, "resize", "image-app", "-n", "1"))
    url = access_url(zvelk, p, "image-app")
    assert wait_until("the image to answer", lambda: image_page(url), 90) == \
        "hello from an image\n"


def image_page(url: str):
    """The page the image of push_and_run_image serves, or None."""
    status, body = fetch(url + "/index.html")
    return body if status == 200 else None


def deploy(zvelk, p, app, src, count=1) -> None:
    """reg (unless there), build `src` as a new version, make it the
    production version and run `count` instances."""
    if app not in ok(zvelk(p, "list")).split():
        ok(zvelk(p, "reg", app))
    out = ok(zvelk(p, "version", app))
    ver = len(re.findall(r"^version: ", out, re.M)) + 1
    ok(zvelk(p, "build", app, "-f", src))
    wait_for_version(zvelk, p, app, ver, "build success")
    ok(zvelk(p, "version", app, "-c", "-v", ver))
    if count:
        ok(zvelk(p, "resize", app, "-n", count))


def app_source(root: Path, run: str, **files) -> Path:
    root.mkdir()
    (root / "velk.yaml").write_text(f"run: {json.dumps(run)}\n")
    for name, text in files.items():
        (root / name).write_text(text)
    return root


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime, run, reason", [
    ("process", 'echo "crashing: $VELK_APP $VELK_INSTANCE"; exit 3', "exited with status 3"),
    ("process", 'echo "crashing: $VELK_APP $VELK_INSTANCE"; kill -KILL $$',
     "ended by signal 9 (SIGKILL)"),
    ("podman", 'echo "crashing: $VELK_APP $VELK_INSTANCE"; exit 3', "exited with status 3"),
])
def test_a_crashing_app_is_started_again_after_growing_pauses(start_platform, zvelk, workdir,
                                                               runtime, run, reason):
    # A pause long enough for `state` to see the container between runs.
    first = {"process": 0.5, "podman": 2}[runtime]
    p = start_platform("--restart-delay", str(first), runtime=runtime)
    login_keys(zvelk, p)
    deploy(zvelk, p, "crash-app", app_source(workdir / "src", run))
    wait_until("the error in the state", lambda: re.fullmatch(
        rf"instance 1\tv1\tM1C2\t\[error\] {re.escape(reason)}\n",
        ok(zvelk(p, "state", "crash-app"))))

    def two_restarts():
        log = ok(zvelk(p, "log", "crash-app", "-d", "5"))
        return log if f"{reason}; starting it again in {first * 2:g} s" in log else None
    log = wait_until("the second restart", two_restarts)
    assert re.search(rf"^\S+Z platform: instance 1 v1 {re.escape(reason)}; starting it again "
                     rf"in {first:g} s$", log, re.M), log
    assert len(re.findall(r"^\S+Z instance 1 v1: crashing: crash-app 1$", log, re.M)) >= 2, log
    assert ok(zvelk(p, "stop", "crash-app")) == "instance 1\tv1\tM1C2\t[state] Stopped\n"
    assert ok(zvelk(p, "state", "crash-app")) == "instance 1\tv1\tM1C2\t[state] Stopped\n"


@pytest.mark.runtimes
def test_a_container_cannot_read_the_users_or_other_apps_files(start_platform, zvelk,
                                                                workdir, workspace):
    p = start_platform(runtime="podman")
    login_keys(zvelk, p)
    deploy(zvelk, p, "other-app", EXAMPLE, count=0)
    other = next((p.data_dir / "versions").iterdir()) / "velk.yaml"
    saved = workspace.home / ".zvelk" / ".digestauth"
    assert other.is_file() and saved.is_file()
    spy = ('for f in $TARGETS; do if cat "$f" >/dev/null 2>&1; then echo "read $f"; '
           'else echo "hidden $f"; fi; done; exec sleep 600')
    ok(zvelk(p, "reg", "spy-app"))
    ok(zvelk(p, "env", "spy-app", "-s", "-v",
             f"TARGETS={saved} {other} {p.data_dir}/run /velk/app/spy.sh"))
    deploy(zvelk, p, "spy-app", app_source(workdir / "spy", "sh spy.sh", **{"spy.sh": spy}))

    def report():
        log = ok(zvelk(p, "log", "spy-app", "-d", "5"))
        return log if "/velk/app/spy.sh" in log else None
    log = wait_until("the spy's report", report)
    for path in (saved, other, f"{p.data_dir}/run"):
        assert f" instance 1 v1: hidden {path}\n" in log, log
    assert " instance 1 v1: read /velk/app/spy.sh\n" in log, log


def marker_processes(marker: str) -> list:
    found = []
    for d in Path("/proc").iterdir():
        try:
            if marker.encode() in (d / "cmdline").read_bytes():
                found.append(d.name)
        except OSError:
            pass
    return found


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
@pytest.mark.parametrize("how", ["stopped", "killed"])
def test_the_platform_leaves_nothing_behind(start_platform, zvelk, workdir, runtime, how):
    p = start_platform(runtime=runtime)
    login_keys(zvelk, p)
    # Each instance leaves a child of its own in the background.
    marker = f"3{os.getpid() % 1000}.{time.time_ns() % 10**9}"
    run = f"sleep {marker}1 & exec sleep {marker}2"
    deploy(zvelk, p, "busy-app", app_source(workdir / "src", run), count=2)
    # Two each (in podman also their client and the container's first process).
    wait_until("the processes", lambda: len(marker_processes(marker)) >= 4)
    if runtime == "podman":
        assert len(containers(p).split()) == 2
    if how == "stopped":
        p.proc.terminate()
        p.proc.wait(timeout=60)
        assert p.proc.returncode == 0
    else:
        # Its instances end, and the reaper removes the rest.
        p.proc.kill()
        p.proc.wait(timeout=10)
    wait_until("the processes to end", lambda: marker_processes(marker) == [], 30)
    wait_until("the data directory to go", lambda: not p.data_dir.exists(), 30)
    if runtime == "podman":
        assert containers(p) == ""


@pytest.mark.runtimes
def test_a_start_removes_containers_of_dead_platforms_only(start_platform, workspace):
    dead_pid = subprocess.Popen(["true"])
    dead_pid.wait()
    me = f"{os.getpid()}-{proc_start_time(os.getpid())}"
    names = {}
    for owner in (f"{dead_pid.pid}-1", me):
        name = f"zvelk-e2e-leftover-{os.getpid()}-{len(names)}"
        subprocess.run(["podman", "--cgroup-manager=cgroupfs", "create", "--name", name,
                        "--label", f"zvelk.localplatform={owner}", "--rootfs", "/:O",
                        "/bin/true"], check=True, capture_output=True, stdin=subprocess.DEVNULL)
        names[owner] = name
    try:
        start_platform(runtime="podman")
        left = subprocess.run(["podman", "ps", "-a", "--format", "{{.Names}}"],
                              capture_output=True, text=True).stdout.split()
        assert names[me] in left and names[f"{dead_pid.pid}-1"] not in left
    finally:
        # One by one: a platform of the other worker may be removing the
        # dead one at the same time, which would fail a call for both.
        for name in names.values():
            for _ in range(5):
                subprocess.run(["podman", "rm", "--force", name], capture_output=True)
                if subprocess.run(["podman", "container", "exists", name]).returncode == 1:
                    break


def proc_start_time(pid: int) -> str:
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[19]


def busybox_rootfs() -> bytes:
    """A root file system of Debian's static busybox and one page."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w") as tar:
        tar.add("/bin/busybox", "bin/busybox")
        page = b"hello from an image\n"
        info = tarfile.TarInfo("www/index.html")
        info.size, info.mode = len(page), 0o644
        tar.addfile(info, io.BytesIO(page))
    return buf.getvalue()


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pulled_images(log: str) -> list:
    return re.findall(r"^\S+Z platform: instance 1 v1 pulls image (\S+)$", log, re.M)


@pytest.mark.runtimes
def test_pushimage_journey_runs_the_image_also_after_a_restart_on_another_port(
        start_platform, zvelk, dockerd, workspace):
    if shutil.which("busybox") is None:
        pytest.skip("busybox-static is not installed (scripts/install-deps.sh installs it)")
    image = make_serving_image(dockerd)
    data = workspace.root / "data"
    first, second = free_port(), free_port()
    p = start_platform("--registry-port", str(first), runtime="process", registry=True,
                       data_dir=data)
    push_and_run_image(zvelk, p, image, dockerd.host)
    log = ok(zvelk(p, "log", "image-app", "-d", "5"))
    pulled = pulled_images(log)
    assert len(pulled) == 1 and re.fullmatch(
        rf"127\.0\.0\.1:{first}/velk/image-app:push-\w+", pulled[0]), log
    assert re.search(r"^\S+Z platform: instance 1 v1 started \(container ", log, re.M), log
    url = access_url(zvelk, p, "image-app")
    p.stop()
    # The platform removed what it pulled.
    r = subprocess.run(["podman", "image", "exists", pulled[0]], stdin=subprocess.DEVNULL)
    assert r.returncode == 1
    assert containers(p) == ""

    # The kept version is pulled again from the registry of the next start.
    again = start_platform("--registry-port", str(second), runtime="process", registry=True,
                           data_dir=data)
    assert wait_until("the image to answer again", lambda: image_page(url), 90) == \
        "hello from an image\n"
    log = ok(zvelk(again, "log", "image-app", "-d", "5"))
    assert pulled_images(log)[-1] == pulled[0].replace(f":{first}/", f":{second}/"), log


BAD_SPECS = {
    "empty velk.yaml": ("", "velk.yaml is empty"),
    "no run": ("image: python:3.11\nenv:\n  A: b\n",
               "velk.yaml has no key 'run': it must give the command line that starts the app"),
    "run is a list": ("run: [python3, app.py]\n",
                      "key 'run' of velk.yaml must be a command line (a non-empty string)"),
    "run is blank": ("run: '  '\n",
                     "key 'run' of velk.yaml must be a command line (a non-empty string)"),
    "env is a list": ("run: ./app\nenv: [A=b]\n",
                      "key 'env' of velk.yaml must be a map of variable names to values"),
    "env name": ("run: ./app\nenv:\n  1A: b\n",
                 "key 'env' of velk.yaml: '1A' is not a variable name"),
    "not YAML": ("run: [unclosed\n", "velk.yaml is not valid YAML: "),
    "not a map": ("- run\n", "velk.yaml must be a map of keys to values"),
}


def test_failed_builds_say_why_in_their_logs(start_platform, zvelk, workdir):
    p = start_platform("--build-seconds", "0")
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "broken-app"))
    cases = [(case, text, f"Build failed: {why}") for case, (text, why) in BAD_SPECS.items()]
    src = workdir / "src"
    for ver, (case, text, why) in enumerate(cases, 1):
        shutil.rmtree(src, ignore_errors=True)
        src.mkdir()
        (src / "main.py").write_text("print('hi')\n")
        (src / "velk.yaml").write_text(text)
        ok(zvelk(p, "build", "broken-app", "-f", "src"))
        out = wait_for_version(zvelk, p, "broken-app", ver, "build failed")
        assert "state: build failed\n" in out, (case, out)
        log = ok(zvelk(p, "log", "broken-app", "-b", "-v", ver))
        assert why in log.splitlines()[-1], (case, log)
    r = zvelk(p, "version", "broken-app", "-c", "-v", "1")
    assert unstamp(r.err).startswith("Failed to change velk app version: 'broken-app', "
                                     "Invalid velk app version supplied.\n")
    # Nothing of a failed build stays in the data directory.
    assert list((p.data_dir / "versions").iterdir()) == []
    # A folder given as a link is archived as the folder it leads to.
    (src / "velk.yaml").write_text("run: ./main.py\n")
    os.symlink("src", workdir / "link")
    ok(zvelk(p, "build", "broken-app", "-f", "link"))
    wait_for_version(zvelk, p, "broken-app", len(cases) + 1, "build success")


def test_scaling_down_while_instances_run(start_platform, zvelk):
    p = start_platform()
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "scale-app"))
    ok(zvelk(p, "build", "scale-app", "-f", EXAMPLE))
    wait_for_version(zvelk, p, "scale-app", 1, "build success")
    ok(zvelk(p, "version", "scale-app", "-c", "-v", "1"))
    out = ok(zvelk(p, "resize", "scale-app", "-n", "3"))
    assert re.fullmatch("Succeed.\n" + "".join(STATE_LINE.format(i, 1) for i in (1, 2, 3)), out)
    time.sleep(2.2)  # every instance writes a second line

    out = ok(zvelk(p, "resize", "scale-app", "-n", "1"))
    assert re.fullmatch("Succeed.\n" + STATE_LINE.format(1, 1), out), out
    assert re.fullmatch(STATE_LINE.format(1, 1), ok(zvelk(p, "state", "scale-app")))
    assert "Instance num:\t 1\n" in ok(zvelk(p, "info", "scale-app"))
    r = zvelk(p, "stop", "scale-app", "-i", "2")
    assert unstamp(r.err).startswith("Failed to stop instance of velk app 'scale-app', with "
                                     "error: instance index out of range, the app has instances "
                                     "1 to 1\n")

    log = ok(zvelk(p, "log", "scale-app", "-d", "5"))
    for i in (2, 3):
        lines = [line for line in log.splitlines() if f" instance {i} v1: " in line]
        assert lines[0].endswith("started, running version 1") and \
            lines[-1].endswith("stopped"), log

    def with_a_new_line():
        out = ok(zvelk(p, "log", "scale-app", "-d", "5"))
        return out if out.count(" instance 1 v1: ") > log.count(" instance 1 v1: ") else None
    # Instance 1 goes on writing a line every 2 s; instance 2 writes no more.
    later = wait_until("a new line of instance 1", with_a_new_line)
    assert later.count(" instance 2 v1: ") == log.count(" instance 2 v1: ")

    assert ok(zvelk(p, "stop", "scale-app")) == "instance 1\tv1\tM1C2\t[state] Stopped\n"
    assert re.fullmatch(STATE_LINE.format(1, 1), ok(zvelk(p, "start", "scale-app", "-r", "1:1")))

    out = ok(zvelk(p, "resize", "scale-app", "-n", "0"))
    assert out == "Succeed.\n"
    assert ok(zvelk(p, "state", "scale-app")) == (
        "You do not have any instance for the velk app, create one or more instances via "
        "`zvelkctl resize` command\n")


def test_a_new_version_reaches_instances_by_upgrade_and_restart(start_platform, zvelk):
    p = start_platform()
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "roll-app"))
    for ver in (1, 2):
        ok(zvelk(p, "build", "roll-app", "-f", EXAMPLE, "-d", f"release {ver}"))
        wait_for_version(zvelk, p, "roll-app", ver, "build success")
    ok(zvelk(p, "version", "roll-app", "-c", "-v", "1"))
    ok(zvelk(p, "resize", "roll-app", "-n", "2"))

    ok(zvelk(p, "version", "roll-app", "-c", "-v", "2"))
    out = ok(zvelk(p, "upgrade", "roll-app", "-i", "1"))
    assert re.fullmatch(STATE_LINE.format(1, 1) + re.escape(
        "Please restart your instance(s) to enable the upgraded version.\n"), out), out
    assert ok(zvelk(p, "chflavor", "roll-app", input="2\n")).endswith("Succeed.\n")
    out = ok(zvelk(p, "restart", "roll-app", "-i", "1"))
    assert re.fullmatch(STATE_LINE.format(1, 2).replace("M1C2", "M2C4"), out), out
    out = ok(zvelk(p, "state", "roll-app"))
    assert re.fullmatch(STATE_LINE.format(1, 2).replace("M1C2", "M2C4") +
                        STATE_LINE.format(2, 1), out), out
    assert "instance 1 v2: started, running version 2" in ok(zvelk(p, "log", "roll-app"))

    assert ok(zvelk(p, "version", "roll-app", "-r", "-v", "2")) == \
        "Remove version 2: Failed to remove the version, it is currently set as production " \
        "version.\n"
    assert ok(zvelk(p, "rmversion", "roll-app", "1", "7")) == \
        "Remove version 1: Succeed.\nRemove version 7: The velk app version does not exist, " \
        "list all version by `zvelkctl version <app>`.\n"
    out = ok(zvelk(p, "version", "roll-app"))
    assert out.startswith("*********roll-app*********\nversion: 2\n") and "version: 1\n" not in out

    # Access requests need a protected app.
    r = zvelk(p, "apply", "roll-app")
    assert unstamp(r.err).startswith("Apply velk app failed: You are not allowed to access this "
                                     "velk app.\n")
    ok(zvelk(p, "chmode", "roll-app", "-m", "1"))
    assert ok(zvelk(p, "apply", "roll-app")) == \
        "Applying velk roll-app...\nApply velk app roll-app succeed.\n"
    assert "Access list:\t 1380001\t\n" in ok(zvelk(p, "info", "roll-app"))


def test_register_refusals_use_the_hubs_texts(start_platform, zvelk):
    p = start_platform()
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "taken-name"))
    for name, sentence in [
            ("abcd", "The length of velk name must between 5 and 20 characters."),
            ("a" * 21, "The length of velk name must between 5 and 20 characters."),
            ("Upper-Case", "Velk name is invalid, only [a-z0-9-_] are allowed(lowercase letters, "
                           "numbers, -, or _)."),
            ("taken-name", "The velk app name is exist, please choose a different name then try "
                           "again.")]:
        r = zvelk(p, "reg", name)
        assert r.rc == 1 and unstamp(r.err).startswith(f"Register velk failed: {sentence}\n"), r
    r = zvelk(p, "reg", "-u", "never-made")
    assert unstamp(r.err).startswith("Unregister velk failed: The velk app does not exist, run "
                                     "`zvelkctl list` to list all of your velk apps.\n")
    assert ok(zvelk(p, "list")) == "taken-name\n"


def loopback_ports_free() -> bool:
    for port in (12500, 2237, 9100, 11200, 12700):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


def test_the_demo_walks_the_deploy_journey(workspace):
    """scripts/demo.py (the README's first command, after the build) on the
    loopback table's ports; skipped when something already listens there."""
    if not loopback_ports_free():
        pytest.skip("the loopback table's ports are in use")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZVELK_")}
    env["TMPDIR"] = str(workspace.tmp)
    # The process runtime: the podman runtime has a journey of its own above.
    r = subprocess.run([sys.executable, str(REPO / "scripts" / "demo.py"), "--runtime",
                        "process", str(BIN)],
                       capture_output=True, text=True, env=env, timeout=180,
                       stdin=subprocess.DEVNULL)
    # The platform prints the demo secrets once; keep them out of reports.
    out = re.sub(r"^(  (?:password|secret key): +)\S+$", r"\1<secret>", r.stdout, flags=re.M)
    secret = re.search(r"^  secret key: +(\S+)$", r.stdout, re.M)
    assert secret, out
    workspace.transcript.append(f"$ demo.py\nrc={r.returncode}\n{out}--- stderr\n{r.stderr}")
    assert (r.returncode, r.stderr) == (0, ""), out
    # Every command line masks the secret key; only the banner shows it.
    assert r.stdout.count(secret.group(1)) == 1
    assert "$ zvelkctl --local login " in out and " '********'\n" in out
    assert out.startswith("Instances run with the process runtime: as asked.\n"), out
    # The calls it shows are curl's, with curl's output.
    calls = re.findall(r"^\$ curl -sS --max-time 10 (http://127\.0\.0\.1:\d+)\n(.*)\n", out, re.M)
    assert len(calls) == 8 and all(a.startswith("Hello") for _, a in calls), out
    for text in ("state: build success\n", "Set production version for hello-velk succeed.\n",
                 "Succeed.\n", "Hello from velk! version 1, instance 1\n",
                 "Hello from velk! version 1, instance 2\n",
                 "Hello again from velk! version 2, instance 1\n",
                 "Unregister velk app hello-velk succeed.\n",
                 "\nLocal platform stopped, and with it its web console "
                 "(http://127.0.0.1:12700/velk).\n",
                 "Demo done: every step did what it should.\n"):
        assert text in out
    # The tool was pointed at the platform's console.
    assert out.count("You can also see the build progress via http://127.0.0.1:12700/velk.\n") == 2
    assert list(workspace.tmp.iterdir()) == []
