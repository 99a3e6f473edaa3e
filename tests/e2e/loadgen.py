"""Keep-alive load on an HTTP address, for the rollout tests: threads, each
with one persistent connection (http.client), sending GETs and POSTs in
turn. Every request is kept with the moment it was sent and what came of
it: the reply's status and first line, or the kind of error. A connection
that failed is made anew; one that a reply says it closes too (no error).

A window of the load is the requests sent between two moments, so that a
reply that arrives late still counts where its request began."""

from __future__ import annotations

import http.client
import threading
import time
import urllib.parse
from collections import Counter
from dataclasses import dataclass, field

BODY = b"x" * 64  # what each POST sends


@dataclass
class Tally:
    """What the requests of one window came to."""
    replies: Counter = field(default_factory=Counter)  # "GET 200" -> count
    errors: Counter = field(default_factory=Counter)  # "POST RemoteDisconnected" -> count
    answers: Counter = field(default_factory=Counter)  # first line of a 200's body -> count

    @property
    def total(self) -> int:
        return sum(self.replies.values()) + sum(self.errors.values())

    @property
    def failed(self) -> int:
        """The requests that got an error or a reply other than a 2xx."""
        return sum(self.errors.values()) + sum(
            n for k, n in self.replies.items() if not 200 <= int(k.split()[1]) < 300)

    @property
    def clean(self) -> bool:
        """Some requests, each answered with a 2xx."""
        return self.total > 0 and not self.failed

    def __str__(self) -> str:
        return (f"replies {dict(self.replies)}, errors {dict(self.errors)}, "
                f"answers {dict(self.answers)}")


class Load:
    """Use as a context manager: the threads run inside it."""

    def __init__(self, url: str, connections: int = 4, timeout: float = 30):
        u = urllib.parse.urlsplit(url)
        self.host, self.port = u.hostname, u.port
        self.connections = connections
        self.timeout = timeout
        self._lock = threading.Lock()
        self._done: list = [[] for _ in range(connections)]  # (sent, key, answer) per thread
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, args=(k,), daemon=True)
                         for k in range(connections)]

    def __enter__(self) -> "Load":
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        for t in self._threads:
            t.join(self.timeout + 5)

    def _run(self, k: int) -> None:
        conn, n = None, 0
        while not self._stop.is_set():
            method = "POST" if n % 2 else "GET"
            n += 1
            sent = time.monotonic()
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
                conn.request(method, "/", body=BODY if method == "POST" else None)
                resp = conn.getresponse()
                body = resp.read()
                answer = body.decode("utf-8", "replace").split("\n")[0] \
                    if resp.status == 200 else None
                self._keep(k, sent, f"{method} {resp.status}", answer)
                if resp.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                self._keep(k, sent, f"{method} {type(e).__name__}", None, error=True)
                if conn is not None:
                    conn.close()
                    conn = None
                self._stop.wait(0.05)  # no storm of refused connections
        if conn is not None:
            conn.close()

    def _keep(self, k: int, sent: float, key: str, answer, error: bool = False) -> None:
        with self._lock:
            self._done[k].append((sent, key, answer, error))

    def done_since(self, since: float) -> int:
        """The fewest requests any one thread has finished of those it sent
        after `since` (monotonic)."""
        with self._lock:
            return min(sum(1 for sent, *_ in done if sent >= since) for done in self._done)

    def window(self, since: float, until: float) -> Tally:
        """The requests sent in [since, until); those still under way are
        left out (wait for them with done_since(until) first)."""
        t = Tally()
        with self._lock:
            for done in self._done:
                for sent, key, answer, error in done:
                    if since <= sent < until:
                        (t.errors if error else t.replies)[key] += 1
                        if answer is not None:
                            t.answers[answer] += 1
        return t
