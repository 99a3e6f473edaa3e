"""The `none` runtime: nothing runs. A simulated process stands for each
instance: it "listens" at once, writes a line when it starts and then one
every --log-interval seconds, and ends when it is told to; the lifecycle
around it is the real one."""

from __future__ import annotations

import threading
from typing import Optional

from .runtime import Exit, Runtime


class SimHandle:
    def __init__(self, spec, port: int, interval: float, sink):
        self.port = port
        self.what = "simulated"
        self.exit: Optional[Exit] = None
        self._spec = spec
        self._interval = interval
        self._sink = sink
        self._end = threading.Event()
        sink.output(f"started, running version {spec.version}")
        threading.Thread(target=self._loop, daemon=True,
                         name=f"{spec.app} {spec.who} simulated").start()

    def terminate(self) -> None:
        self._end.set()

    kill = terminate

    def _loop(self) -> None:
        k = 0
        while not self._end.wait(self._interval):
            k += 1
            self._sink.output(f"heartbeat {k}: healthy, {k * 3 % 17} requests handled")
        self._sink.output("stopped")
        self.exit = Exit(0, "exited with status 0")
        self._sink.ended()


class SimRuntime(Runtime):
    name = "none"
    grace = 1.0
    routable = False  # nothing answers on its ports

    def __init__(self, log_interval: float):
        self.log_interval = log_interval

    def start(self, spec, port, held, sink):
        held.close()
        return SimHandle(spec, port, self.log_interval, sink)

    def listening(self, handle) -> bool:
        return True
