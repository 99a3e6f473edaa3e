"""The ports of instances: each one reserved until its process binds it,
and none handed to two instances of this platform at once."""

from __future__ import annotations

import errno
import socket
import threading

from .runtime import StartError


class PortPool:
    def __init__(self):
        self._lock = threading.Lock()
        self._ports: set = set()

    def reserve(self) -> socket.socket:
        """A socket bound to a free port of 127.0.0.1 that no other instance
        of this platform has. Held until the instance's process starts, so
        that nothing else binds the port meanwhile; release() gives the
        port back once the instance has ended."""
        for _ in range(50):
            s = socket.socket()
            try:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            except OSError:
                s.close()
                raise
            with self._lock:
                if port not in self._ports:
                    self._ports.add(port)
                    return s
            s.close()
        raise StartError("found no free port")

    def release(self, port: int) -> None:
        with self._lock:
            self._ports.discard(port)

    @staticmethod
    def taken(port: int) -> bool:
        """Whether something holds `port` of 127.0.0.1 (sockets waiting out
        a closed connection of the instance do not count)."""
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError as e:
                return e.errno == errno.EADDRINUSE
        return False
