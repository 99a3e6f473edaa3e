"""Instances coming and going under load, against the local platform with
real processes and podman containers: keep-alive clients lose no request
while an app is scaled up and down, an instance is restarted and a new
version is rolled out instance by instance. A new instance is in the
access router, and the reply that started it comes, only once it listens
on its port; one that is to stop leaves the router before it is told to
end. An instance that does not listen in time says so in its state and the
run log and runs on; one that listens late becomes Running then. Every
start, restarts after a crash included, takes the app's variables as they
are at that moment.
"""

from __future__ import annotations

import os
import re
import socket
import subprocess
import time
from pathlib import Path

import pytest

import test_scenarios as scenarios
from loadgen import Load
from test_scenarios import (EXAMPLE, RUNTIMES, STATE_LINE, access_url, app_source, deploy,
                            fetch, login_keys, ok, wait_for_version, wait_until)

start_platform, zvelk = scenarios.start_platform, scenarios.zvelk

DRAIN_APP = Path(__file__).with_name("drainapp.py")
GREETINGS = {1: "Hello from velk", 2: "Hello again from velk"}
# Each thread of the load finishes this many requests sent after a reply
# before the window after it is read.
AFTER_REPLY = 10


def drain_source(root: Path, greeting: str) -> Path:
    """drainapp.py with `greeting`, taking half a second before it binds its
    port: long enough that a reply sent before it listens is seen to be.
    Its run line is written as users write theirs, without `exec`: the
    shell that runs it stays in between."""
    root.mkdir()
    (root / "drainapp.py").write_text(DRAIN_APP.read_text())
    (root / "velk.yaml").write_text(f"run: python3 drainapp.py\nenv:\n  GREETING: {greeting}\n"
                                    "  START_PAUSE: 0.5\n")
    return root


def build(zvelk, p, app: str, src: Path, ver: int) -> None:
    ok(zvelk(p, "build", app, "-f", src))
    assert "state: build success\n" in wait_for_version(zvelk, p, app, ver, "build success")


def app_log(zvelk, p, app: str) -> str:
    return ok(zvelk(p, "log", app, "-d", "5"))


def not_listening(zvelk, p, app: str, indexes) -> list:
    """What of instances `indexes` does not take a connection on its port
    now (the port each printed last, starting), without waiting."""
    log = app_log(zvelk, p, app)
    problems = []
    for i in indexes:
        ports = re.findall(rf"^\S+Z instance {i} v\d+: starting on port (\d+)$", log, re.M)
        if not ports:
            problems.append(f"instance {i} had not even started")
            continue
        try:
            socket.create_connection(("127.0.0.1", int(ports[-1])), timeout=10).close()
        except OSError as e:
            problems.append(f"instance {i} did not listen on port {ports[-1]}: {e}")
    return problems


def answer(ver: int, index: int) -> str:
    return f"{GREETINGS[ver]}! version {ver}, instance {index}"


class Rollout:
    """Runs commands while the load runs; notes, without stopping, what went
    wrong in each phase, so that one run shows every phase."""

    def __init__(self, zvelk, p, app: str, load: Load):
        self.zvelk, self.p, self.app, self.load = zvelk, p, app, load
        self.mark = time.monotonic()
        self.problems: list = []

    def quiet(self, name: str, expect: set) -> None:
        """A phase without a command: the load as it is."""
        self.phase(name, None, "", (), expect)

    def phase(self, name: str, args, output: str, started, expect: set) -> None:
        """Runs `zvelkctl args` (whose output must match the pattern
        `output`); then instances `started` must listen at once, and the
        requests sent after the reply must reach exactly the instances whose
        answers are `expect`. No request of the phase may fail."""
        if args:
            out = ok(self.zvelk(self.p, *args, timeout=120))
            assert re.fullmatch(output, out), (name, out)
        replied = time.monotonic()
        self.problems += [f"{name}: {why}" for why in
                          not_listening(self.zvelk, self.p, self.app, started)]
        wait_until(f"the load after {name}",
                   lambda: self.load.done_since(replied) >= AFTER_REPLY)
        end = time.monotonic()
        during, after = self.load.window(self.mark, replied), self.load.window(replied, end)
        self.mark = end
        # (A quick command may see no request begin while it runs.)
        if during.failed:
            self.problems.append(f"{name}, {'during the command' if args else 'before'}: "
                                 f"{during}")
        if not after.clean or set(after.answers) != expect:
            self.problems.append(f"{name}, after the reply: answers {sorted(after.answers)}, "
                                 f"not {sorted(expect)}; {after}")


