"""build: the hub's upload token, the archive of the folder (read back with
tarfile) and what .velkignore leaves out of it, the multipart upload to the
upload host, the temporary file's life, the progress line on a terminal, and
the failures of each step with their exact texts."""

import base64
import email.message
import fcntl
import io
import json
import os
import pty
import re
import select
import struct
import subprocess
import tarfile
import termios
import time
import tty
from pathlib import Path

import pytest

from conftest import BIN, CONSOLE_URL, add_secret, base_env, login_keys, unstamp
from texts import remote_error

AK = "AK-e2e-build"
SK = "sk-e2e-build-secret"
add_secret(SK)

HUB = "/v1/velk"
CREATED = "Tar file been created, now uploading...\n"
SUCCESS = (CREATED +
           "Upload velk app succeed, run `zvelkctl version <app>` to see the building progress "
           "and all of its versions as well.\n"
           f"You can also see the build progress via {CONSOLE_URL}.\n")
BAD_TOKEN_TEXT = "Please login with username/password or access key/secret key first."


def upload_token(key="src/myapp.tar", bucket="velk-src"):
    policy = json.dumps({"scope": f"{bucket}:{key}", "deadline": 1700000000}).encode()
    return "ak-up:sig-up:" + base64.urlsafe_b64encode(policy).decode()


@pytest.fixture
def build(run, platform, home, workspace):
    """Runs build against the fake hub with a key pair saved."""
    login_keys(home, AK, SK)

    def _build(*args, **kw):
        return run(["--config", platform.hosts_file, "build", *args], **kw)
    return _build


@pytest.fixture
def src(workdir) -> Path:
    """An app folder: velk.yaml, a/b/c.txt, an empty dir e, dot files and a
    link to velk.yaml."""
    d = workdir / "src"
    (d / "a" / "b").mkdir(parents=True)
    (d / "e").mkdir()
    (d / ".git").mkdir()
    (d / "velk.yaml").write_text("image: python\n")
    (d / "a" / "b" / "c.txt").write_bytes(b"line 1\r\nline 2\x00\xff\n")
    (d / ".git" / "HEAD").write_text("ref: refs/heads/main\n")
    (d / "run.sh").write_text("#!/bin/sh\necho hi\n")
    (d / "run.sh").chmod(0o755)
    os.symlink("velk.yaml", d / "link")
    return d


def on_new(platform, app="myapp", token=None, **kw):
    if token is None:
        token = upload_token()
    if "status" in kw:
        platform.hub.on("GET", f"/velks/{app}/new", **kw)
    else:
        platform.hub.on("GET", f"/velks/{app}/new", json={"token": token})


def multipart(req):
    """The parts of a multipart/form-data request as (name, filename, headers,
    content) in order, checking the framing byte by byte."""
    ctype = req.header("Content-Type")
    m = re.fullmatch(r"multipart/form-data; boundary=([0-9a-f]{60})", ctype)
    assert m, ctype
    b = m.group(1).encode()
    body = req.body
    assert body.startswith(b"--" + b + b"\r\n")
    assert body.endswith(b"\r\n--" + b + b"--\r\n")
    inner = body[len(b) + 4:-(len(b) + 8)]
    parts = []
    for chunk in inner.split(b"\r\n--" + b + b"\r\n"):
        head, _, content = chunk.partition(b"\r\n\r\n")
        msg = email.message.Message()
        headers = []
        for line in head.decode().split("\r\n"):
            k, _, v = line.partition(": ")
            msg[k] = v
            headers.append((k, v))
        parts.append((msg.get_param("name", header="content-disposition"),
                      msg.get_param("filename", header="content-disposition"), headers, content))
    return parts


def fields(req):
    return [(name, content.decode()) for name, filename, _, content in multipart(req)
            if filename is None]


def file_part(req):
    files = [(filename, headers, content) for name, filename, headers, content in multipart(req)
             if filename is not None]
    assert len(files) == 1
    return files[0]


