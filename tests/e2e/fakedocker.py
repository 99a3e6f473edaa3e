"""A fake Docker Engine API daemon on a Unix socket, for end-to-end tests
of pushimage. Python standard library only.

    with FakeDocker(tmpdir) as d:
        d.images["tiny:latest"] = "sha256:aa"
        d.push_messages = [{"status": "Pushing", "id": "l1"}]
        ... run the tool with DOCKER_HOST=d.host ...
        d.requests          # (method, target, headers) as received

It keeps a table of references (name:tag -> image id) that listing, tagging
and removal work on, answers errors in JSON or plain text like the two real
daemons do, and can refuse old API versions, never answer, break the push
stream or hang in it.
"""

from __future__ import annotations

import http.server
import json
import os
import re
import socketserver
import threading
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Optional


@dataclass
class Seen:
    method: str
    target: str
    headers: list  # (name, value) pairs as received

    def header(self, name: str) -> Optional[str]:
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    @property
    def path(self) -> str:
        return self.target.split("?", 1)[0]

    def query(self) -> dict:
        return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.target).query,
                                           keep_blank_values=True))


def _version_tuple(v: str) -> tuple:
    major, _, minor = v.partition(".")
    return int(major), int(minor)


class _Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True
    block_on_close = False


class FakeDocker:
    """One fake daemon. Settings (change them before the run):

    images: reference -> id ("tiny:latest" -> "sha256:...").
    min_version: refuse versioned calls below it with the daemon's 400 "too
        old" message; /version names it as MinAPIVersion.
    json_errors: answer errors as {"message": ...} (else plain text).
    stall: accept requests and never answer (until the fake stops).
    push_messages: what a push streams: dicts (one JSON line each) or bytes.
    push_status: status of the push reply (errors carry push_error).
    push_hold: answer the push only once the client has gone (an interrupt
        before the push answers).
    push_end: "close" (normal end), "hang" (keep the stream open until the
        client goes), "break" (drop the connection inside a chunk).
    remove_status: status of tag removal (plain or JSON error with
        remove_error).
    """

    def __init__(self, directory: Path):
        self.socket_path = str(Path(directory) / "d.sock")
        self.host = "unix://" + self.socket_path
        self.images: dict = {}
        self.min_version: Optional[str] = None
        self.json_errors = False
        self.stall = False
        self.push_messages: list = []
        self.push_status = 200
        self.push_error = "push refused"
        self.push_hold = False
        self.push_end = "close"
        self.remove_status = 200
        self.remove_error = "conflict: unable to remove repository reference"
        self.requests: list = []
        self.errors: list = []
        self.push_started = threading.Event()
        self._stop = threading.Event()
        self._lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def address_string(self):
                return "unix"

            def _any(self):
                try:
                    fake._handle(self)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                except Exception as e:  # recorded: the test fails on it
                    fake.errors.append(repr(e))
                    raise

            do_GET = do_POST = do_DELETE = _any

        self._server = _Server(self.socket_path, Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def start(self) -> "FakeDocker":
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()
        try:
            os.unlink(self.socket_path)
        except FileNotFoundError:
            pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- what the tests look at

    def targets(self) -> list:
        return [f"{r.method} {r.target}" for r in self.requests]

    # --- serving

    def _handle(self, h) -> None:
        length = int(h.headers.get("Content-Length") or 0)
        if length:
            h.rfile.read(length)
        seen = Seen(h.command, h.path, list(h.headers.items()))
        with self._lock:
            self.requests.append(seen)
        if self.stall:
            self._stop.wait()
            h.close_connection = True
            return
        if seen.path == "/version":
            return self._json(h, 200, {"ApiVersion": "1.45",
                                       "MinAPIVersion": self.min_version or "1.12"})
        m = re.fullmatch(r"/v(\d+\.\d+)(/.*)", seen.path)
        if not m:
            return self._error(h, 404, "page not found")
        version, path = m.group(1), urllib.parse.unquote(m.group(2))
        if self.min_version and _version_tuple(version) < _version_tuple(self.min_version):
            return self._error(
                h, 400, f"client version {version} is too old. Minimum supported API version "
                f"is {self.min_version}, please upgrade your client to a newer version")
        q = seen.query()
        if h.command == "GET" and path == "/images/json":
            return self._list(h, version, q)
        m = re.fullmatch(r"/images/(.+)/tag", path)
        if h.command == "POST" and m:
            return self._tag(h, m.group(1), q)
        m = re.fullmatch(r"/images/(.+)/push", path)
        if h.command == "POST" and m:
            return self._push(h)
        m = re.fullmatch(r"/images/(.+)", path)
        if h.command == "DELETE" and m:
            return self._remove(h, m.group(1))
        return self._error(h, 404, "page not found")

    def _list(self, h, version: str, q: dict) -> None:
        if _version_tuple(version) >= (1, 41):
            if "filter" in q:
                return self._error(h, 400, "the filter parameter is not supported")
            match = json.loads(q.get("filters", "{}")).get("reference", [""])[0]
        else:
            match = q.get("filter", "")
        ids = []
        for ref, image_id in self.images.items():
            if ref == match and image_id not in ids:
                ids.append(image_id)
        body = [{"Id": i, "RepoTags": [r for r, x in self.images.items() if x == i]}
                for i in ids]
        self._json(h, 200, body)

    def _full_id(self, image: str) -> Optional[str]:
        for image_id in self.images.values():
            if image_id == image or image_id.removeprefix("sha256:").startswith(image):
                return image_id
        return self.images.get(image)

    def _tag(self, h, image: str, q: dict) -> None:
        image_id = self._full_id(image)
        if image_id is None:
            return self._error(h, 404, f"No such image: {image}")
        self.images[f"{q['repo']}:{q['tag']}"] = image_id
        h.send_response(201)
        h.send_header("Content-Length", "0")
        h.end_headers()

    def _wait_for_hangup(self, h) -> None:
        h.connection.settimeout(0.1)
        while not self._stop.is_set():
            try:
                if h.connection.recv(1) == b"":
                    return
            except TimeoutError:
                continue
            except OSError:
                return

    def _push(self, h) -> None:
        if self.push_hold:
            self.push_started.set()
            self._wait_for_hangup(h)
            h.close_connection = True
            return
        if self.push_status != 200:
            return self._error(h, self.push_status, self.push_error)
        h.send_response(200)
        h.send_header("Content-Type", "application/json")
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        for msg in self.push_messages:
            data = msg if isinstance(msg, bytes) else json.dumps(msg).encode() + b"\r\n"
            h.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            h.wfile.flush()
        self.push_started.set()
        if self.push_end == "hang":
            self._wait_for_hangup(h)
            h.close_connection = True
            return
        if self.push_end == "break":
            h.wfile.write(b"40\r\n{\"status\":\"Pushing\"")
            h.wfile.flush()
            h.close_connection = True
            return
        h.wfile.write(b"0\r\n\r\n")

    def _remove(self, h, ref: str) -> None:
        if self.remove_status != 200:
            return self._error(h, self.remove_status, self.remove_error)
        if ref not in self.images:
            return self._error(h, 404, f"No such image: {ref}")
        del self.images[ref]
        self._json(h, 200, [{"Untagged": ref}])

    def _json(self, h, status: int, obj) -> None:
        data = json.dumps(obj).encode()
        h.send_response(status)
        h.send_header("Content-Type", "application/json")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)

    def _error(self, h, status: int, message: str) -> None:
        if self.json_errors:
            return self._json(h, status, {"message": message})
        data = (message + "\n").encode()
        h.send_response(status)
        h.send_header("Content-Type", "text/plain; charset=utf-8")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)
