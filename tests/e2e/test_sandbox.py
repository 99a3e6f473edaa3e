"""What an instance of the local platform cannot reach: the platform's own
environment (variables are checked at the hub and passed one by one), life
after its instance (whatever it starts ends with it, `setsid` and double
forks included), and in podman the host's data and disk (an empty root with
the host's programs read-only, writable places in size-limited tmpfs).
"""

from __future__ import annotations

import os
import re
import socket
import time
from pathlib import Path

import pytest

import test_scenarios as scenarios
from conftest import add_secret, unstamp
from test_scenarios import (EXAMPLE, RUNTIMES, access_url, app_source, deploy, fetch,
                            login_keys, marker_processes, ok, wait_until)

start_platform, zvelk = scenarios.start_platform, scenarios.zvelk


def marker() -> str:
    """A number no other process has in its command line."""
    return f"4{os.getpid() % 1000}{time.time_ns() % 10**9}"


def app_log(zvelk, p, app, until: str) -> str:
    """The run log once it holds `until`."""
    def log():
        text = ok(zvelk(p, "log", app, "-d", "5"))
        return text if until in text else None
    return wait_until(f"'{until}' in the log of {app}", log)


def instance_lines(log: str) -> list:
    return re.findall(r"^\S+Z instance 1 v\d+: (.*)$", log, re.M)


NAME_RULE = "letters, digits and _ only, not starting with a digit"
ENV_REFUSALS = [
    # The name that made podman copy the platform's environment into the container.
    ("X\n*\nY=v", rf"invalid environment variable name 'X\n*\nY': {NAME_RULE}"),
    ("1A=v", f"invalid environment variable name '1A': {NAME_RULE}"),
    ("A-B=v", f"invalid environment variable name 'A-B': {NAME_RULE}"),
    ("A=two\nlines", "invalid value of environment variable A: no NUL characters or line breaks"),
    ("A=cr\r", "invalid value of environment variable A: no NUL characters or line breaks"),
    ("=v", "The environment variable key is empty or invalid."),
]


def test_env_refuses_what_an_environment_cannot_hold(start_platform, zvelk):
    p = start_platform()
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "env-app"))
    for arg, text in ENV_REFUSALS:
        r = zvelk(p, "env", "env-app", "-s", "-v", arg)
        assert (r.rc, r.out) == (1, "") and unstamp(r.err).startswith(
            f"Failed to set environment variables of env-app: {text}\n"), (arg, r)
    ok(zvelk(p, "env", "env-app", "-s", "-v", "_GLOB_1=* $HOME"))
    assert ok(zvelk(p, "env", "env-app")) == \
        "Environment variables of 'env-app'\n\t _GLOB_1 = * $HOME\n\n"


# What an instance's environment may hold: the platform's variables, the
# app's, and what the shell and podman add of their own.
ALLOWED = {"PATH", "HOME", "LANG", "PYTHONUNBUFFERED", "PORT", "HOST", "VELK_APP",
           "VELK_VERSION", "VELK_INSTANCE", "GLOB", "PWD", "OLDPWD", "SHLVL", "_",
           "HOSTNAME", "TERM", "container"}


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_the_platforms_environment_never_reaches_an_app(start_platform, zvelk, workdir,
                                                        monkeypatch, runtime):
    secret = f"zvsecret{marker()}"
    add_secret(secret)  # every output of the tool is checked for it
    monkeypatch.setenv("ZV_PLATFORM_SECRET", secret)
    monkeypatch.setenv("http_proxy", f"http://{secret}.invalid:3128")
    p = start_platform(runtime=runtime)
    monkeypatch.delenv("ZV_PLATFORM_SECRET")
    login_keys(zvelk, p)
    ok(zvelk(p, "reg", "env-app"))
    ok(zvelk(p, "env", "env-app", "-s", "-v", "GLOB=*"))
    deploy(zvelk, p, "env-app", app_source(workdir / "src", "env; echo env done; exec sleep 600"))
    lines = instance_lines(app_log(zvelk, p, "env-app", "env done"))
    names = {line.split("=", 1)[0] for line in lines if "=" in line}
    assert "GLOB=*" in lines and names <= ALLOWED, sorted(names - ALLOWED)