def archive_of(req):
    """(name, kind, link target, content) of every tar entry uploaded."""
    _, _, data = file_part(req)
    out = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
        for m in tar.getmembers():
            kind = "link" if m.issym() else "file" if m.isfile() else "other"
            content = tar.extractfile(m).read() if m.isfile() else b""
            out.append((m.name, kind, m.linkname, content))
    return out


def temp_files(workspace):
    return sorted(p.name for p in workspace.tmp.iterdir())


def test_a_password_in_the_console_url_is_shown_as_stars(build, platform, src):
    add_secret("pw-e2e-console")
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "src",
              env_extra={"ZVELK_CONSOLE_URL": "http://ops:pw-e2e-console@console.e2e.invalid/v"})
    assert (r.rc, r.err) == (0, ""), r
    assert r.out.endswith("You can also see the build progress via "
                          "http://ops:***@console.e2e.invalid/v.\n")


def test_build_uploads_the_folder_and_removes_the_archive(build, platform, src, workspace):
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "src", "-d", "first \"build\" é")
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)

    new, up = platform.requests
    assert (new.service, new.method, new.target) == ("hub", "GET", HUB + "/velks/myapp/new")
    assert (up.service, up.method, up.target) == ("up", "POST", "/")
    # One request id for the command; the upload is not signed.
    assert up.header("X-Reqid") == new.header("X-Reqid") and up.header("X-Reqid")
    assert up.header("Authorization") is None
    assert re.fullmatch(r"ZvelkUpload/6\.0\.6 \(linux; 386; \) \S+", up.header("User-Agent"))
    assert not up.chunked and int(up.header("Content-Length")) == len(up.body)

    assert fields(up) == [("token", upload_token()), ("key", "src/myapp.tar"),
                          ("x:desc", "first \"build\" é")]
    filename, headers, _ = file_part(up)
    assert filename == "src/myapp.tar"
    assert headers == [("Content-Disposition", 'form-data; name="file"; filename="src/myapp.tar"')]
    assert archive_of(up) == [
        (".git/HEAD", "file", "", b"ref: refs/heads/main\n"),
        ("a/b/c.txt", "file", "", b"line 1\r\nline 2\x00\xff\n"),
        ("link", "link", "velk.yaml", b""),
        ("run.sh", "file", "", b"#!/bin/sh\necho hi\n"),
        ("velk.yaml", "file", "", b"image: python\n"),
    ]
    assert temp_files(workspace) == []


def test_archive_keeps_modes_and_exact_tree(build, platform, workdir, workspace):
    d = workdir / "t"
    (d / "a" / "b").mkdir(parents=True)
    (d / "e").mkdir()
    (d / "velk.yaml").write_text("")
    (d / "a" / "b" / "c.txt").write_text("c")
    (d / "a" / "b" / "c.txt").chmod(0o640)
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", str(d))
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    _, _, data = file_part(platform.up.requests[0])
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as tar:
        members = tar.getmembers()
    assert [(m.name, m.size, m.mode & 0o7777) for m in members] == [
        ("a/b/c.txt", 1, 0o640), ("velk.yaml", 0, (d / "velk.yaml").stat().st_mode & 0o7777)]


@pytest.mark.parametrize("target", ["relative", "absolute", "chain"])
def test_folder_given_through_a_link_is_archived_as_that_folder(build, platform, src, workdir,
                                                                 workspace, target):
    os.symlink("src", workdir / "relative")
    os.symlink(src, workdir / "absolute")
    os.symlink("relative", workdir / "chain")
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", target)
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    assert [n for n, *_ in archive_of(platform.up.requests[0])] == [
        ".git/HEAD", "a/b/c.txt", "link", "run.sh", "velk.yaml"]
    assert temp_files(workspace) == []


def test_default_folder_is_cwd_and_empty_description_is_still_sent(build, platform, src):
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", cwd=src)
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    up = platform.up.requests[0]
    assert fields(up) == [("token", upload_token()), ("key", "src/myapp.tar"), ("x:desc", "")]
    assert [e[0] for e in archive_of(up)][-1] == "velk.yaml"


