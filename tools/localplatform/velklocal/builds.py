"""Builds: the upload tokens the hub hands out, the storage upload endpoint
that takes the source archive, the build itself and the build logs.

A build unpacks the uploaded tar into the version's own directory of the
platform's state directory, checking it as a hostile archive (archive.py),
and reads velk.yaml: `run`, the command line that starts an instance
(required), and `env`, a map of variables (optional); other keys are
ignored. The build log lists what was done and, on failure, why.
"""

from __future__ import annotations

import base64
import hashlib
import json
import mmap
import os
import re
import secrets
import shutil
import threading
import time

import yaml

from .archive import Refused, unpack
from .model import BUILD_FAILED, BUILD_SUCCESS, State, Version
from .server import HttpError, Request, Router, json_reply, text_reply

BUCKET = "velk-src"
TOKEN_LIFETIME = 3600
MAX_UPLOAD = 2 << 30  # the upload endpoint's limit on a request body
MAX_SPEC = 1 << 20  # velk.yaml
ENV_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def parse_multipart(ctype: str, path: str) -> dict:
    """Field name -> (offset, length) of its content in the body file."""
    m = re.fullmatch(r'multipart/form-data;\s*boundary="?([^";]+)"?', ctype or "")
    if not m:
        raise HttpError(400, "not a multipart form")
    delim = b"\r\n--" + m.group(1).encode("latin-1")
    bad = HttpError(400, "malformed multipart form")
    with open(path, "rb") as f:
        if os.fstat(f.fileno()).st_size == 0:
            raise bad
        with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as body:
            # The first delimiter has no line end before it.
            if not body[:len(delim) - 2] == delim[2:]:
                raise bad
            fields = {}
            pos = len(delim) - 2
            while True:
                if body[pos:pos + 2] == b"--":
                    return fields
                if body[pos:pos + 2] != b"\r\n":
                    raise bad
                head_end = body.find(b"\r\n\r\n", pos + 2)
                if head_end < 0:
                    raise bad
                head = body[pos + 2:head_end]
                name = re.search(rb'(?im)^content-disposition:.*?\bname="([^"]*)"', head)
                end = body.find(delim, head_end + 4)
                if not name or end < 0:
                    raise bad
                fields[name.group(1).decode("utf-8", "replace")] = (head_end + 4,
                                                                    end - head_end - 4)
                pos = end + len(delim)


def read_spec(path: str) -> tuple:
    """(run, env, log lines) of the velk.yaml at `path`; Refused says why
    it cannot be used."""
    if not os.path.lexists(path):
        raise Refused("no velk.yaml at the top of the archive")
    if os.path.islink(path) or not os.path.isfile(path):
        raise Refused("velk.yaml at the top of the archive is not a regular file")
    if os.path.getsize(path) > MAX_SPEC:
        raise Refused(f"velk.yaml is larger than {MAX_SPEC} bytes")
    with open(path, "rb") as f:
        text = f.read()
    try:
        spec = yaml.safe_load(text)
    except yaml.YAMLError as e:
        where = getattr(e, "problem_mark", None)
        line = f" (line {where.line + 1})" if where is not None else ""
        problem = getattr(e, "problem", None) or str(e)
        raise Refused(f"velk.yaml is not valid YAML: {problem}{line}")
    if spec is None:
        raise Refused("velk.yaml is empty")
    if not isinstance(spec, dict):
        raise Refused("velk.yaml must be a map of keys to values")
    if "run" not in spec:
        raise Refused("velk.yaml has no key 'run': it must give the command line that "
                      "starts the app")
    run = spec["run"]
    if not isinstance(run, str) or not run.strip():
        raise Refused("key 'run' of velk.yaml must be a command line (a non-empty string)")
    env = spec.get("env")
    if env is None:
        env = {}
    if not isinstance(env, dict):
        raise Refused("key 'env' of velk.yaml must be a map of variable names to values")
    out = {}
    for k, v in env.items():
        if not isinstance(k, str) or not ENV_NAME.fullmatch(k):
            raise Refused(f"key 'env' of velk.yaml: {k!r} is not a variable name")
        if isinstance(v, bool):
            v = "true" if v else "false"
        elif v is None:
            v = ""
        elif isinstance(v, (int, float, str)):
            v = str(v)
        else:
            raise Refused(f"key 'env' of velk.yaml: the value of {k} must be a string or "
                          "a number")
        if "\0" in v:
            raise Refused(f"key 'env' of velk.yaml: the value of {k} holds a NUL character")
        out[k] = v
    lines = [f"velk.yaml: run: {run}"]
    if out:
        lines.append(f"velk.yaml: env: {', '.join(sorted(out))}")
    return run, out, lines


