"""What the local platform keeps and what it leaves: a start on a kept data
directory takes up where the last one ended (after a stop and after
SIGKILL), a build cut short by the platform's end fails and says so, a
late build of a removed app touches nothing of a new one of the same name,
requests are answered while instances that ignore SIGTERM stop, trees
deeper than Python's recursion limit or an unpack under way do not keep
stop and clean-up from finishing, and changes refused for a full disk
leave nothing of themselves, also after a restart.
"""

from __future__ import annotations

import contextlib
import errno
import fcntl
import http.client
import os
import re
import signal
import socket
import subprocess
import tarfile
import sys
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import test_scenarios as scenarios
from conftest import unstamp
from localplatform_proc import PLATFORM
from test_localplatform import SPEC, Uploader, member, tar_of
from test_scenarios import (EXAMPLE, access_url, app_source, deploy, fetch, login_keys, ok,
                            wait_for_version, wait_until)

zvelk = scenarios.zvelk  # the fixture: the tool against a platform


# platforms(*options, runtime=..., data_dir=...) -> LocalPlatform; every one
# is stopped at teardown, and none may have had an internal error.
platforms = scenarios.start_platform


def greeting_of(url: str):
    status, body = fetch(url)
    return body if status == 200 else None


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime, how", [("process", "stopped"), ("process", "killed"),
                                          ("podman", "killed")])
def test_a_start_takes_up_where_the_last_one_ended(platforms, zvelk, workspace, runtime, how):
    data = workspace.root / "data"
    p = platforms(runtime=runtime, data_dir=data)
    assert "Demo account, made for this data directory" in p.banner
    # A password login: its saved token must go on working.
    ok(zvelk(p, "login", "-u", p.creds["email"], "-p", p.creds["password"]))
    ok(zvelk(p, "reg", "keep-app", "-d", "kept"))
    ok(zvelk(p, "env", "keep-app", "-s", "-v", "COLOUR=blue"))
    ok(zvelk(p, "chmode", "keep-app", "-m", "1"))
    ok(zvelk(p, "apply", "keep-app"))
    deploy(zvelk, p, "keep-app", EXAMPLE, count=0)
    deploy(zvelk, p, "keep-app", EXAMPLE, count=0)
    ok(zvelk(p, "version", "keep-app", "-c", "-v", "1"))
    ok(zvelk(p, "resize", "keep-app", "-n", "2"))
    ok(zvelk(p, "stop", "keep-app", "-i", "2"))
    url = access_url(zvelk, p, "keep-app")
    assert wait_until("the instance", lambda: greeting_of(url)) == \
        "Hello from velk! version 1, instance 1\n"
    before = {cmd: ok(zvelk(p, *cmd)) for cmd in (("info", "keep-app"), ("version", "keep-app"),
                                                    ("state", "keep-app"))}
    old_log = ok(zvelk(p, "log", "keep-app", "-d", "5"))
    if how == "stopped":
        p.stop()
        assert p.proc.returncode == 0
    else:
        p.kill()

    again = platforms(runtime=runtime, data_dir=data)
    assert "\nDemo account: demo@velk.local, kept from an earlier start;" in again.banner
    assert "\n  kept across starts: 1 app, 1 instance started again\n" in again.banner
    assert again.creds == p.creds
    # No new login; the same records, the same access URL, instance 1 runs
    # again and instance 2 stays stopped.
    assert ok(zvelk(again, "list")) == "keep-app\n"
    for cmd, out in before.items():
        now = ok(zvelk(again, *cmd))
        if cmd[0] == "state":
            now, out = (re.sub(r"\[uptime\] \S+", "", t) for t in (now, out))
        assert now == out, cmd
    assert wait_until("the instance again", lambda: greeting_of(url)) == \
        "Hello from velk! version 1, instance 1\n"
    # The run log on disk: the lines of the earlier run are still there.
    log = ok(zvelk(again, "log", "keep-app", "-d", "5"))
    first = old_log.splitlines()[0]
    assert first in log.splitlines(), log