def test_empty_key_uploads_with_empty_key_field(build, platform, src):
    on_new(platform, token=upload_token(key=""))
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "src", "-d", "x")
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    up = platform.up.requests[0]
    assert fields(up) == [("token", upload_token(key="")), ("key", ""), ("x:desc", "x")]
    assert file_part(up)[0] == "filename"


@pytest.mark.parametrize("reply,text", [
    ({"status": 401, "json": {"error": "bad token"}}, BAD_TOKEN_TEXT),
    ({"status": 500, "body": "disk full", "content_type": "text/plain"}, "Internal Server Error"),
    ({"status": 201, "json": {"key": "k"}}, "Created"),
], ids=["translated", "reason-phrase", "201"])
def test_failed_upload_removes_the_archive(build, platform, src, workspace, reply, text):
    on_new(platform)
    platform.up.on("POST", "/", **reply)
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, CREATED)
    reqid = platform.hub.requests[0].header("X-Reqid")
    assert unstamp(r.err) == remote_error("Failed to upload tar file with error: " + text, reqid)
    assert temp_files(workspace) == []


def test_local_uploads_to_the_host_tables_up_entry(build, platform, src, workspace):
    hosts = platform.write_hosts(workspace.root / "local.json", up=platform.up.origin + "/local-up")
    on_new(platform)
    platform.up.on("POST", "/local-up")
    # The built-in upload host is dead: only the table's entry can work.
    r = build("myapp", "-f", "src", "--local", "--config", hosts,
              env_extra={"ZVELK_UP_HOST": "http://127.0.0.1:9"})
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    assert [q.target for q in platform.up.requests] == ["/local-up"]


def test_local_build_with_hosts_from_a_pipe(platform, home, src, workspace):
    # The hosts file is read once per run: the table that found the hub also
    # gives the upload its "up" entry, so a pipe (a shell's <(...)) serves.
    login_keys(home, AK, SK)
    hosts = platform.write_hosts(workspace.root / "local.json", up=platform.up.origin + "/local-up")
    on_new(platform)
    platform.up.on("POST", "/local-up")
    env = base_env(workspace.home, platform, workspace.tmp)
    env["ZVELK_UP_HOST"] = "http://127.0.0.1:9"
    proc = subprocess.run(
        ["bash", "-c", '"$0" --local --config <(cat "$1") build myapp -f src', str(BIN),
         str(hosts)], stdin=subprocess.DEVNULL, capture_output=True, env=env,
        cwd=str(workspace.work), timeout=30)
    assert (proc.returncode, proc.stderr.decode(), proc.stdout.decode()) == (0, "", SUCCESS)
    assert [q.target for q in platform.up.requests] == ["/local-up"]
    assert temp_files(workspace) == []


def test_local_without_up_entry_stops_before_the_upload(build, platform, src, workspace):
    hosts = platform.write_hosts(workspace.root / "no-up.json", omit=("up",))
    on_new(platform)
    r = build("myapp", "-f", "src", "--local", "--config", hosts)
    assert (r.rc, r.out, unstamp(r.err)) == (1, CREATED, "up service not found!\n")
    assert platform.up.requests == []
    assert temp_files(workspace) == []


def test_local_up_entry_with_a_query_stops_before_the_upload(build, platform, src, workspace):
    hosts = platform.write_hosts(workspace.root / "query.json", up=platform.up.base + "?x=1")
    on_new(platform)
    r = build("myapp", "-f", "src", "--local", "--config", hosts)
    assert (r.rc, r.out) == (1, CREATED)
    assert unstamp(r.err) == ('the host table\'s "up" entry has a query or a fragment, which a '
                              "base URL cannot have\n")
    assert platform.up.requests == []
    assert temp_files(workspace) == []


def test_without_local_the_up_entry_is_not_used(build, platform, src, workspace):
    hosts = platform.write_hosts(workspace.root / "no-up.json", omit=("up",))
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "src", "--config", hosts)
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)