def states(*pairs) -> str:
    """The lines of `state` for (index, version) pairs, all Running."""
    return "".join(STATE_LINE.format(i, v) for i, v in pairs)


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_keep_alive_clients_lose_no_request_while_instances_come_and_go(
        start_platform, zvelk, workdir, runtime):
    p = start_platform(runtime=runtime)
    login_keys(zvelk, p)
    app = "roll-app"
    ok(zvelk(p, "reg", app))
    build(zvelk, p, app, drain_source(workdir / "v1", GREETINGS[1]), 1)
    build(zvelk, p, app, drain_source(workdir / "v2", GREETINGS[2]), 2)
    ok(zvelk(p, "version", app, "-c", "-v", 1))
    out = ok(zvelk(p, "resize", app, "-n", 1, timeout=120))
    assert re.fullmatch("Succeed.\n" + states((1, 1)), out), out
    first = not_listening(zvelk, p, app, [1])
    url = access_url(zvelk, p, app)
    scenarios.answers(url, {1})

    v1 = {answer(1, i) for i in (1, 2, 3)}
    with Load(url) as load:
        r = Rollout(zvelk, p, app, load)
        # Nothing changes: what the load counts when all is well.
        r.quiet("steady", {answer(1, 1)})
        r.phase("resize -n 3", ["resize", app, "-n", 3],
                "Succeed.\n" + states((1, 1), (2, 1), (3, 1)), [2, 3], v1)
        r.phase("resize -n 2", ["resize", app, "-n", 2],
                "Succeed.\n" + states((1, 1), (2, 1)), [], v1 - {answer(1, 3)})
        r.phase("restart -i 1", ["restart", app, "-i", 1], states((1, 1)), [1],
                {answer(1, 1), answer(1, 2)})
        ok(zvelk(p, "version", app, "-c", "-v", 2))
        r.phase("upgrade", ["upgrade", app], states((1, 1), (2, 1)) + re.escape(
            "Please restart your instance(s) to enable the upgraded version.\n"), [],
            {answer(1, 1), answer(1, 2)})
        r.phase("restart -i 1 after the upgrade", ["restart", app, "-i", 1], states((1, 2)),
                [1], {answer(2, 1), answer(1, 2)})
        r.phase("restart -i 2 after the upgrade", ["restart", app, "-i", 2], states((2, 2)),
                [2], {answer(2, 1), answer(2, 2)})
    # Whatever was sent after the last phase's window, up to the load's end
    # (maybe nothing).
    last = load.window(r.mark, float("inf"))
    if last.failed:
        r.problems.append(f"to the end: {last}")
    # Each instance that was stopped finished its requests and ended on its
    # own (a shell between the platform and the app must not cut that short).
    log = app_log(zvelk, p, app)
    stopped = len(re.findall(r" instance \d v\d: starting on port ", log)) - 2
    ended = len(re.findall(r" instance \d v\d: ended$", log, re.M))
    if ended != stopped:
        r.problems.append(f"of {stopped} instances stopped, {ended} ended on their own; the "
                          "others were killed before they had finished their requests")
    assert first + r.problems == [], "\n".join(first + r.problems)
    assert re.fullmatch(states((1, 2), (2, 2)), ok(zvelk(p, "state", app)))


