"""What every runtime implements, and what they share.

A runtime starts one instance of a Spec on a port it is given and hands
back a Handle; the lifecycle (lifecycle.py) does the rest, the same for
every runtime. A runtime's part:

  start(spec, port, held, sink) -> Handle
      starts the instance; `held` is the socket that reserves `port` until
      then (the runtime closes it as the app starts); the sink takes every
      line of the instance's output (sink.output(text)) and the platform's
      own lines about it (sink.note(text)), and sink.ended() is called
      once the instance has ended and all it held is gone. Raises
      StartError.
  listening(handle) -> bool
      whether the instance accepts connections on its port.
  grace
      seconds the lifecycle waits from handle.terminate() to handle.kill().
  routable
      whether requests may be sent to its instances' ports.

A Handle has `what` ("process 1234", "container zvelk-..."), `port`,
`exit` (None until the instance ended, then an Exit), terminate() (the
polite end: SIGTERM to all it holds) and kill() (every process it holds,
at once). Both may be called more than once and after the end.
"""

from __future__ import annotations

import re
import signal
import socket
from dataclasses import dataclass, field
from typing import Optional

BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
VARIABLE_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
PROBE_SECONDS = 0.5  # a connect on loopback that takes longer is not an answer


class StartError(Exception):
    """Why an instance could not be started; shown as "cannot start: ..."."""


@dataclass
class Spec:
    """What one start of an instance runs: made afresh from the records at
    every start, so that it is what the app and instance are then."""
    app: str
    index: int
    version: int
    flavor: str
    kind: str  # "build", "image", or "gone" (the version was removed)
    path: str = ""
    run: str = ""
    image: str = ""
    env: dict = field(default_factory=dict)  # env -s, then velk.yaml's env

    @property
    def who(self) -> str:
        return f"instance {self.index} v{self.version}"


@dataclass(frozen=True)
class Exit:
    """How an instance ended: its status (negative: by that signal) and
    the words for it."""
    status: int
    text: str


def describe_exit(rc: int, signal_offset: bool = False) -> str:
    """`rc` as a process status (negative: ended by that signal), or, with
    `signal_offset`, as a shell reports a signal: 128 + its number."""
    sig = -rc if rc < 0 else (rc - 128 if signal_offset and 128 < rc < 128 + 65 else 0)
    if sig:
        try:
            name = signal.Signals(sig).name
        except ValueError:
            name = "unknown"
        return f"ended by signal {sig} ({name})"
    return f"exited with status {rc}"


def variable_problem(name: str, value: str, line_breaks: bool = False) -> str:
    """Why `name=value` cannot be one plain entry of an instance's
    environment, or "". The value is never shown (it may be a secret)."""
    if not VARIABLE_NAME.fullmatch(name):
        shown = name[:64].encode("unicode_escape").decode("ascii")
        return (f"invalid environment variable name '{shown}': letters, digits and _ "
                "only, not starting with a digit")
    if "\0" in value or (not line_breaks and ("\n" in value or "\r" in value)):
        return (f"invalid value of environment variable {name}: no NUL characters or "
                "line breaks")
    return ""


def instance_env(spec: Spec, port: int, host: str, home: str) -> dict:
    """The instance's whole environment: a clean base, the app's variables,
    then the platform's, which win."""
    env = {"PATH": BASE_PATH, "LANG": "C.UTF-8", "PYTHONUNBUFFERED": "1", "HOME": home}
    env.update(spec.env)
    env.update({"PORT": str(port), "HOST": host, "VELK_APP": spec.app,
                "VELK_VERSION": str(spec.version), "VELK_INSTANCE": str(spec.index)})
    return env


def accepts(port: int) -> bool:
    """Whether something accepts a connection on `port` of 127.0.0.1."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_SECONDS):
            return True
    except OSError:
        return False


class Runtime:
    """The base of the runtimes: what they share of the interface above."""
    name = ""
    grace = 3.0
    routable = True

    def start(self, spec: Spec, port: int, held: socket.socket, sink):
        raise NotImplementedError

    def listening(self, handle) -> bool:
        return accepts(handle.port)

    def close(self) -> None:
        """Ends what the runtime keeps beyond its instances (images, say)."""


def first_problem(env: dict, line_breaks: bool) -> Optional[str]:
    for k, v in env.items():
        problem = variable_problem(k, v, line_breaks)
        if problem:
            return problem
    return None