@pytest.mark.parametrize("make,folder", [
    (lambda w: None, "missing"),
    (lambda w: (w / "deep" / "sub").mkdir(parents=True) or
     (w / "deep" / "sub" / "velk.yaml").write_text(""), "deep"),
], ids=["missing-folder", "velk-yaml-only-deeper"])
def test_no_velk_yaml_stops_before_the_hub(build, platform, workdir, make, folder):
    make(workdir)
    r = build("myapp", "-f", folder)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (f"No velk.yaml file found. open {workdir / folder}/velk.yaml: "
                              "no such file or directory\n")
    assert platform.requests == []


@pytest.mark.parametrize("reply,text", [
    ({"status": 400, "json": {"error": "invalid velk.yaml"}},
     "The format of velk.yaml is invalid, please correct it then try again."),
    ({"status": 404, "json": {"error": "not found"}},
     "Velk app does not exist, run `zvelkctl list` to list all of your velk apps."),
    ({"status": 504}, "Your request was timeout, please check your network and try again, you "
                      "may run `zvelkctl version <app>` to check the build status first."),
    ({"status": 400, "json": {"error": "quota exceeded"}}, "quota exceeded"),
], ids=["invalid-yaml", "not-found", "gateway-timeout", "untranslated"])
def test_hub_errors_are_translated(build, platform, src, workspace, reply, text):
    on_new(platform, status=reply.pop("status"), **reply)
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, "")
    reqid = platform.hub.requests[0].header("X-Reqid")
    assert unstamp(r.err) == remote_error("Build failed: " + text, reqid)
    assert platform.up.requests == [] and temp_files(workspace) == []


@pytest.mark.parametrize("token", [
    "a:b",
    "a:b:" + base64.urlsafe_b64encode(b'{"scope":"bucket-only"}').decode(),
    "a:b:not*base64",
], ids=["two-pieces", "scope-without-key", "bad-base64"])
def test_unusable_token(build, platform, src, workspace, token):
    on_new(platform, token=token)
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "Failed to parse upload key: invalid token\n"
    assert platform.up.requests == [] and temp_files(workspace) == []


def test_dangling_link_stops_the_archive(build, platform, src, workspace):
    os.symlink("gone", src / "dangling")
    on_new(platform)
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == ("Failed to create tar file with error: open "
                              f"{src}/dangling: no such file or directory\n")
    assert platform.up.requests == []
    assert temp_files(workspace) == []


def test_named_pipe_is_refused_without_waiting(build, platform, src):
    os.mkfifo(src / "pipe")
    on_new(platform)
    r = build("myapp", "-f", "src", timeout=10)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (f"Failed to create tar file with error: {src}/pipe: cannot archive "
                              "a named pipe, socket or device; remove it from the folder\n")
    assert platform.up.requests == []


def test_unwritable_temp_dir(build, platform, src, workspace):
    on_new(platform)
    missing = workspace.root / "no-tmp"
    r = build("myapp", "-f", "src", env_extra={"TMPDIR": str(missing)})
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == ("Failed to create tmp file, please check your permissions.open "
                              f"{missing}/zvelkctl-*: no such file or directory\n")