def test_account_prints_the_kept_account_again(platforms, workspace):
    data = workspace.root / "data"

    def account(where):
        return subprocess.run([sys.executable, str(PLATFORM), "account", "--data-dir",
                               str(where)], capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)
    r = account(data)
    assert (r.returncode, r.stdout, r.stderr) == (
        1, "", f"localplatform: no demo account in {data} yet: the first start there makes "
               f"one\n")
    p = platforms(data_dir=data)
    r = account(data)  # while it runs, too
    assert r.returncode == 0
    assert r.stdout == (f"Demo account of {data}:\n"
                        f"  email:      {p.creds['email']}\n"
                        f"  password:   {p.creds['password']}\n"
                        f"  access key: {p.creds['access key']}\n"
                        f"  secret key: {p.creds['secret key']}\n")
    assert oct(data.stat().st_mode & 0o777) == "0o700"
    assert oct((data / "platform.db").stat().st_mode & 0o777) == "0o600"


@pytest.mark.parametrize("how", ["stopped", "killed"])
def test_a_build_cut_short_by_the_platforms_end_fails_and_says_so(platforms, zvelk, workspace,
                                                                  how):
    data = workspace.root / "data"
    # A build that stays "building" for an hour: a stop that sat it out
    # would be killed after the minute that p.stop() waits.
    p = platforms("--build-seconds", "3600", data_dir=data)
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "cut-app"))
    ok(zvelk(p, "build", "cut-app", "-f", EXAMPLE))
    assert "state: building\n" in ok(zvelk(p, "version", "cut-app", "-v", "1"))
    if how == "stopped":
        p.stop()
        assert p.proc.returncode == 0
    else:
        p.kill()

    again = platforms(data_dir=data)
    out = ok(zvelk(again, "version", "cut-app", "-v", "1"))
    assert "state: build failed\n" in out, out
    log = ok(zvelk(again, "log", "cut-app", "-b", "-v", "1"))
    assert log.endswith("The platform stopped during the build.\n"
                        "Build failed: the platform stopped during the build.\n"), log
    assert list((data / "versions").iterdir()) == []


@pytest.mark.runtimes
def test_a_late_build_of_a_removed_app_leaves_the_new_one_alone(platforms, zvelk):
    p = platforms("--build-seconds", "2", runtime="process")
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "race-app"))
    ok(zvelk(p, "build", "race-app", "-f", EXAMPLE))
    ok(zvelk(p, "reg", "-u", "race-app"))
    ok(zvelk(p, "reg", "race-app"))
    ok(zvelk(p, "build", "race-app", "-f", EXAMPLE))
    assert "state: build success\n" in wait_for_version(zvelk, p, "race-app", 1,
                                                        "build success")
    # The first build ends by then or soon after, and removes its own files only.
    versions = p.data_dir / "versions"
    wait_until("the first build's files to go", lambda: len(list(versions.iterdir())) == 1)
    ok(zvelk(p, "version", "race-app", "-c", "-v", "1"))
    out = ok(zvelk(p, "resize", "race-app", "-n", "1"))
    assert "[state] Running" in out, out
    url = access_url(zvelk, p, "race-app")
    assert wait_until("the instance", lambda: greeting_of(url)).startswith("Hello from velk!")
    assert len(list(versions.iterdir())) == 1


@pytest.mark.runtimes
def test_requests_are_answered_while_ten_instances_that_ignore_sigterm_stop(platforms, zvelk,
                                                                            workspace, workdir):
    p = platforms(runtime="process")
    login_keys(zvelk, p)
    # Each instance says when its trap is set and when a SIGTERM comes, and
    # runs on until it is killed.
    deploy(zvelk, p, "stubborn-app",
           app_source(workdir / "src", 'trap "echo TERM" TERM; echo ready; '
                                       'while :; do sleep 600 & wait $!; done'), count=10)
    ten = {str(i) for i in range(1, 11)}

    def saying(word: str) -> set:
        log = ok(zvelk(p, "log", "stubborn-app", "-d", "5"))
        return set(re.findall(rf"^\S+Z instance (\d+) v1: {word}$", log, re.M))
    wait_until("every instance's trap", lambda: saying("ready") == ten)
    resized = {}
    t = threading.Thread(target=lambda: resized.update(
        out=ok(zvelk(p, "resize", "stubborn-app", "-n", "0", timeout=60))))
    t.start()
    try:
        # Once all ten have had their SIGTERM, the resize waits out the
        # platform's grace (3 s) before it kills them. Meanwhile the hub, the
        # log service and the token endpoint answer (the login in a home of
        # its own: the others read the saved one).
        wait_until("every SIGTERM", lambda: saying("TERM") == ten)
        other_home = workspace.root / "other-home"
        other_home.mkdir()
        asked = {"list": ("list",), "log": ("log", "stubborn-app", "-d", "1"),
                 "info": ("info", "stubborn-app"),
                 "login": ("login", "-u", p.creds["email"], "-p", p.creds["password"])}
        answered = {}
        threads = [threading.Thread(target=lambda name=name, cmd=cmd: answered.update({
            name: zvelk(p, *cmd, env_extra={"HOME": str(other_home)} if name == "login"
                        else None)})) for name, cmd in asked.items()]
        for c in threads:
            c.start()
        for c in threads:
            c.join(60)
        assert t.is_alive(), "the resize ended before the others were answered"
    finally:
        t.join(60)
    assert {name: r.rc for name, r in answered.items()} == dict.fromkeys(asked, 0), answered
    assert resized["out"] == "Succeed.\n"
    # All ten had their SIGTERM before the first was killed: one grace for
    # them all, not one after another.
    log = ok(zvelk(p, "log", "stubborn-app", "-d", "5")).splitlines()
    terms = [n for n, line in enumerate(log) if re.search(r" instance \d+ v1: TERM$", line)]
    stops = [n for n, line in enumerate(log)
             if re.search(r" platform: instance \d+ v1 stopped$", line)]
    assert len(terms) == len(stops) == 10 and max(terms) < min(stops), log


