"""The lifecycle of an instance on a fake clock, with scripted processes:
pauses, resets, stops, lost ports, start errors, readiness and the stop
protocol, and what each start takes from the records."""

from __future__ import annotations

import heapq
import itertools
from dataclasses import dataclass
from typing import Optional

import pytest

from .lifecycle import Runner
from .runtime import Exit, Spec, StartError, describe_exit

GRACE = 3.0


class FakeClock:
    """Time moves only when the code under test waits: to the next event
    or to the end of the wait, whichever comes first."""

    def __init__(self):
        self.t = 0.0
        self._events = []
        self._order = itertools.count()

    def now(self) -> float:
        return self.t

    def wall(self) -> float:
        return 1_000_000 + self.t

    def at(self, t: float, fn) -> None:
        heapq.heappush(self._events, (t, next(self._order), fn))

    def wait(self, cv, predicate, timeout) -> bool:
        end = None if timeout is None else self.t + timeout
        while not predicate():
            due = self._events[0][0] if self._events else None
            if due is None and end is None:
                raise AssertionError(f"waits forever at t={self.t}")
            if end is not None and (due is None or due > end):
                self.t = end
                return predicate()
            t, _, fn = heapq.heappop(self._events)
            self.t = max(self.t, t)
            fn()
        return True


@dataclass
class Attempt:
    """One scripted start: it ends `life` seconds after it started with
    `status` (None: runs until told to end), accepts connections
    `listen` seconds after (None: never), ignores SIGTERM or not; or it
    cannot start at all; `clash`: its port is taken once it ended."""
    life: Optional[float] = None
    status: int = 1
    listen: Optional[float] = 0.05
    ignores_term: bool = False
    start_error: str = ""
    clash: bool = False


class FakeHandle:
    def __init__(self, clock, attempt: Attempt, port: int, sink):
        self.clock, self.attempt, self.port, self.sink = clock, attempt, port, sink
        self.what = f"fake {port}"
        self.exit = None
        self.began = clock.now()
        if attempt.life is not None:
            clock.at(self.began + attempt.life, lambda: self._end(attempt.status))

    def _end(self, status: int) -> None:
        if self.exit is None:
            self.exit = Exit(status, describe_exit(status))
            self.sink.ended()

    def terminate(self) -> None:
        if not self.attempt.ignores_term:
            self.clock.at(self.clock.now() + 0.1, lambda: self._end(-15))

    def kill(self) -> None:
        self.clock.at(self.clock.now(), lambda: self._end(-9))


class FakeRuntime:
    grace = GRACE
    routable = True

    def __init__(self, clock, attempts):
        self.clock = clock
        self.attempts = list(attempts)
        self.handles = []
        self.specs = []

    def start(self, spec, port, held, sink):
        self.specs.append(spec)
        attempt = self.attempts.pop(0) if self.attempts else Attempt()
        if attempt.start_error:
            raise StartError(attempt.start_error)
        handle = FakeHandle(self.clock, attempt, port, sink)
        self.handles.append(handle)
        return handle

    def listening(self, handle) -> bool:
        after = handle.attempt.listen
        return after is not None and self.clock.now() - handle.began >= after


class FakeHeld:
    def __init__(self, port):
        self.port = port

    def getsockname(self):
        return ("127.0.0.1", self.port)

    def close(self):
        pass


class FakePorts:
    def __init__(self, runtime):
        self.runtime = runtime
        self.next = 40000

    def reserve(self):
        self.next += 1
        return FakeHeld(self.next)

    def release(self, port):
        pass

    def taken(self, port):
        return any(h.port == port and h.attempt.clash for h in self.runtime.handles)


class FakeLauncher:
    def __init__(self, attempts, listen_timeout=60.0, restart_delay=1.0):
        self.clock = FakeClock()
        self.runtime = FakeRuntime(self.clock, attempts)
        self.ports = FakePorts(self.runtime)
        self.restart_delay = restart_delay
        self.listen_timeout = listen_timeout
        self.notes = []  # (time, text)
        self.states = []  # (time, state, error)
        self.runner = None
        self.finished = False

    def runtime_for(self, spec):
        return self.runtime

    def output(self, app, text):
        pass

    def note(self, app, who, text):
        self.notes.append((round(self.clock.now(), 3), text))

    def changed(self, app):
        state, error, _ = self.runner.status()
        if not self.states or self.states[-1][1:] != (state, error):
            self.states.append((round(self.clock.now(), 3), state, error))

    def done(self, runner):
        self.finished = True


def run_script(attempts, stop_at, source=None, **kw) -> FakeLauncher:
    launcher = FakeLauncher(attempts, **kw)
    versions = itertools.count(1)
    source = source or (lambda: Spec("app", 1, 1, "M1C2", "build"))
    runner = Runner(launcher, "app", 1, source)
    launcher.runner = runner
    launcher.versions = versions
    launcher.clock.at(stop_at, runner.request_stop)
    runner.run()
    assert launcher.finished and runner.status()[0] == "Stopped"
    return launcher


def pauses(launcher) -> list:
    return [float(text.rsplit(" in ", 1)[1][:-2]) for _, text in launcher.notes
            if "; starting it again in " in text]


def start_times(launcher) -> list:
    return [round(h.began, 3) for h in launcher.runtime.handles]


