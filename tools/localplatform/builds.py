"""Builds: the upload tokens the hub hands out, the storage upload endpoint
that takes the source archive, and the build logs.

Nothing is built and no user code runs: a build reads the tar archive,
checks that it holds a non-empty velk.yaml at its top, and after a short
delay the new version is "build success" (or "build failed" with the
reason in its build log).
"""

from __future__ import annotations

import base64
import hashlib
import io
import json
import re
import secrets
import tarfile
import threading
import time

from model import BUILD_FAILED, BUILD_SUCCESS, State, Version
from server import HttpError, Request, Router, json_reply, text_reply

BUCKET = "velk-src"
TOKEN_LIFETIME = 3600


def parse_multipart(ctype: str, body: bytes) -> dict:
    """Field name -> content bytes of a multipart/form-data body."""
    m = re.fullmatch(r'multipart/form-data;\s*boundary="?([^";]+)"?', ctype or "")
    if not m:
        raise HttpError(400, "not a multipart form")
    delim = b"\r\n--" + m.group(1).encode("latin-1")
    chunks = (b"\r\n" + body).split(delim)
    if len(chunks) < 3 or chunks[0] != b"" or not chunks[-1].startswith(b"--"):
        raise HttpError(400, "malformed multipart form")
    fields = {}
    for chunk in chunks[1:-1]:
        head, sep, content = chunk[2:].partition(b"\r\n\r\n")
        name = re.search(rb'(?im)^content-disposition:.*?\bname="([^"]*)"', head)
        if not sep or not name:
            raise HttpError(400, "malformed multipart form")
        fields[name.group(1).decode("utf-8", "replace")] = content
    return fields


def inspect_archive(data: bytes) -> tuple:
    """(log lines naming the entries, failure reason or None)."""
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
            members = tar.getmembers()
    except tarfile.TarError as e:
        raise HttpError(400, f"the uploaded file is not a tar archive: {e}")
    lines = [f"Archive: {len(members)} entries, {len(data)} bytes"]
    for mem in members:
        if mem.issym():
            lines.append(f"  {mem.name} -> {mem.linkname} (symbolic link)")
        else:
            lines.append(f"  {mem.name} ({mem.size} bytes)")
    spec = [mem for mem in members if mem.name in ("velk.yaml", "./velk.yaml")]
    if not spec:
        return lines, "no velk.yaml at the top of the archive"
    if not spec[-1].isfile():
        return lines, "velk.yaml in the archive is not a regular file"
    if spec[-1].size == 0:
        return lines, "velk.yaml is empty"
    return lines, None


class Builds:
    def __init__(self, state: State, build_seconds: float):
        self.state = state
        self.build_seconds = build_seconds
        self.hub_origin = ""  # where the build logs are served; set at start
        self._lock = threading.Lock()
        self._uploads = {}  # upload token -> (app, key, deadline)
        self._logs = {}  # log id -> (app name, Version)

    def new_upload(self, app: str) -> str:
        key = f"{app}/{secrets.token_hex(8)}.tar"
        deadline = int(time.time()) + TOKEN_LIFETIME
        policy = json.dumps({"scope": f"{BUCKET}:{key}", "deadline": deadline},
                            separators=(",", ":")).encode()
        token = "local:" + secrets.token_urlsafe(16) + ":" + \
            base64.urlsafe_b64encode(policy).decode()
        with self._lock:
            self._uploads[token] = (app, key, deadline)
        return token

    def log_url(self, v: Version) -> str:
        return f"{self.hub_origin}/buildlogs/{v.log_id}"

    # Upload endpoint -------------------------------------------------------

    def upload_routes(self) -> Router:
        r = Router()
        r.add("POST", "/.*", self._upload)
        return r

    def _upload(self, req: Request, _m):
        fields = parse_multipart(req.header("Content-Type"), req.body)
        token = fields.get("token", b"").decode("utf-8", "replace")
        with self._lock:
            grant = self._uploads.get(token)
            if grant is None or grant[2] < time.time():
                raise HttpError(401, "invalid upload token")
            app_name, key, _ = grant
            if fields.get("key", b"").decode("utf-8", "replace") != key:
                raise HttpError(400, "the key does not match the upload token")
            if "file" not in fields:
                raise HttpError(400, "no file in the form")
            del self._uploads[token]  # one upload per token
        data = fields["file"]
        entries, failure = inspect_archive(data)
        desc = fields.get("x:desc", b"").decode("utf-8", "replace")
        with self.state.lock:
            app = self.state.apps.get(app_name)
            if app is None:
                raise HttpError(404, "uapp not found")
            v = app.new_version(desc=desc, ready_at=time.time() + self.build_seconds,
                                outcome=BUILD_FAILED if failure else BUILD_SUCCESS,
                                log_lines=[], log_id=secrets.token_urlsafe(12),
                                source="build")
            v.log_lines = [f"Build of velk app {app_name}, version {v.number}",
                           f"Source: {BUCKET}:{key}", *entries]
            if failure:
                v.result_lines = [f"Build failed: {failure}."]
            else:
                v.result_lines = ["velk.yaml found.",
                                "Image recorded (the local platform builds nothing and runs "
                                "no user code).",
                                "Build succeeded."]
        with self._lock:
            self._logs[v.log_id] = (app_name, v)
        return json_reply({"key": key, "hash": hashlib.sha1(data).hexdigest()})

    def add_log(self, app_name: str, v: Version) -> None:
        with self._lock:
            self._logs[v.log_id] = (app_name, v)

    # Build logs (served by the hub's server, without credentials) ---------

    def log_routes(self, router: Router) -> None:
        router.add("GET", "/buildlogs/(?P<id>[A-Za-z0-9_-]+)", self._log)

    def _log(self, req: Request, m):
        with self._lock:
            found = self._logs.get(m.group("id"))
        if found is None:
            raise HttpError(404, "build log not found")
        _, v = found
        with self.state.lock:
            done = time.time() >= v.ready_at
            lines = v.log_lines + (v.result_lines if done else ["Building..."])
        return text_reply("\n".join(lines) + "\n")