def test_a_tree_deeper_than_the_recursion_limit_is_built_and_removed(platforms, zvelk):
    p = platforms("--build-seconds", "0")
    # As GNU tar writes it: each directory before what it holds.
    dirs = ["/".join(["d"] * n) for n in range(1, 1101)]
    archive = tar_of(SPEC, *(member(d, tarfile.DIRTYPE, mode=0o755) for d in dirs),
                     member(dirs[-1] + "/leaf", data=b"x\n"))
    state, log, _ = Uploader(p, "deep-app").build(archive)
    assert (state, log.splitlines()[-1]) == (2, "Build succeeded."), log[-2000:]
    login_keys(zvelk, p)
    assert ok(zvelk(p, "reg", "-u", "deep-app")) == \
        "Unregistering velk deep-app...\nUnregister velk app deep-app succeed.\n"
    assert list((p.data_dir / "versions").iterdir()) == []
    # The same tree left in the data directory at stop.
    Uploader(p, "deep-app").build(archive)
    p.stop()
    assert p.proc.returncode == 0 and not p.data_dir.exists()


@contextlib.contextmanager
def unpack_held(uploader: Uploader, archive: bytes):
    """Uploads the archive as a new version and holds its build at the
    start of the unpack, until the block ends: a write lease on the
    uploaded file (taken once the platform has written it and closed it,
    while the test keeps back the end of the form) makes the build's open
    of it wait until the test lets go. The kernel breaks a lease on its own
    after /proc/sys/fs/lease-break-time (45 s by default)."""
    p = uploader.p
    body, content_type = uploader.form(archive)
    up = urllib.parse.urlsplit(p.hosts["up"])
    conn = http.client.HTTPConnection(up.hostname, up.port, timeout=60)
    # The lease's break is told by SIGIO, whose default action ends the process.
    old_sigio = signal.signal(signal.SIGIO, signal.SIG_IGN)
    held = None
    try:
        conn.putrequest("POST", "/")
        conn.putheader("Content-Type", content_type)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        conn.send(body[:-4])  # all but the "--" and CRLF that end the form

        def lease():
            for path in (p.data_dir / "uploads").glob("*.tar"):
                fd = os.open(path, os.O_RDONLY)
                try:
                    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
                    return fd
                except BlockingIOError:  # the platform still writes it
                    os.close(fd)
            return None
        held = wait_until("the upload written whole", lease)
        conn.send(body[-4:])
        reply = conn.getresponse()
        answer = reply.read()
        assert reply.status == 200, answer
        wait_until("the build to open the upload",
                   lambda: fcntl.fcntl(held, fcntl.F_GETLEASE) != fcntl.F_WRLCK)
        yield
    finally:
        if held is not None:
            os.close(held)
        conn.close()
        signal.signal(signal.SIGIO, old_sigio)


def refuses_connections(url: str) -> bool:
    where = urllib.parse.urlsplit(url)
    try:
        socket.create_connection((where.hostname, where.port), timeout=10).close()
    except ConnectionRefusedError:
        return True
    except OSError:  # reset, as the port closes
        pass
    return False