def escapes(m: str) -> str:
    """A run that leaves processes of every kind behind: one in a session of
    its own that ignores SIGTERM, a double fork, a plain one in a session of
    its own; all carry the marker `m`."""
    return (f"setsid sh -c 'trap \"\" TERM; exec sleep {m}1' & (sleep {m}2 &); "
            f"setsid sleep {m}3 & exec sleep {m}4")


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_no_process_of_an_instance_outlives_it(start_platform, zvelk, workdir, runtime):
    p = start_platform(runtime=runtime)
    login_keys(zvelk, p)
    m = marker()
    deploy(zvelk, p, "escape-app", app_source(workdir / "src", escapes(m)))

    def all_there():
        return len(marker_processes(f"{m}1") + marker_processes(f"{m}2") +
                   marker_processes(f"{m}3") + marker_processes(f"{m}4")) >= 4
    wait_until("the processes", all_there)
    ok(zvelk(p, "resize", "escape-app", "-n", "0"))
    assert marker_processes(m) == []
    ok(zvelk(p, "resize", "escape-app", "-n", "1"))
    wait_until("the processes", all_there)
    ok(zvelk(p, "stop", "escape-app"))
    assert marker_processes(m) == []
    ok(zvelk(p, "start", "escape-app"))
    wait_until("the processes", all_there)
    # The platform killed: its reaper and the instances' helpers end the rest.
    p.proc.kill()
    p.proc.wait(timeout=10)
    wait_until("the processes to end", lambda: marker_processes(m) == [], 20)


def fork_loop(m: str, beat: Path) -> str:
    """A run whose process forks and lets its parent end, again and again,
    deaf to SIGTERM and SIGHUP, so it has a new pid all the time; each
    round adds a byte to `beat`."""
    return ("exec python3 -c 'import os, signal, sys, time\n"
            "for s in (signal.SIGTERM, signal.SIGHUP): signal.signal(s, signal.SIG_IGN)\n"
            "while True:\n"
            f"    open(\"{beat}\", \"ab\").write(b\"x\")\n"
            "    time.sleep(0.01)\n"
            "    os.fork() and os._exit(0)\n' " + m)


def beating(beat: Path) -> bool:
    """Whether the fork loop still adds to `beat` (over half a second)."""
    before = beat.stat().st_size if beat.exists() else 0
    time.sleep(0.5)
    return (beat.stat().st_size if beat.exists() else 0) > before


def helper_killer(m: str, flag: Path) -> str:
    """A run that, at its first start only, leaves a process in a session of
    its own, kills the platform's helper above it and goes on."""
    return (f"if [ ! -e {flag} ]; then touch {flag}; setsid sleep {m}1 & "
            f"sh -c 'kill -9 $PPID' & wait; exec sleep {m}2; fi; exec sleep {m}3")


def sleeping(m: str) -> list:
    """The processes that run `sleep m` (not a shell whose script names it)."""
    return [pid for pid in marker_processes(m)
            if Path(f"/proc/{pid}/cmdline").read_bytes() == f"sleep\0{m}\0".encode()]


@pytest.mark.runtimes
def test_an_instance_holds_fork_loops_and_what_outlives_its_helper(start_platform, zvelk,
                                                                   workdir):
    p = start_platform(runtime="process")
    assert "instances are not held in cgroups" not in p.log_file.read_text()
    login_keys(zvelk, p)
    loop, killer = marker(), marker()
    beat = workdir / "beat"
    deploy(zvelk, p, "loop-app", app_source(workdir / "loop", fork_loop(loop, beat)))
    flag = workdir / "killed-once"
    deploy(zvelk, p, "killer-app", app_source(workdir / "killer", helper_killer(killer, flag)))

    # The helper's end is the instance's: what it left goes, and it starts again.
    wait_until("the second start", lambda: sleeping(f"{killer}3"))
    assert sleeping(f"{killer}1") + sleeping(f"{killer}2") == []
    log = ok(zvelk(p, "log", "killer-app", "-d", "5"))
    assert re.search(r" platform: instance 1 v1 ended by signal 9 \(SIGKILL\); starting it "
                     r"again in ", log), log

    wait_until("the fork loop", lambda: beating(beat))
    assert ok(zvelk(p, "stop", "loop-app")) == "instance 1\tv1\tM1C2\t[state] Stopped\n"
    assert not beating(beat) and marker_processes(loop) == []
    ok(zvelk(p, "start", "loop-app"))
    wait_until("the fork loop", lambda: beating(beat))
    # The platform killed: the reaper ends the instances' cgroups.
    p.proc.kill()
    p.proc.wait(timeout=10)
    wait_until("the processes to end",
               lambda: not beating(beat) and marker_processes(loop) + sleeping(f"{killer}3") == [],
               20)