# Apps that do not listen on $PORT: one serves on a port of its own, the
# other waits for a file named `go` in its folder before it binds $PORT.
DEAF = 'echo "starting on port $PORT"; exec python3 -m http.server 0 --bind "$HOST"'
LATE = ('echo "starting on port $PORT"; while [ ! -e go ]; do sleep 0.05; done; '
        'exec python3 -m http.server "$PORT" --bind "$HOST"')


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_an_instance_that_does_not_listen_in_time_says_so_and_runs_on(
        start_platform, zvelk, workdir, runtime):
    p = start_platform("--listen-timeout", "2", runtime=runtime)
    login_keys(zvelk, p)
    errors = {}
    for app, run in (("deaf-app", DEAF), ("late-app", LATE)):
        deploy(zvelk, p, app, app_source(workdir / app, run), count=0)
        ok(zvelk(p, "resize", app, "-n", 1, timeout=120))
    for app in ("deaf-app", "late-app"):
        log = wait_until(f"{app} to start", lambda: re.search(
            r"^\S+Z instance 1 v1: starting on port (\d+)$", app_log(zvelk, p, app), re.M))
        errors[app] = f"not listening on port {log.group(1)} ($PORT) after 2 s"
    for app, error in errors.items():
        line = f"instance 1\tv1\tM1C2\t[error] {error}\n"
        wait_until(f"the error of {app}", lambda: ok(zvelk(p, "state", app)) == line)
        log = app_log(zvelk, p, app)
        assert [x for x in log.splitlines() if " platform: " in x and error in x], log
        # In no router: the access port says that nothing answers.
        assert fetch(access_url(zvelk, p, app)) == (
            503, f"No instance of velk app '{app}' is running and answering.\n")

    for folder in (p.data_dir / "versions").iterdir():
        (folder / "go").touch()
    url = access_url(zvelk, p, "late-app")
    wait_until("late-app to answer", lambda: fetch(url)[0] == 200)
    assert re.fullmatch(STATE_LINE.format(1, 1), ok(zvelk(p, "state", "late-app")))

    # The deaf one was never started again.
    assert ok(zvelk(p, "state", "deaf-app")) == \
        f"instance 1\tv1\tM1C2\t[error] {errors['deaf-app']}\n"
    log = app_log(zvelk, p, "deaf-app")
    assert log.count(" instance 1 v1: starting on port ") == 1, log
    assert "starting it again" not in log and "exited" not in log, log


@pytest.mark.runtimes
@pytest.mark.parametrize("runtime", RUNTIMES)
def test_a_crash_loop_takes_what_was_set_meanwhile_at_its_next_start(
        start_platform, zvelk, workdir, runtime):
    p = start_platform(runtime=runtime)
    login_keys(zvelk, p)
    src = app_source(workdir / "src",
                     "python3 -c \"import os; os.environ['DATABASE_URL']\" && exec python3 app.py",
                     **{"app.py": (EXAMPLE / "app.py").read_text()})
    deploy(zvelk, p, "db-app", src, count=0)
    ok(zvelk(p, "resize", "db-app", "-n", 1, timeout=120))
    wait_until("the crash", lambda: ok(zvelk(p, "state", "db-app")) ==
               "instance 1\tv1\tM1C2\t[error] exited with status 1\n")

    ok(zvelk(p, "env", "db-app", "-s", "-v", "DATABASE_URL=x"))
    assert ok(zvelk(p, "chflavor", "db-app", input="2\n")).endswith("Succeed.\n")
    url = access_url(zvelk, p, "db-app")
    # No restart: the loop's next start runs with both.
    wait_until("the app to answer", lambda: fetch(url) == (
        200, "Hello from velk! version 1, instance 1\n"))
    assert re.fullmatch(STATE_LINE.format(1, 1).replace("M1C2", "M2C4"),
                        ok(zvelk(p, "state", "db-app")))
    log = app_log(zvelk, p, "db-app")
    assert "KeyError: 'DATABASE_URL'" in log and " instance 1 v1: listening on " in log, log
    if runtime == "podman":
        # M2C4: 2 GiB and four CPUs, as far as the machine has them.
        running = subprocess.run(["podman", "ps", "--format", "{{.Names}}", "--filter",
                                  f"label=zvelk.localplatform={p.label}"], capture_output=True,
                                 text=True, stdin=subprocess.DEVNULL).stdout.split()
        assert len(running) == 1, running
        limits = subprocess.run(["podman", "inspect", "--format",
                                 "{{.HostConfig.Memory}} {{.HostConfig.NanoCpus}}", running[0]],
                                capture_output=True, text=True).stdout
        assert limits == f"{2 << 30} {min(4, os.cpu_count()) * 10**9}\n"