@pytest.mark.parametrize("ignore,want", [
    # Names at any depth, negation, a directory pattern that prunes a folder
    # holding a named pipe (which is refused when it is archived), velk.yaml
    # kept against its own pattern, .velkignore archived like any file.
    ("# build output\n*.log\n!keep.log\ncache/\nvelk.yaml\n\n",
     [".velkignore", "a/b/c.txt", "a/b-side", "a-file", "keep.log", "run.sh", "velk.yaml"]),
    # Anchoring, "**" and a pattern matching the ignore file itself.
    ("/run.sh\n**/b/\n.velkignore\ncache/**\n!cache/sub/\ncache/sub/pipe\n",
     ["a/b-side", "a-file", "debug.log", "keep.log", "velk.yaml"]),
    # Nothing below an excluded directory comes back.
    ("a/\n!a/b/c.txt\n*.log\ncache\n", [".velkignore", "a-file", "run.sh", "velk.yaml"]),
], ids=["names-and-negation", "anchors-and-starstar", "no-way-back-into-a-directory"])
def test_velkignore_leaves_entries_out(build, platform, workdir, ignore, want):
    d = workdir / "app"
    (d / "a" / "b").mkdir(parents=True)
    (d / "cache" / "sub").mkdir(parents=True)
    (d / "velk.yaml").write_text("image: python\n")
    (d / "a" / "b" / "c.txt").write_text("c")
    (d / "a" / "b-side").write_text("s")
    (d / "a-file").write_text("f")
    (d / "run.sh").write_text("#!/bin/sh\n")
    (d / "debug.log").write_text("log")
    (d / "keep.log").write_text("kept")
    (d / "cache" / "x.log").write_text("x")
    os.mkfifo(d / "cache" / "sub" / "pipe")
    (d / ".velkignore").write_text(ignore)
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", str(d), timeout=10)
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    got = archive_of(platform.up.requests[0])
    assert [name for name, *_ in got] == want
    if ".velkignore" in want:
        assert (".velkignore", "file", "", ignore.encode()) in got


def test_unreadable_velkignore_stops_before_the_hub(build, platform, src, workspace):
    (src / ".velkignore").mkdir()
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == (f"Failed to read .velkignore: read {src}/.velkignore: "
                              "is a directory\n")
    assert platform.requests == [] and temp_files(workspace) == []


def run_on_terminal(args, workspace, platform, both=False, env_extra=None, timeout=20):
    """Runs the binary with standard error (and standard output too when
    `both`) on a pseudo-terminal 100 columns wide in raw mode, so that the
    bytes read from it are those written. Returns (rc, stdout, terminal)."""
    master, slave = pty.openpty()
    try:
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        proc = subprocess.Popen(
            [str(BIN), *map(str, args)], stdin=subprocess.DEVNULL,
            stdout=slave if both else subprocess.PIPE, stderr=slave,
            env={**base_env(workspace.home, platform, workspace.tmp), **(env_extra or {})},
            cwd=str(workspace.work))
        os.close(slave)
        slave = -1
        seen = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not chunk:
                break
            seen += chunk
        out = b"" if both else proc.stdout.read()
        rc = proc.wait(timeout=timeout)
    finally:
        os.close(master)
        if slave >= 0:
            os.close(slave)
    workspace.transcript.append(f"$ zvelkctl {' '.join(map(str, args))} (on a terminal)\n"
                                f"rc={rc}\n--- terminal\n{seen!r}")
    return rc, out.decode(), seen.decode()


def screen(terminal):
    """The lines a terminal shows after `terminal` was written to it: "\\r"
    goes back to the left edge, ESC [ K erases to the end of the line."""
    lines, col = [""], 0
    i = 0
    while i < len(terminal):
        if terminal.startswith("\x1b[K", i):
            lines[-1] = lines[-1][:col]
            i += 3
            continue
        c = terminal[i]
        if c == "\r":
            col = 0
        elif c == "\n":
            lines.append("")
            col = 0
        else:
            lines[-1] = lines[-1][:col] + c + lines[-1][col + 1:]
            col += 1
        i += 1
    return "\n".join(lines)


