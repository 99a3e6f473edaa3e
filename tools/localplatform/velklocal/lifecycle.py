"""One instance from start to stop: the lifecycle, the same for every
runtime (runtime.py says what a runtime does).

  Starting    started, or about to be, and not yet accepting connections;
              after the listen timeout its error says so, and it goes on
  Running     accepts connections on its port: the access router sends
              it requests from now on
  Restarting  it ended or could not start: started again after a pause
              that doubles from the restart delay up to 30 s; 30 s of
              uptime bring the pause back to the restart delay
  Stopping    told to end: it leaves the router first, then gets SIGTERM,
              and what is left after the runtime's grace is killed
  Stopped

A start asks `source` for its spec, which the records make at that
moment, so a restart after a crash runs the variables the user set
meanwhile. A start that ends early and with a failure, on a port that
something else holds by then, lost the port between its choice and the
app's bind: it is started again at once on another port, up to 3 times.

A runner's thread holds no other lock while it takes its own, and never
calls `source`, the runtime or the launcher with its own lock held.
"""

from __future__ import annotations

import threading
import time
from typing import Callable, Optional

from .runtime import Spec, StartError

MAX_DELAY = 30.0
RESET_UPTIME = 30.0
PORT_CLASH_SECONDS = 10.0
PORT_TRIES = 3
LISTEN_TIMEOUT = 60.0
KILL_WAIT = 10.0  # after the kill, for the runtime to see the end
SETTLE_SECONDS = 5.0


class Clock:
    """Monotonic time, the wall clock for what users are shown, and waits
    on a condition; tests put a clock of their own in its place."""

    @staticmethod
    def now() -> float:
        return time.monotonic()

    @staticmethod
    def wall() -> float:
        return time.time()

    @staticmethod
    def wait(cv: threading.Condition, predicate: Callable[[], bool],
             timeout: Optional[float]) -> bool:
        return cv.wait_for(predicate, timeout)


def probe_pause(elapsed: float) -> float:
    """How long to wait before asking again whether an instance listens,
    `elapsed` seconds after its start: often at first, when most apps
    begin to listen, then less and less."""
    return min(0.5, 0.002 + elapsed / 50)


class _Sink:
    """What a runtime tells of one start of an instance."""

    def __init__(self, runner: "Runner", spec: Spec):
        self._runner, self._spec = runner, spec

    def output(self, text: str) -> None:
        self._runner.launcher.output(self._spec.app, f"{self._spec.who}: {text}")

    def note(self, text: str) -> None:
        self._runner.launcher.note(self._spec.app, self._spec.who, text)

    def ended(self) -> None:
        with self._runner.cv:
            self._runner.cv.notify_all()