@pytest.mark.parametrize("attempts, stop_at, want_pauses", [
    # A crash loop: the pause doubles up to 30 s.
    ([Attempt(life=0.5)] * 9, 200, [1, 2, 4, 8, 16, 30, 30, 30]),
    # 30 s of uptime bring it back to the first pause.
    ([Attempt(life=0.5), Attempt(life=0.5), Attempt(life=31), Attempt(life=0.5)], 80,
     [1, 2, 1, 2]),
    # Ending well is ending too.
    ([Attempt(life=2, status=0)] * 2, 6, [1, 2]),
], ids=["doubling", "reset", "clean-exit"])
def test_pauses_between_starts(attempts, stop_at, want_pauses):
    launcher = run_script(attempts, stop_at)
    assert pauses(launcher)[:len(want_pauses)] == want_pauses


def test_a_stop_during_a_pause_never_starts_again():
    launcher = run_script([Attempt(life=0.5)], stop_at=1.0)
    assert start_times(launcher) == [0.0]
    assert launcher.notes[-1] == (1.0, "stopped")
    assert [s for _, s, _ in launcher.states][-2:] == ["Restarting", "Stopped"]


def test_a_lost_port_starts_again_at_once_at_most_three_times():
    launcher = run_script([Attempt(life=0.2, clash=True)] * 5, stop_at=1.9)
    # The first start and three at once; the fourth clash waits as any end.
    assert start_times(launcher)[:5] == [0.0, 0.2, 0.4, 0.6, 1.8]
    clashes = [t for t in launcher.notes if "was taken meanwhile" in t[1]]
    assert len(clashes) == 3
    assert clashes[0][1] == ("exited with status 1: its port 40001 was taken meanwhile; "
                             "starting it on another port")


@pytest.mark.parametrize("attempt", [
    Attempt(life=0.2, clash=True, status=0),  # a good end is no clash
    Attempt(life=12, clash=True),  # nor is a late one
])
def test_no_clash_waits_a_pause(attempt):
    launcher = run_script([attempt], stop_at=attempt.life + 0.5)
    assert not any("was taken" in text for _, text in launcher.notes)
    assert pauses(launcher) == [1]


def test_a_start_error_shows_as_cannot_start_and_is_tried_again():
    launcher = run_script([Attempt(start_error="podman is not installed"), Attempt()], 5)
    assert launcher.states[0] == (0.0, "Restarting", "cannot start: podman is not installed")
    assert launcher.states[1] == (1.0, "Starting", "")
    assert launcher.states[2][1] == "Running"
    assert launcher.notes[0] == (0.0, "cannot start: podman is not installed; starting it "
                                      "again in 1 s")


def test_starting_until_it_listens_then_running():
    launcher = run_script([Attempt(listen=0.3)], stop_at=10)
    assert launcher.states[0][1:] == ("Starting", "")
    t, state, _ = next(s for s in launcher.states if s[1] == "Running")
    # Asked often at first: the answer comes soon after the app listens.
    assert 0.3 <= t < 0.32


def test_an_instance_that_never_listens_says_so_and_runs_on():
    launcher = run_script([Attempt(listen=None)], stop_at=100, listen_timeout=60)
    text = "not listening on port 40001 ($PORT) after 60 s"
    assert any(state == "Starting" and error == text for _, state, error in launcher.states)
    assert any(note == text for _, note in launcher.notes)
    assert start_times(launcher) == [0.0]  # not restarted for it
    assert "Running" not in [s for _, s, _ in launcher.states]


def test_a_late_listener_becomes_running():
    launcher = run_script([Attempt(listen=70)], stop_at=100, listen_timeout=60)
    t, state, error = next(s for s in launcher.states if s[1] == "Running")
    assert 70 <= t < 71 and error == ""
    assert any(note == "listens on port 40001 now" for _, note in launcher.notes)


@pytest.mark.parametrize("ignores_term, ended_at, status", [
    (False, 5.1, -15),
    (True, 5 + GRACE, -9),  # killed once the grace is over
])
def test_the_stop_protocol(ignores_term, ended_at, status):
    launcher = run_script([Attempt(ignores_term=ignores_term)], stop_at=5)
    handle = launcher.runtime.handles[0]
    assert handle.exit.status == status
    assert launcher.notes[-1] == (ended_at, "stopped")
    assert [s for _, s, _ in launcher.states][-3:] == ["Running", "Stopping", "Stopped"]


def test_each_start_takes_what_the_records_have_then():
    records = {"env": {}, "version": 1}

    def source():
        return Spec("app", 1, records["version"], "M1C2", "build", env=dict(records["env"]))

    launcher = FakeLauncher([Attempt(life=0.5)] * 3 + [Attempt()])
    runner = Runner(launcher, "app", 1, source)
    launcher.runner = runner

    def set_env():
        records["env"]["DATABASE_URL"] = "x"
        records["version"] = 2
    launcher.clock.at(1.0, set_env)  # during the first pause
    launcher.clock.at(20, runner.request_stop)
    runner.run()
    specs = launcher.runtime.specs
    assert specs[0].env == {} and specs[0].version == 1
    assert all(s.env == {"DATABASE_URL": "x"} and s.version == 2 for s in specs[1:])
    assert launcher.states[-3][1] == "Running"


def test_a_source_that_refuses_is_a_start_error():
    def source():
        raise StartError("the instance has been removed")

    launcher = run_script([], stop_at=0.5, source=source)
    assert launcher.states[0][1:] == ("Restarting",
                                      "cannot start: the instance has been removed")
    assert launcher.runtime.handles == []