@pytest.mark.parametrize("kept", [False, True])
def test_a_stop_during_an_unpack_waits_for_it_and_leaves_nothing(platforms, zvelk, workspace,
                                                                 kept):
    data = workspace.root / "data" if kept else None
    p = platforms("--build-seconds", "0", data_dir=data)
    login_keys(zvelk, p)
    dirs = [member(f"d{i}", tarfile.DIRTYPE, mode=0o755) for i in range(100)]
    files = [member(f"d{i}/f{j}", data=b"x") for i in range(100) for j in range(150)]
    archive = tar_of(member("velk.yaml", data=b"run: ./app\n"), *dirs, *files)
    versions = p.data_dir / "versions"
    with unpack_held(Uploader(p, "many-app"), archive):
        assert len(list(versions.iterdir())) == 1
        p.proc.terminate()
        # The stop closes the services first and turns to the builds next:
        # once they refuse connections, it is that far long before the
        # build, let go, has unpacked some 15,000 files.
        wait_until("the services to close",
                   lambda: all(refuses_connections(url) for url in (*p.hosts.values(),
                                                                    p.console)))
    p.stop()
    assert p.proc.returncode == 0
    if not kept:
        assert not p.data_dir.exists()
        return
    assert list(versions.iterdir()) == []
    again = platforms(data_dir=data)
    log = ok(zvelk(again, "log", "many-app", "-b", "-v", "1"))
    # The stop waited for the whole unpack, then the build failed.
    assert log.endswith("Unpacked 15101 entries, 15011 bytes of files.\n"
                        "velk.yaml: run: ./app\n"
                        "The platform stopped during the build.\n"
                        "Build failed: the platform stopped during the build.\n"), log[-500:]


def test_a_pid_file_whose_pid_was_given_to_another_process_is_not_trusted(workspace):
    pid_file, log_file = workspace.root / "p.pid", workspace.root / "p.log"
    other = subprocess.Popen(["sleep", "60"])
    try:
        # The pid of a live process that is no platform, with another start time.
        pid_file.write_text(f"{other.pid} 1\n")

        def platform(*args):
            return subprocess.run([sys.executable, str(PLATFORM), *args, "--pid-file",
                                   str(pid_file)], capture_output=True, text=True, timeout=60,
                                  stdin=subprocess.DEVNULL)
        r = platform("stop")
        assert (r.returncode, r.stderr) == \
            (1, f"localplatform: not running (no live pid in {pid_file})\n")
        assert not pid_file.exists()
        pid_file.write_text(f"{other.pid} 1\n")
        r = platform("start", "--log-file", str(log_file), "--ephemeral", "--hub-port", "0",
                     "--log-port", "0", "--acc-port", "0", "--up-port", "0",
                     "--console-port", "0", "--no-registry")
        assert r.returncode == 0, r.stderr
        pid = int(pid_file.read_text().split()[0])
        assert pid != other.pid
        r = platform("stop")
        assert (r.returncode, r.stdout) == (0, f"Local platform stopped (pid {pid}).\n")
        assert other.poll() is None
    finally:
        other.kill()
        other.wait()


