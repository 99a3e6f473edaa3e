"""Builds: the upload tokens the hub hands out, the storage upload endpoint
that takes the source archive, the build itself and the build logs.

A build unpacks the uploaded tar into the version's own directory of the
data directory (versions/<version id>), checking it as a hostile archive (archive.py),
and reads velk.yaml: `run`, the command line that starts an instance
(required), and `env`, a map of variables (optional); other keys are
ignored. The build log lists what was done and, on failure, why. A build
that the platform's end cut short fails, and says so; so does one found
still "building" at start (the platform was killed during it).
"""

from __future__ import annotations

import base64
import hashlib
import json
import os
import re
import secrets
import threading
import time
from dataclasses import replace

from .archive import Refused, unpack
from .datadir import fresh_dir, remove_tree
from .model import (BUILD_FAILED, BUILD_SUCCESS, BUILDING, MAX_VERSIONS, TOO_MANY_VERSIONS,
                    State, Version)
from .multipart import MultipartError, MultipartReader, boundary_of
from .server import HttpError, Request, Router, json_reply, text_reply
from .store import StoreError
from .velkyaml import read_spec

BUCKET = "velk-src"
TOKEN_LIFETIME = 3600
MAX_UPLOAD = 2 << 30  # the upload endpoint's limit on a request body
MAX_SPEC = 1 << 20  # velk.yaml
MAX_FIELD = 4096  # a form field other than the file
MAX_FIELDS = 32
CHUNK = 1 << 18  # of the body, read at a time
ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
STOPPED_LINE = "The platform stopped during the build."
STOPPED_RESULT = "Build failed: the platform stopped during the build."