def test_progress_line_on_a_terminal_then_the_messages_as_always(
        build, platform, src, workspace):
    (src / "big.bin").write_bytes(os.urandom(3 << 20))
    on_new(platform)
    platform.up.on("POST", "/")
    rc, out, term = run_on_terminal(["--config", platform.hosts_file, "build", "myapp", "-f", "src"],
                                    workspace, platform)
    assert (rc, out) == (0, SUCCESS)
    # Nothing but redraws of the one line, and the line cleared at the end.
    draws = re.findall(r"\r([^\r\x1b]*)\x1b\[K", term)
    assert "".join(f"\r{d}\x1b[K" for d in draws) == term
    assert draws[-1] == ""
    assert re.fullmatch(r"archiving: \d+ files?, [\d.]+ (B|KiB|MiB)(, [\d.]+ \w+/s)?", draws[0])
    uploads = [d for d in draws if d.startswith("uploading")]
    assert uploads and all(
        re.fullmatch(r"uploading: [0-6] of 6 files, [\d.]+ (B|KiB|MiB) of 3\.0 MiB \(\d+%\)"
                     r"(, [\d.]+ \w+/s)?", d) for d in uploads), uploads
    assert len(archive_of(platform.up.requests[0])) == 6


@pytest.mark.parametrize("reply,rc,want", [
    ({}, 0, SUCCESS),
    ({"status": 500, "body": "disk full", "content_type": "text/plain"}, 1, None),
], ids=["success", "failed-upload"])
def test_messages_on_a_shared_terminal_read_as_without_progress(
        build, platform, src, workspace, reply, rc, want):
    on_new(platform)
    platform.up.on("POST", "/", **reply)
    code, _, term = run_on_terminal(["--config", platform.hosts_file, "build", "myapp", "-f", "src"],
                                    workspace, platform, both=True)
    assert code == rc
    shown = screen(term)
    if want is None:
        reqid = platform.hub.requests[0].header("X-Reqid")
        assert shown.startswith(CREATED)
        assert unstamp(shown[len(CREATED):]) == remote_error(
            "Failed to upload tar file with error: Internal Server Error", reqid)
    else:
        assert shown == want


def test_no_progress_line_while_the_trace_writes_on_the_terminal(build, platform, src, workspace):
    on_new(platform)
    platform.up.on("POST", "/")
    rc, out, term = run_on_terminal(["--config", platform.hosts_file, "build", "myapp", "-f", "src"],
                                    workspace, platform, env_extra={"ZVELK_DEBUG": "1"})
    assert (rc, out) == (0, SUCCESS)
    assert "POST" in term and "\x1b[K" not in term and "archiving" not in term


# --------------------------------------------------------------------------
# Names from the folder shown in messages, and the folder itself.

@pytest.mark.parametrize("name,shown", [
    ("evil\x1b]0;owned\x07\x1b[2J", "evil\\x1b]0;owned\\x07\\x1b[2J"),
    ("cr\rname", "cr\\x0dname"),
], ids=["escape-sequences", "carriage-return"])
def test_file_names_in_errors_are_shown_escaped(build, platform, src, name, shown):
    # A cloned repository may hold any name; a dangling link puts it in the error.
    os.symlink("gone", src / name)
    on_new(platform)
    r = build("myapp", "-f", "src")
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == ("Failed to create tar file with error: open "
                              f"{src}/{shown}: no such file or directory\n")


def test_names_travel_in_the_archive_byte_for_byte(build, platform, src):
    name = "evil\x1b]0;owned\x07.txt"
    (src / name).write_text("x")
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "src")
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    assert name in [n for n, *_ in archive_of(platform.up.requests[0])]


def test_empty_folder_value_builds_the_working_directory(build, platform, src):
    on_new(platform)
    platform.up.on("POST", "/")
    r = build("myapp", "-f", "", cwd=src)
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    names = [n for n, *_ in archive_of(platform.up.requests[0])]
    assert names[-1] == "velk.yaml" and "a/b/c.txt" in names


@pytest.mark.parametrize("folder", ["", "."], ids=["empty", "dot"])
def test_removed_working_directory_is_a_folder_that_does_not_exist(build, platform, workdir,
                                                                   folder):
    gone = workdir / "gone"
    gone.mkdir()

    def enter_and_remove():
        os.chdir(gone)
        os.rmdir(gone)
    r = build("myapp", "-f", folder, preexec_fn=enter_and_remove)
    assert (r.rc, r.out) == (1, "")
    assert unstamp(r.err) == "Folder not exist. No such file or directory\n"
    assert platform.hub.requests == []