class Builds:
    def __init__(self, state: State, build_seconds: float, state_dir: str):
        self.state = state
        self.build_seconds = build_seconds
        self.state_dir = state_dir
        self.spool_dir = os.path.join(state_dir, "uploads")
        os.makedirs(self.spool_dir, 0o700, exist_ok=True)
        self.hub_origin = ""  # where the build logs are served; set at start
        self._lock = threading.Lock()
        self._uploads = {}  # upload token -> (app, key, deadline)
        self._logs = {}  # log id -> (app name, Version)

    def app_dir(self, app: str) -> str:
        return os.path.join(self.state_dir, "apps", app)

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
        if req.body_file is None:
            raise HttpError(400, "not a multipart form")
        fields = parse_multipart(req.header("Content-Type"), req.body_file)

        def small(name: str) -> str:
            if name not in fields:
                return ""
            offset, length = fields[name]
            if length > 4096:
                raise HttpError(400, f"the form field {name} is too long")
            with open(req.body_file, "rb") as f:
                f.seek(offset)
                return f.read(length).decode("utf-8", "replace")

        token = small("token")
        with self._lock:
            grant = self._uploads.get(token)
            if grant is None or grant[2] < time.time():
                raise HttpError(401, "invalid upload token")
            app_name, key, _ = grant
            if small("key") != key:
                raise HttpError(400, "the key does not match the upload token")
            if "file" not in fields:
                raise HttpError(400, "no file in the form")
            del self._uploads[token]  # one upload per token
        desc = small("x:desc")
        archive = os.path.join(self.spool_dir, secrets.token_hex(8) + ".tar")
        digest = hashlib.sha1()
        offset, length = fields["file"]
        with open(req.body_file, "rb") as src, open(archive, "xb") as out:
            src.seek(offset)
            left = length
            while left > 0:
                chunk = src.read(min(left, 1 << 20))
                digest.update(chunk)
                out.write(chunk)
                left -= len(chunk)
        with self.state.lock:
            app = self.state.apps.get(app_name)
            if app is None:
                os.unlink(archive)
                raise HttpError(404, "uapp not found")
            v = app.new_version(desc=desc, log_lines=[], log_id=secrets.token_urlsafe(12),
                                source="build")
            v.log_lines = [f"Build of velk app {app_name}, version {v.number}",
                           f"Source: {BUCKET}:{key} ({length} bytes)"]
            dest = os.path.join(self.app_dir(app_name), f"v{v.number}")
        with self._lock:
            self._logs[v.log_id] = (app_name, v)
        threading.Thread(target=self._build, args=(app_name, v, archive, dest),
                         name=f"build {app_name} v{v.number}", daemon=True).start()
        return json_reply({"key": key, "hash": digest.hexdigest()})

    def _build(self, app_name: str, v: Version, archive: str, dest: str) -> None:
        began = time.time()
        lines = [f"Unpacking into {dest}:"]
        try:
            os.makedirs(os.path.dirname(dest), 0o755, exist_ok=True)
            lines += unpack(archive, dest)
            run, env, spec_lines = read_spec(os.path.join(dest, "velk.yaml"))
            lines += spec_lines
            outcome, result = BUILD_SUCCESS, ["Build succeeded."]
        except Refused as e:
            shutil.rmtree(dest, ignore_errors=True)
            lines += getattr(e, "lines", [])
            run, env = "", {}
            outcome, result = BUILD_FAILED, [f"Build failed: {e}."]
        except Exception as e:  # a fault of the platform; the build log says so
            shutil.rmtree(dest, ignore_errors=True)
            run, env = "", {}
            outcome, result = BUILD_FAILED, [f"Build failed: the platform could not build: "
                                             f"{e!r}."]
        finally:
            os.unlink(archive)
        # What was done shows at once; the result once the build has taken
        # at least --build-seconds, so that "building" can be seen.
        with self.state.lock:
            v.log_lines += lines
        time.sleep(max(0.0, began + self.build_seconds - time.time()))
        with self.state.lock:
            v.result_lines = result
            if outcome == BUILD_SUCCESS:
                v.path, v.run, v.env = dest, run, env
            v.status = outcome
            app = self.state.apps.get(app_name)
            if app is None or app.versions.get(v.number) is not v:
                # The app or the version was removed while it was built.
                shutil.rmtree(dest, ignore_errors=True)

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