class Builds:
    def __init__(self, state: State, build_seconds: float, data_dir: str, store):
        self.state = state
        self.store = store
        self.build_seconds = build_seconds
        self.versions_dir = os.path.join(data_dir, "versions")
        os.makedirs(self.versions_dir, 0o700, exist_ok=True)
        # Bodies being received: what a platform that ended left is no use.
        self.spool_dir = fresh_dir(os.path.join(data_dir, "uploads"))
        self.hub_origin = ""  # where the build logs are served; set at start
        self._lock = threading.Lock()
        self._uploads = {}  # upload token -> (app, key, deadline)
        self._logs = {}  # log id -> (app name, Version)
        self._stopping = threading.Event()
        self._threads: set = set()  # builds running

    def version_dir(self, version_id: str) -> str:
        return os.path.join(self.versions_dir, version_id)

    def restore(self, apps: list) -> None:
        """Takes the records loaded at start (before any request): a build
        that was running when the platform ended has failed; files of no
        version (a killed build's, a removed version's) are removed."""
        known = set()
        for app in apps:
            for v in app.versions.values():
                self.add_log(app.name, v)
                if v.status == BUILDING:
                    v.status = BUILD_FAILED
                    v.log_lines.append(STOPPED_LINE)
                    v.result_lines = [STOPPED_RESULT]
                    self.store.save_version(app, v)
                if v.status == BUILD_SUCCESS and v.source == "build":
                    known.add(v.id)
        for name in os.listdir(self.versions_dir):
            if name not in known:
                remove_tree(self.version_dir(name))

    def shutdown(self) -> None:
        """Ends the builds: what is being unpacked is waited for (then no
        file is written any more), the rest fails at once."""
        # Under the records' lock, where _create_version checks and starts.
        with self.state.lock, self._lock:
            self._stopping.set()
            threads = list(self._threads)
        for t in threads:
            t.join()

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
        r.add("POST", "/.*", self._upload, stream=True)
        return r

    def _upload(self, req: Request, _m):
        """Takes the form as it arrives: the token first (refused before the
        file is read), the file written straight to the spool directory."""
        boundary = boundary_of(req.header("Content-Type"))
        if boundary is None:
            raise HttpError(400, "not a multipart form")
        form = MultipartReader(req.stream.read, boundary, chunk=CHUNK)
        fields = {}
        grant = None
        archive, length, sha1 = "", 0, ""
        try:
            while (part := form.next_part()) is not None:
                if part.name != "file":
                    if part.name in fields:
                        raise HttpError(400, "malformed multipart form")
                    if len(fields) >= MAX_FIELDS:
                        raise HttpError(400, "too many form fields")
                    fields[part.name] = part.read_small(MAX_FIELD).decode("utf-8", "replace")
                    if part.name == "token":
                        grant = self._grant(fields["token"])
                    continue
                if archive:
                    raise HttpError(400, "malformed multipart form")
                if grant is None:
                    raise HttpError(401, "invalid upload token")
                if fields.get("key") != grant[1]:
                    raise HttpError(400, "the key does not match the upload token")
                self._claim(fields["token"])
                archive, length, sha1 = self._receive(part)
            if grant is None:
                raise HttpError(401, "invalid upload token")
            if not archive:
                raise HttpError(400, "no file in the form")
            owned, archive = archive, ""  # from here on _create_version's
            return json_reply(self._create_version(grant[0], grant[1], fields.get("x:desc", ""),
                                                   owned, length, sha1))
        except MultipartError as e:
            raise HttpError(400, str(e))
        finally:
            if archive:
                os.unlink(archive)

    def _grant(self, token: str) -> tuple:
        """(app, key, deadline) of a live upload token; 401 otherwise."""
        with self._lock:
            grant = self._uploads.get(token)
        if grant is None or grant[2] < time.time():
            raise HttpError(401, "invalid upload token")
        return grant

    def _claim(self, token: str) -> None:
        # One upload per token, even when two arrive at once.
        with self._lock:
            if self._uploads.pop(token, None) is None:
                raise HttpError(401, "invalid upload token")

    def _receive(self, part) -> tuple:
        """Writes a part's content to a new file of the spool directory:
        (its path, length, SHA-1 in hexadecimal). The file is removed when
        the content does not arrive whole."""
        archive = os.path.join(self.spool_dir, secrets.token_hex(8) + ".tar")
        digest = hashlib.sha1()
        length = 0
        try:
            with open(archive, "xb") as out:
                while data := part.read(CHUNK):
                    digest.update(data)
                    out.write(data)
                    length += len(data)
        except BaseException:
            os.unlink(archive)
            raise
        return archive, length, digest.hexdigest()

    def _create_version(self, app_name: str, key: str, desc: str, archive: str, length: int,
                        sha1: str) -> dict:
        """Makes a new version of the app from the uploaded archive (which it
        owns from now on, removed on every path) and starts its build; the
        upload's reply. HttpError (the archive removed) when the app is gone,
        has too many versions or the platform stops."""
        with self.state.lock:
            app = self.state.apps.get(app_name)
            refused = HttpError(404, "uapp not found") if app is None else \
                HttpError(403, TOO_MANY_VERSIONS) if len(app.versions) >= MAX_VERSIONS else \
                HttpError(503, "the platform is stopping") if self._stopping.is_set() else None
            if refused is not None:
                os.unlink(archive)
                raise refused
            v = app.draft_version(desc=desc, log_lines=[], log_id=secrets.token_urlsafe(12),
                                  source="build")
            v.log_lines = [f"Build of velk app {app_name}, version {v.number}",
                           f"Source: {BUCKET}:{key} ({length} bytes)"]
            try:
                self.store.save_version(app.with_version(v), v)
            except StoreError as e:
                os.unlink(archive)
                raise HttpError(e.status, str(e))
            app.add_version(v)
            self.add_log(app_name, v)
            t = threading.Thread(target=self._build, args=(app_name, v, archive),
                                 name=f"build {app_name} v{v.number}", daemon=True)
            with self._lock:
                self._threads.add(t)
                t.start()
        return {"key": key, "hash": sha1}

    def _build(self, app_name: str, v: Version, archive: str) -> None:
        try:
            self._run_build(app_name, v, archive)
        finally:
            with self._lock:
                self._threads.discard(threading.current_thread())

    def _run_build(self, app_name: str, v: Version, archive: str) -> None:
        began = time.time()
        dest = self.version_dir(v.id)  # this version's alone
        lines = [f"Unpacking into {dest}:"]
        try:
            if self._stopping.is_set():
                raise Refused("")
            lines += unpack(archive, dest)
            run, env, spec_lines = read_spec(os.path.join(dest, "velk.yaml"))
            lines += spec_lines
            outcome, result = BUILD_SUCCESS, ["Build succeeded."]
        except Refused as e:
            lines += getattr(e, "lines", [])
            run, env = "", {}
            outcome, result = BUILD_FAILED, [f"Build failed: {e}."]
        except Exception as e:  # a fault of the platform; the build log says so
            run, env = "", {}
            outcome, result = BUILD_FAILED, [f"Build failed: the platform could not build: "
                                             f"{e!r}."]
        finally:
            os.unlink(archive)
        # What was done shows at once; the result once the build has taken
        # at least --build-seconds, so that "building" can be seen. The
        # platform's end cuts that short.
        with self.state.lock:
            v.log_lines += lines
        self._stopping.wait(max(0.0, began + self.build_seconds - time.time()))
        if self._stopping.is_set():
            outcome, result = BUILD_FAILED, [STOPPED_RESULT]
        with self.state.lock:
            ended = replace(v, status=outcome, result_lines=result)
            if outcome == BUILD_FAILED and self._stopping.is_set():
                ended.log_lines = v.log_lines + [STOPPED_LINE]
            if outcome == BUILD_SUCCESS:
                ended.run, ended.env = run, env
            app = self.state.apps.get(app_name)
            current = app is not None and app.versions.get(v.number) is v
            if current:
                try:
                    self.store.save_version(app, ended)
                except StoreError as e:
                    # No instance may run what the records on disk do not
                    # have; a later start finds it still building and fails
                    # it there too.
                    outcome = BUILD_FAILED
                    ended = replace(v, status=outcome, result_lines=[f"Build failed: {e}."])
            v.log_lines, v.result_lines = ended.log_lines, ended.result_lines
            v.run, v.env, v.status = ended.run, ended.env, ended.status
        if outcome != BUILD_SUCCESS or not current:
            # Failed, or the app or the version was removed while it was built.
            remove_tree(dest)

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
            done = v.status != 0
            lines = v.log_lines + (v.result_lines if done else ["Building..."])
        return text_reply("\n".join(lines) + "\n")