@pytest.mark.runtimes
def test_a_container_sees_no_host_data_and_cannot_fill_the_disk(start_platform, zvelk,
                                                                 workdir):
    m = marker()
    planted = [Path(f"/var/tmp/zvelk-e2e-{m}")]
    if os.access("/srv", os.W_OK):
        planted.append(Path(f"/srv/zvelk-e2e-{m}"))
    script = (
        'for f in $TARGETS; do if cat "$f" >/dev/null 2>&1; then echo "read $f"; '
        'else echo "hidden $f"; fi; done\n'
        'for d in /srv /home /root /opt /mnt /var/lib /work; do '
        'if [ -e "$d" ]; then echo "sees $d"; else echo "no $d"; fi; done\n'
        'for d in / /etc /usr /velk/app; do if touch "$d/zvelk-e2e" 2>/dev/null; '
        'then echo "wrote $d"; else echo "read-only $d"; fi; done\n'
        'for d in /run /var/tmp /dev/shm; do if touch "$d/zvelk-e2e" 2>/dev/null; then '
        'echo "wrote $d, $(df -m $d | awk \'NR == 2 { print $2 }\') MiB"; '
        'else echo "cannot write $d"; fi; done\n'
        'dd if=/dev/zero of=$HOME/fill bs=1M count=2048 2>/dev/null; echo "dd ended with $?"\n'
        'echo "home holds $(du -sm $HOME | cut -f1) MiB"; rm -f $HOME/fill\n'
        'echo "report done"; exec sleep 600\n')
    try:
        for path in planted:
            path.write_text("host data\n")
            path.chmod(0o644)
        p = start_platform(runtime="podman")
        login_keys(zvelk, p)
        ok(zvelk(p, "reg", "spy-app"))
        ok(zvelk(p, "env", "spy-app", "-s", "-v",
                 "TARGETS=" + " ".join(map(str, planted)) + " /etc/hostname /velk/app/spy.sh"))
        # M0C1: 512 MiB of memory, so a quarter of it in /tmp.
        ok(zvelk(p, "chflavor", "spy-app", input="0\n"))
        deploy(zvelk, p, "spy-app", app_source(workdir / "spy", "sh spy.sh", **{"spy.sh": script}))
        lines = instance_lines(app_log(zvelk, p, "spy-app", "report done"))
    finally:
        for path in planted:
            path.unlink(missing_ok=True)
    assert lines == [
        *(f"hidden {path}" for path in planted), "read /etc/hostname", "read /velk/app/spy.sh",
        "no /srv", "no /home", "no /root", "no /opt", "no /mnt", "no /var/lib", "no /work",
        "read-only /", "read-only /etc", "read-only /usr", "read-only /velk/app",
        "wrote /run, 32 MiB", "wrote /var/tmp, 32 MiB", "wrote /dev/shm, 32 MiB",
        "dd ended with 1", "home holds 128 MiB", "report done"], lines


@pytest.mark.runtimes
def test_an_instance_whose_port_was_taken_starts_on_another(start_platform, zvelk, workdir):
    """The port is taken between the platform's choice and the app's bind:
    the app's first start waits for the test, which binds the port first."""
    p = start_platform(runtime="process")
    login_keys(zvelk, p)
    src = app_source(workdir / "src", "sh first.sh; exec python3 app.py",
                     **{"app.py": (EXAMPLE / "app.py").read_text(),
                        "first.sh": f'if [ ! -e {workdir}/go ]; then echo $PORT > {workdir}/port; '
                                    f'while [ ! -e {workdir}/go ]; do sleep 0.05; done; fi\n'})
    deploy(zvelk, p, "port-app", src, count=0)
    with socket.socket() as taker:
        ok(zvelk(p, "resize", "port-app", "-n", "1"))
        port = int(wait_until("the first port", lambda: (workdir / "port").is_file() and
                              (workdir / "port").read_text().strip()))
        taker.bind(("127.0.0.1", port))
        taker.listen()
        (workdir / "go").touch()
        log = app_log(zvelk, p, "port-app", "taken meanwhile")
        url = access_url(zvelk, p, "port-app")
        assert wait_until("an answer", lambda: fetch(url)[0] == 200 and fetch(url)[1]) == \
            "Hello from velk! version 1, instance 1\n"
    assert re.search(rf"^\S+Z platform: instance 1 v1 exited with status 1: its port {port} was "
                     r"taken meanwhile; starting it on another port$", log, re.M), log
    assert "Address already in use" in log
    assert re.fullmatch(r"instance 1\tv1\tM1C2\t\[state\] Running\t\[uptime\] 00:00:\d\d\n",
                        ok(zvelk(p, "state", "port-app")))