def test_the_pid_file_and_the_log_are_not_opened_through_links(workspace):
    pid_file, log_file = workspace.root / "p.pid", workspace.root / "p.log"
    target = workspace.root / "precious"
    target.write_text("keep me\n")
    pid_file.symlink_to(target)
    log_link = workspace.root / "l.log"
    log_link.symlink_to(target)
    base = [sys.executable, str(PLATFORM), "start", "--pid-file", str(pid_file), "--ephemeral",
            "--hub-port", "0", "--log-port", "0", "--acc-port", "0", "--up-port", "0",
            "--console-port", "0", "--no-registry"]
    r = subprocess.run([*base, "--log-file", str(log_link)], capture_output=True, text=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    assert r.returncode == 1 and r.stderr.startswith(
        f"localplatform: cannot open the log file {log_link}: "), r.stderr
    r = subprocess.run([*base, "--log-file", str(log_file)], capture_output=True, text=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    assert r.returncode == 0, r.stderr
    try:
        # The link was taken for a stale pid file and replaced.
        assert not pid_file.is_symlink() and target.read_text() == "keep me\n"
    finally:
        r = subprocess.run([sys.executable, str(PLATFORM), "stop", "--pid-file",
                            str(pid_file)], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr


def test_a_data_directory_serves_one_platform_at_a_time(platforms, workspace):
    data = workspace.root / "data"
    platforms(data_dir=data)
    began = time.time()
    r = subprocess.run([sys.executable, str(PLATFORM), "run", "--data-dir", str(data),
                        "--hub-port", "0", "--log-port", "0", "--acc-port", "0", "--up-port",
                        "0", "--console-port", "0", "--no-registry"], capture_output=True,
                       text=True, timeout=90,
                       stdin=subprocess.DEVNULL)
    assert (r.returncode, r.stderr) == (
        1, f"localplatform: the data directory {data} is in use by another local platform "
           f"(see --data-dir, or --ephemeral)\n")
    # The holder is a live platform, not a reaper cleaning up: no waiting.
    assert time.time() - began < 10


@contextlib.contextmanager
def small_disk(mount_point: Path, size: str):
    """A tmpfs of `size` at `mount_point` that only a mount namespace of its
    own sees: yields the command prefix that runs a program in it and the
    path at which the test reaches the tmpfs. The namespace, and with it
    the tmpfs, ends with its last process: its holder here ends when its
    standard input closes (at the end of the block, or when the test dies),
    the platforms started in it when they end."""
    mount_point.mkdir()
    holder = subprocess.Popen(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs -o size="$1",mode=0700 tmpfs "$2" && echo mounted && exec cat',
         "sh", size, str(mount_point)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"mounted\n"
        yield (["nsenter", f"--target={holder.pid}", "--mount", "--"],
               Path(f"/proc/{holder.pid}/root") / mount_point.relative_to("/"))
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)
        holder.stdout.close()


def fill(disk: Path) -> None:
    """Takes every byte left on the file system of `disk`."""
    fd = os.open(disk / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (1 << 16, 1 << 12, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
    finally:
        os.close(fd)


FULL = "the change was not saved: disk full (database or disk is full)"


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a tmpfs needs root")
def test_changes_refused_for_a_full_disk_change_nothing_also_after_a_restart(
        platforms, zvelk, workspace):
    data, app = workspace.root / "data", "full-app"
    with small_disk(data, "2m") as (inside, disk):
        p = platforms(data_dir=data, wrap=inside)
        login_keys(zvelk, p)
        deploy(zvelk, p, app, EXAMPLE, count=0)
        deploy(zvelk, p, app, EXAMPLE, count=0)
        ok(zvelk(p, "version", app, "-c", "-v", "1"))
        ok(zvelk(p, "resize", app, "-n", "2"))
        ok(zvelk(p, "env", app, "-s", "-v", "KEPT=1"))

        def seen(platform) -> dict:
            return {cmd: re.sub(r"\[uptime\] \S+", "", ok(zvelk(platform, *cmd)))
                    for cmd in (("list",), ("info", app), ("version", app), ("state", app))}
        before = seen(p)
        fill(disk)
        for cmd, out, err in [
                (("reg", "other-app"), "Registering velk other-app...\n",
                 "Register velk failed: "),
                (("env", app, "-s", "-v", "Y=2"), "",
                 f"Failed to set environment variables of {app}: "),
                (("resize", app, "-n", "3"), "", "Failed to resize velk app: "),
                (("stop", app, "-i", "1"), "",
                 f"Failed to stop instance of velk app '{app}', with error: "),
                (("version", app, "-c", "-v", "2"), "",
                 f"Failed to change velk app version: '{app}', "),
                (("rmversion", app, "2"), "", "Failed to remove velk app version: "),
                (("reg", "-u", app), f"Unregistering velk {app}...\n",
                 "Unregister velk failed: ")]:
            r = zvelk(p, *cmd)
            assert (r.rc, r.out) == (1, out), r
            assert re.fullmatch(re.escape(err + FULL) + r"\nRequest ID: \S+\n",
                                unstamp(r.err)), r
            assert seen(p) == before, cmd
        os.unlink(disk / "filler")
        # The next change that is saved does not carry a refused one along.
        ok(zvelk(p, "env", app, "-d", "-v", "NONE"))
        assert seen(p) == before
        p.stop()
        assert p.proc.returncode == 0
        again = platforms(data_dir=data, wrap=inside)
        assert "\n  kept across starts: 1 app, 2 instances started again\n" in again.banner
        assert seen(again) == before