class Runner:
    """One instance of an app. The launcher provides: ports (a PortPool),
    runtime_for(spec), output(app, text), note(app, who, text), changed(app),
    done(runner), clock, restart_delay and listen_timeout."""

    def __init__(self, launcher, app: str, index: int, source: Callable[[], Spec]):
        self.launcher = launcher
        self.app, self.index = app, index
        self._source = source
        self.cv = threading.Condition()
        self.wanted = True
        self.state, self.error, self.started_at = "Starting", "", 0
        self.spec: Optional[Spec] = None  # of the latest start
        self.port = 0
        self._handle = None
        self._runtime = None
        self.tried = threading.Event()  # the first start has been tried
        self.ready = threading.Event()  # it left Starting once
        self.thread = threading.Thread(target=self.run, daemon=True,
                                       name=f"{app} instance {index}")

    # What others ask -------------------------------------------------------

    def begin(self) -> None:
        self.thread.start()

    def settle(self, listen: bool = True, deadline: Optional[float] = None) -> None:
        """Waits until the instance listens, or has shown why not; with
        listen=False, only until its first start was tried. Up to
        `deadline` (monotonic; default: a few seconds from now)."""
        if deadline is None:
            deadline = time.monotonic() + SETTLE_SECONDS
        (self.ready if listen else self.tried).wait(max(0.0, deadline - time.monotonic()))

    def status(self) -> tuple:
        with self.cv:
            return self.state, self.error, self.started_at

    def backend(self) -> Optional[int]:
        """The port to send requests to, while the instance listens."""
        with self.cv:
            if self.state != "Running" or not self._runtime.routable:
                return None
            return self.port

    @property
    def path(self) -> str:
        """The folder the instance runs in (of its latest start)."""
        with self.cv:
            return self.spec.path if self.spec is not None else ""

    def request_stop(self) -> None:
        with self.cv:
            self.wanted = False
            self.cv.notify_all()

    def grace(self) -> float:
        """Seconds from request_stop to the end of a stubborn instance."""
        with self.cv:
            runtime = self._runtime
        return (runtime.grace if runtime is not None else 0) + KILL_WAIT

    def wait_stopped(self, deadline: Optional[float] = None) -> None:
        """Waits until the instance has ended, up to `deadline` (monotonic;
        default: its grace from now)."""
        if deadline is None:
            deadline = time.monotonic() + self.grace()
        self.thread.join(max(0.0, deadline - time.monotonic()))

    # The lifecycle ---------------------------------------------------------

    @property
    def who(self) -> str:
        return self.spec.who if self.spec is not None else f"instance {self.index}"

    def _set(self, **fields) -> None:
        with self.cv:
            for k, v in fields.items():
                setattr(self, k, v)
        self.launcher.changed(self.app)

    def _note(self, text: str) -> None:
        self.launcher.note(self.app, self.who, text)

    def run(self) -> None:
        launcher, clock = self.launcher, self.launcher.clock
        delay = launcher.restart_delay
        try:
            while True:
                reason, uptime = self._run_once()
                if reason is None:
                    break
                with self.cv:
                    if not self.wanted:
                        break
                if uptime >= RESET_UPTIME:
                    delay = launcher.restart_delay
                self._set(state="Restarting", error=reason, port=0)
                self.tried.set()
                self.ready.set()
                self._note(f"{reason}; starting it again in {delay:g} s")
                with self.cv:
                    clock.wait(self.cv, lambda: not self.wanted, delay)
                    if not self.wanted:
                        break
                delay = min(delay * 2, MAX_DELAY)
        finally:
            self._set(state="Stopped", port=0, _handle=None)
            self.tried.set()
            self.ready.set()
            self._note("stopped")
            launcher.done(self)

    def _run_once(self) -> tuple:
        """One start, with its retries on a lost port: (why it ended, its
        uptime), or (None, 0) once it was stopped."""
        launcher = self.launcher
        reason = ""
        for tries in range(PORT_TRIES + 1):
            started = self._start()
            if isinstance(started, str):
                return started, 0.0
            if started is None:
                return None, 0.0
            handle, port, began = started
            if self._serve(handle, port, began):
                launcher.ports.release(port)
                return None, 0.0
            uptime = launcher.clock.now() - began
            reason = handle.exit.text
            clash = (uptime < PORT_CLASH_SECONDS and handle.exit.status != 0
                     and launcher.ports.taken(port))
            launcher.ports.release(port)
            with self.cv:
                wanted = self.wanted
            if not clash or not wanted or tries == PORT_TRIES:
                return reason, uptime
            self._note(f"{reason}: its port {port} was taken meanwhile; starting it on "
                       "another port")
        return reason, 0.0

    def _start(self):
        """Starts the instance as the records have it now: (handle, port,
        start time), the reason it cannot start, or None when it is no
        longer wanted."""
        launcher = self.launcher
        try:
            spec = self._source()
        except StartError as e:
            return f"cannot start: {e}"
        except Exception as e:  # noqa: BLE001 - the state shows why
            return f"cannot start: {e!r}"
        with self.cv:
            self.spec = spec
            if not self.wanted:
                return None
        try:
            if spec.kind == "gone":
                raise StartError(f"version {spec.version} has been removed")
            runtime = launcher.runtime_for(spec)
            held = launcher.ports.reserve()
        except StartError as e:
            return f"cannot start: {e}"
        port = held.getsockname()[1]
        try:
            handle = runtime.start(spec, port, held, _Sink(self, spec))
        except Exception as e:  # noqa: BLE001 - the state shows why
            launcher.ports.release(port)
            return f"cannot start: {e if isinstance(e, StartError) else repr(e)}"
        finally:
            held.close()
        began = launcher.clock.now()
        self._set(_handle=handle, _runtime=runtime, port=port, state="Starting", error="",
                  started_at=int(launcher.clock.wall()))
        self.tried.set()
        self._note(f"started ({handle.what}, port {port})")
        return handle, port, began

    def _serve(self, handle, port: int, began: float) -> bool:
        """Until the instance ends (False) or is stopped (True): Starting
        until it listens, then Running."""
        clock, runtime = self.launcher.clock, self._runtime
        timeout = self.launcher.listen_timeout
        starting, late = True, False
        while True:
            with self.cv:
                clock.wait(self.cv, lambda: not self.wanted or handle.exit is not None,
                           probe_pause(clock.now() - began) if starting else None)
                if not self.wanted:
                    break
                if handle.exit is not None:
                    return False
            if not starting:
                continue
            if runtime.listening(handle):
                starting = False
                self._set(state="Running", error="")
                self.ready.set()
                if late:
                    self._note(f"listens on port {port} now")
            elif not late and clock.now() - began >= timeout:
                late = True
                text = f"not listening on port {port} ($PORT) after {timeout:g} s"
                self._set(error=text)
                self.ready.set()
                self._note(text)
        self._stop(handle, runtime)
        return True

    def _stop(self, handle, runtime) -> None:
        clock = self.launcher.clock
        self._set(state="Stopping")
        handle.terminate()
        with self.cv:
            ended = clock.wait(self.cv, lambda: handle.exit is not None, runtime.grace)
        if not ended:
            handle.kill()
            with self.cv:
                clock.wait(self.cv, lambda: handle.exit is not None, KILL_WAIT)


def settle_all(runners: list, listen: bool = True) -> None:
    """Waits for the runners' first starts, all against one deadline."""
    deadline = time.monotonic() + SETTLE_SECONDS
    for r in runners:
        r.settle(listen, deadline)


def stop_all(runners: list) -> None:
    """Stops runners in parallel: each is asked to stop, then all are waited
    for against one deadline, the longest grace among them."""
    for r in runners:
        r.request_stop()
    deadline = time.monotonic() + max((r.grace() for r in runners), default=0)
    for r in runners:
        r.wait_stopped(deadline)
