"""Self-update (-u): the stat request to the hosting site, the comparison
with the running executable's etag, the confirmation question, and the
download by curl, by wget or by the tool itself."""

import base64
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import BIN, add_secret, base_env, unstamp

FILE = "zvelkctl-linux-386"
STAT = f"/{FILE}?stat"

CHECKING = "Checking updates...\n"
NEW = "New version available\n"
QUESTION = "Are you sure to download the latest version of zvelkctl? (Y/n) "
DIRECT = "Download the updates directly...\n"
SUCCESS = ("\nFile download succeed, and saved as zvelkctl-linux-386 in current folder, "
           "please replace current zvelkctl with the newly downloaded one.\n")
CURL_MISSING = 'Error launching curl:  exec: "curl": executable file not found in $PATH\n'
WGET_MISSING = 'Error launching wget:  exec: "wget": executable file not found in $PATH\n'

# The URL comes on standard input, never on the command line.
CURL_OPTS = ["--fail", "--location", "-K", "-"]
WGET_INPUT = ["-i", "-"]
# The stall limit (ZVELK_STALL_TIMEOUT, 120 s when unset) and the connect
# time-out, after the output file.
CURL_LIMITS = ["--speed-limit", "1", "--speed-time", "120", "--connect-timeout", "30"]
WGET_LIMITS = ["--read-timeout=120", "--tries=1"]
MISMATCH = (f"The downloaded {FILE} does not match the published file, so it was removed. "
            "Please try again later.\n")

BLOCK = 4 << 20

# Each method writes a new file of its own beside FILE, renamed to FILE once
# it matches the published hash.
PART_RE = re.compile(re.escape(FILE) + r"\.[A-Za-z0-9]{6}")


def etag_of(path) -> str:
    return etag_of_bytes(Path(path).read_bytes())


def etag_of_bytes(data: bytes) -> str:
    """The storage etag: SHA-1 of a file of at most one 4 MiB block behind
    0x16, else SHA-1 of the blocks' SHA-1 digests behind 0x96; URL-safe
    base64."""
    if len(data) <= BLOCK:
        raw = b"\x16" + hashlib.sha1(data).digest()
    else:
        digests = b"".join(hashlib.sha1(data[i:i + BLOCK]).digest()
                           for i in range(0, len(data), BLOCK))
        raw = b"\x96" + hashlib.sha1(digests).digest()
    return base64.urlsafe_b64encode(raw).decode()


@pytest.fixture(scope="module")
def own_etag() -> str:
    assert etag_of(os.devnull) == "Fto5o-5ea0sNMlW_75VgGJCv2AcJ"
    return etag_of(os.path.realpath(BIN))


@pytest.fixture
def tools(workspace):
    """A PATH directory that holds only the fake programs a test puts there,
    so that the real curl and wget are never found."""
    d = workspace.root / "bin"
    d.mkdir()
    return d


def fake_tool(bindir: Path, name: str, script: str) -> Path:
    """A /bin/sh program `name` that records its arguments, one per line, in
    <bindir>/<name>.args, then runs `script` (shell builtins only: PATH
    holds nothing else)."""
    p = bindir / name
    p.write_text('#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.args"\n'
                 'while IFS= read -r line; do printf \'%s\\n\' "$line"; done > "$0.stdin"\n'
                 + script + "\n")
    p.chmod(0o755)
    return p


def args_of(bindir: Path, name: str) -> list:
    return (bindir / f"{name}.args").read_text().splitlines()


def url_given_to(bindir: Path, name: str) -> str:
    """The URL a download program read on its standard input: curl a config
    line `url = "..."`, wget the bare URL."""
    text = (bindir / f"{name}.stdin").read_text()
    if name == "curl":
        m = re.fullmatch(r'url = "((?:[^"\\]|\\.)*)"\n', text)
        assert m, text
        return re.sub(r"\\(.)", r"\1", m.group(1))
    assert text.endswith("\n") and text.count("\n") == 1, text
    return text[:-1]


def output_of(bindir: Path, name: str) -> str:
    """The file a download program was told to write: a new one beside FILE."""
    args = args_of(bindir, name)
    out = args[args.index("-o" if name == "curl" else "-O") + 1]
    assert PART_RE.fullmatch(out), out
    return out


def leftovers(workdir: Path) -> list:
    """What the update left in the folder besides FILE."""
    return sorted(p.name for p in workdir.iterdir() if p.name != FILE)


def site_file_url(platform) -> str:
    return platform.hosting_site + FILE


def targets(platform) -> list:
    return [q.target for q in platform.requests]


# --------------------------------------------------------------------------
# The stat reply and the question


@pytest.mark.parametrize("answer", ["\n", "n\n", "no\n", " \t\n", "yess\n", "ye s\n"], ids=repr)
def test_identical_executable_still_asks_and_only_yes_downloads(run, platform, tools, workdir,
                                                                 own_etag, answer):
    platform.site.on("GET", STAT, json={"hash": own_etag})
    r = run(["-u"], input=answer, env_extra={"PATH": str(tools)})
    assert (r.rc, r.out, r.err) == (0, CHECKING + QUESTION, "")
    assert targets(platform) == [STAT]
    assert list(workdir.iterdir()) == []


@pytest.mark.parametrize("reply,new", [
    (lambda e: {"Hash": e}, False),
    (lambda e: {"HASH": e}, False),
    (lambda e: {"fsize": 12, "Uploaded": 15000000000, "mimeType": "application/octet-stream",
                "hash": e, "other": [1, {"x": None}]}, False),
    (lambda e: {"hash": e[:-1] + ("A" if e[-1] != "A" else "B")}, True),
    (lambda e: {"hash": e.lower() if e != e.lower() else e.upper()}, True),
    (lambda e: {"etag": e}, True),
    (lambda e: {}, True),
    # Null leaves nothing to compare with: told and asked, nothing fetched.
    (lambda e: None, True),
], ids=["Hash", "HASH", "all-members", "other-hash", "other-case", "no-hash", "empty", "null"])
def test_stat_reply_decides_new_version_line(run, platform, tools, own_etag, reply, new):
    platform.site.on("GET", STAT, json=reply(own_etag))
    r = run(["-u"], input="n\n", env_extra={"PATH": str(tools)})
    assert (r.rc, r.err) == (0, "")
    assert r.out == CHECKING + (NEW if new else "") + QUESTION
    assert targets(platform) == [STAT]


def test_stat_request_is_plain_get_and_status_is_ignored(run, platform, tools, own_etag):
    platform.site.on("GET", STAT, status=404, json={"hash": own_etag})
    r = run(["-u"], input="n\n", env_extra={"PATH": str(tools)})
    assert (r.rc, r.out, r.err) == (0, CHECKING + QUESTION, "")
    (req,) = platform.requests
    assert req.method == "GET"
    assert req.header("X-Reqid") is None
    assert req.header("Authorization") is None


@pytest.mark.parametrize("input", ["", "y", "yes"], ids=repr)
def test_end_of_input_before_newline_fails(run, platform, tools, workdir, own_etag, input):
    platform.site.on("GET", STAT, json={"hash": own_etag})
    r = run(["-u"], input=input, env_extra={"PATH": str(tools)})
    assert r.rc == 1
    assert r.out == CHECKING + QUESTION
    assert unstamp(r.err) == "Failed to get user input, with error: EOF\n"
    assert targets(platform) == [STAT]
    assert list(workdir.iterdir()) == []


def test_unreadable_input_fails_with_read_error(run, platform, tools, workspace, own_etag):
    platform.site.on("GET", STAT, json={"hash": own_etag})

    def stdin_is_a_directory():
        os.dup2(os.open(workspace.root, os.O_RDONLY), 0)

    r = run(["-u"], env_extra={"PATH": str(tools)}, preexec_fn=stdin_is_a_directory)
    assert (r.rc, r.out) == (1, CHECKING + QUESTION)
    assert unstamp(r.err) == ("Failed to get user input, with error: read /dev/stdin: "
                              "is a directory\n")


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("case", ["not-json", "empty-body", "array", "hash-number", "unreachable"])
def test_stat_failure_is_remote_error_with_request_id(run, platform, case):
    env = {}
    if case == "not-json":
        platform.site.on("GET", STAT, body=b"<html>Not Found</html>", status=404,
                         content_type="text/html")
    elif case == "empty-body":
        platform.site.on("GET", STAT, body=b"")
    elif case == "array":
        platform.site.on("GET", STAT, json=[{"hash": "x"}])
    elif case == "hash-number":
        platform.site.on("GET", STAT, json={"hash": 5})
    else:
        port = closed_port()
        env["ZVELK_HOSTING_SITE"] = f"http://127.0.0.1:{port}/"
    r = run(["-u"], input="y\n", env_extra=env)
    assert r.rc == 1
    assert r.out == CHECKING
    err = unstamp(r.err)
    m = re.fullmatch(r"Error reading zvelkctl hosting site response, with error: (.+)\n"
                     r"Request ID: [A-Za-z0-9_-]{16}\n", err)
    assert m, err
    if case == "unreachable":
        assert m.group(1).startswith(f'Get "http://127.0.0.1:{port}/{FILE}?stat": ')
    else:
        assert targets(platform) == [STAT]


# --------------------------------------------------------------------------
# Downloads


@pytest.mark.parametrize("answer", ["Y\n", " yes \n", "YES\n", "y\r\n"], ids=repr)
def test_yes_downloads_by_itself_without_curl_and_wget(run, platform, tools, workdir, own_etag,
                                                        answer):
    served = bytes(range(256)) * 1500 + b"\0end"
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(served)})
    platform.site.on("GET", f"/{FILE}", body=served, content_type="application/octet-stream")
    r = run(["-u"], input=answer, env_extra={"PATH": str(tools)})
    assert r.rc == 0
    assert r.out == CHECKING + NEW + QUESTION + DIRECT + SUCCESS
    assert r.err == CURL_MISSING + WGET_MISSING
    assert targets(platform) == [STAT, f"/{FILE}"]
    assert (workdir / FILE).read_bytes() == served
    umask = os.umask(0)
    os.umask(umask)
    assert (workdir / FILE).stat().st_mode & 0o777 == 0o666 & ~umask
    assert leftovers(workdir) == []


def test_builtin_download_replaces_an_older_one(run, platform, tools, workdir):
    (workdir / FILE).write_bytes(b"an older and much longer download" * 100)
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"new")})
    platform.site.on("GET", f"/{FILE}", body=b"new", chunked=True)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert r.rc == 0
    assert r.out == CHECKING + NEW + QUESTION + DIRECT + SUCCESS
    assert (workdir / FILE).read_bytes() == b"new"


@pytest.mark.parametrize("case", ["unwritable", "unreachable"])
def test_all_downloads_fail(run, platform, tools, workdir, case):
    if case == "unreachable":
        platform.site.on("GET", STAT, json={"hash": "published"})
    url = site_file_url(platform)
    if case == "unwritable":
        # The download is made beside it, but cannot take its name.
        (workdir / FILE).mkdir()
        platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"new")})
        platform.site.on("GET", f"/{FILE}", body=b"new")
        reason = re.escape(f"rename {FILE}: is a directory")
    else:
        # The reply ends half-way, so the copy fails after the file was made.
        platform.site.on("GET", f"/{FILE}", body=b"x" * 1000, close_after=10)
        reason = ".+"
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert r.rc == 1
    assert r.out == CHECKING + NEW + QUESTION + DIRECT
    assert r.err.startswith(CURL_MISSING + WGET_MISSING)
    rest = unstamp(r.err[len(CURL_MISSING + WGET_MISSING):])
    assert re.fullmatch(re.escape(f"Please download the updates from '{url}', then replace "
                                  "current tool with the downloaded version.: ") + reason + "\n",
                        rest), rest
    if case == "unreachable":
        assert not (workdir / FILE).exists()  # the partial file is not left behind
    assert leftovers(workdir) == []


def test_curl_downloads_with_our_streams(run, platform, tools, workdir):
    fake_tool(tools, "curl", 'echo "curl out"; echo "curl err" >&2; printf fetched > "$6"')
    fake_tool(tools, "wget", "exit 99")
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"fetched")})
    r = run(["-u"], input="yes\n", env_extra={"PATH": str(tools)})
    assert r.rc == 0
    assert r.out == CHECKING + NEW + QUESTION + "curl out\n" + SUCCESS
    assert r.err == "curl err\n"
    out = output_of(tools, "curl")
    assert args_of(tools, "curl") == CURL_OPTS + ["-o", out] + CURL_LIMITS
    assert url_given_to(tools, "curl") == site_file_url(platform)
    assert not (tools / "wget.args").exists()
    assert (workdir / FILE).read_bytes() == b"fetched"
    assert leftovers(workdir) == []
    assert targets(platform) == [STAT]


@pytest.mark.parametrize("curl,curl_err", [
    (None, CURL_MISSING),
    ("exit 22", "Error launching curl:  exit status 22\n"),
    ("kill -TERM $$", "Error launching curl:  signal: terminated\n"),
], ids=["missing", "exit-22", "signal"])
def test_wget_downloads_when_curl_fails(run, platform, tools, workdir, curl, curl_err):
    if curl is not None:
        fake_tool(tools, "curl", curl)
    fake_tool(tools, "wget", "printf 'by wget' > \"$2\"")
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"by wget")})
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert r.rc == 0
    assert r.out == CHECKING + NEW + QUESTION + SUCCESS
    assert r.err == curl_err
    out = output_of(tools, "wget")
    assert args_of(tools, "wget") == ["-O", out] + WGET_INPUT + WGET_LIMITS
    assert url_given_to(tools, "wget") == site_file_url(platform)
    assert (workdir / FILE).read_bytes() == b"by wget"
    assert targets(platform) == [STAT]


def test_url_reaches_programs_unchanged(run, platform, tools, workdir):
    # Characters a shell would act on ("$(...)", "&", ";", "'", "*") must
    # reach the programs as they are: no shell may see the URL. A backslash
    # and a double quote must survive curl's quoted config value.
    site = platform.hosting_site + "x$(touch${IFS}pwned)&y;z'*\\\"q/"
    fake_tool(tools, "curl", "exit 1")
    fake_tool(tools, "wget", "exit 8")
    platform.site.on("GET", re.compile(r".*\?stat"), json={"hash": etag_of_bytes(b"direct")})
    platform.site.on("GET", re.compile(r".*"), body=b"direct")
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools), "ZVELK_HOSTING_SITE": site})
    assert args_of(tools, "curl") == CURL_OPTS + ["-o", output_of(tools, "curl")] + CURL_LIMITS
    assert args_of(tools, "wget") == ["-O", output_of(tools, "wget")] + WGET_INPUT + WGET_LIMITS
    assert url_given_to(tools, "curl") == site + FILE
    assert url_given_to(tools, "wget") == site + FILE
    assert r.err == ("Error launching curl:  exit status 1\n"
                     "Error launching wget:  exit status 8\n")
    assert r.rc == 0, r
    assert (workdir / FILE).read_bytes() == b"direct"


def test_a_password_in_the_site_is_on_no_command_line_and_shown_as_stars(run, platform, tools):
    add_secret("pw-e2e-site")
    fake_tool(tools, "curl", "exit 22")
    fake_tool(tools, "wget", "exit 8")
    site = platform.hosting_site.replace("http://", "http://ops:pw-e2e-site@")
    platform.site.on("GET", STAT, json={"hash": "published"})
    platform.site.on("GET", f"/{FILE}", status=404)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools), "ZVELK_HOSTING_SITE": site})
    assert r.rc == 1, r
    shown = platform.hosting_site.replace("http://", "http://ops:***@") + FILE
    assert (f"Please download the updates from '{shown}', then replace current tool with the "
            "downloaded version.: ") in r.err
    # What the programs saw on their command line is what /proc shows of it.
    for program in ("curl", "wget"):
        assert not any("pw-e2e-site" in a for a in args_of(tools, program))
        assert url_given_to(tools, program) == site + FILE


def test_program_in_current_directory_is_not_run(run, platform, tools, workdir):
    fake_tool(workdir, "curl", "printf 'from cwd' > zvelkctl-linux-386")
    fake_tool(tools, "wget", "printf 'by wget' > \"$2\"")
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"by wget")})
    r = run(["-u"], input="y\n", env_extra={"PATH": ":" + str(tools)})
    assert r.rc == 0
    assert r.err == ('Error launching curl:  exec: "curl": cannot run executable found relative '
                     "to current directory\n")
    assert (workdir / FILE).read_bytes() == b"by wget"


# --------------------------------------------------------------------------
# Broken downloads are never offered as the new tool

OLDER = b"an earlier download"


@pytest.mark.parametrize("curl,wget,site,want_err,want_out", [
    # curl stops on the error status after writing part of the file; the
    # part goes, and wget is tried as before.
    ('printf partial > "$6"; exit 22', 'printf new > "$2"', None,
     "Error launching curl:  exit status 22\n", SUCCESS),
    # Only wget, with an earlier download in the folder: -O overwrites it.
    (None, 'printf new > "$2"', None, CURL_MISSING, SUCCESS),
    # wget fails after creating the file: it goes, the tool downloads itself.
    (None, 'printf "" > "$2"; exit 8', (200, b"new"),
     CURL_MISSING + "Error launching wget:  exit status 8\n", DIRECT + SUCCESS),
], ids=["curl-fails-midway", "only-wget", "wget-fails"])
def test_failed_method_removes_its_file_and_next_is_tried(run, platform, tools, workdir, curl,
                                                          wget, site, want_err, want_out):
    (workdir / FILE).write_bytes(OLDER)
    if curl is not None:
        fake_tool(tools, "curl", curl)
    if wget is not None:
        fake_tool(tools, "wget", wget)
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"new")})
    if site is not None:
        platform.site.on("GET", f"/{FILE}", status=site[0], body=site[1])
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert (r.rc, r.out, r.err) == (0, CHECKING + NEW + QUESTION + want_out, want_err)
    assert (workdir / FILE).read_bytes() == b"new"
    assert leftovers(workdir) == []


@pytest.mark.parametrize("status", [404, 500, 302])
def test_builtin_download_refuses_an_error_status(run, platform, tools, workdir, status):
    (workdir / FILE).write_bytes(OLDER)
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(b"<html>error page</html>")})
    platform.site.on("GET", f"/{FILE}", status=status, body=b"<html>error page</html>",
                     content_type="text/html")
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert r.rc == 1
    assert r.out == CHECKING + NEW + QUESTION + DIRECT
    url = site_file_url(platform)
    reason = {404: "404 Not Found", 500: "500 Internal Server Error", 302: "302 Found"}[status]
    assert unstamp(r.err[len(CURL_MISSING + WGET_MISSING):]) == (
        f"Please download the updates from '{url}', then replace current tool with the "
        f'downloaded version.: GET "{url}": {reason}\n')
    # Only the refused download goes; the earlier one is left as it was.
    assert (workdir / FILE).read_bytes() == OLDER
    assert leftovers(workdir) == []


@pytest.mark.parametrize("method", ["curl", "wget", "builtin"])
@pytest.mark.parametrize("hash", ["other", "", None], ids=["other-hash", "empty-hash", "no-hash"])
def test_download_not_matching_the_published_hash_is_removed(run, platform, tools, workdir,
                                                             method, hash):
    platform.site.on("GET", STAT, json={} if hash is None else {"hash": hash})
    if method == "curl":
        fake_tool(tools, "curl", 'printf tampered > "$6"')
    elif method == "wget":
        fake_tool(tools, "wget", 'printf tampered > "$2"')
    else:
        platform.site.on("GET", f"/{FILE}", body=b"tampered")
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert r.rc == 1
    assert r.out.startswith(CHECKING + NEW + QUESTION)
    assert "File download succeed" not in r.out
    before = {"curl": "", "wget": CURL_MISSING, "builtin": CURL_MISSING + WGET_MISSING}[method]
    assert r.err.startswith(before)
    assert unstamp(r.err[len(before):]) == MISMATCH
    assert not (workdir / FILE).exists()
    assert leftovers(workdir) == []


@pytest.mark.parametrize("method", ["curl", "wget", "builtin"])
@pytest.mark.parametrize("matches", [False, True], ids=["refused", "accepted"])
def test_a_link_in_the_folder_is_replaced_never_written_through(run, platform, tools, workspace,
                                                                workdir, method, matches):
    precious = workspace.root / "precious.txt"
    precious.write_bytes(b"precious")
    (workdir / FILE).symlink_to(precious)
    served = b"downloaded"
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(served) if matches else "other"})
    if method == "curl":
        fake_tool(tools, "curl", 'printf downloaded > "$6"')
    elif method == "wget":
        fake_tool(tools, "wget", 'printf downloaded > "$2"')
    else:
        platform.site.on("GET", f"/{FILE}", body=served)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools)})
    assert precious.read_bytes() == b"precious"
    if matches:
        assert (r.rc, r.out.endswith(SUCCESS)) == (0, True), r
        assert not (workdir / FILE).is_symlink()
        assert (workdir / FILE).read_bytes() == served
    else:
        assert r.rc == 1
        assert r.err.splitlines(keepends=True)[-1].endswith(MISMATCH)
        assert os.readlink(workdir / FILE) == str(precious)
    assert leftovers(workdir) == []


# --------------------------------------------------------------------------
# Download programs under the stall limit, and ended with the tool

@pytest.mark.parametrize("program,failed", [
    ("curl", "Error launching curl:  exit status 28\n" + WGET_MISSING),
    ("wget", "Error launching wget:  exit status 4\n"),
])
def test_a_stalled_download_program_is_a_failed_method(run, platform, tools, workdir, program,
                                                       failed):
    # The real program, against a site that stops sending part of the way.
    (tools / program).symlink_to(shutil.which(program))
    served = bytes(range(256)) * 400
    platform.site.on("GET", STAT, json={"hash": etag_of_bytes(served)})
    platform.site.on("GET", f"/{FILE}", body=served, hang_after=1000, hang=60)
    platform.site.on("GET", f"/{FILE}", body=served)
    r = run(["-u"], input="y\n", env_extra={"PATH": str(tools), "ZVELK_STALL_TIMEOUT": "1"})
    assert r.rc == 0, r
    assert r.out.endswith(DIRECT + SUCCESS)
    # The programs' own messages come first.
    assert r.err.endswith(failed), r.err
    assert (workdir / FILE).read_bytes() == served
    assert targets(platform) == [STAT, f"/{FILE}", f"/{FILE}"]


def wait_for(cond, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def gone(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"  # only a zombie is left
    except FileNotFoundError:
        return True


@pytest.mark.parametrize("program", ["curl", "wget"])
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=lambda s: s.name)
def test_a_signal_ends_the_download_program_and_removes_its_file(platform, workspace, tools,
                                                                 workdir, program, sig):
    if program == "wget":
        fake_tool(tools, "curl", "exit 7")
    # It writes part of the file, then waits as a stalled download would.
    out = "$6" if program == "curl" else "$2"
    fake_tool(tools, program, f'printf partial > "{out}"; echo $$ > "$0.pid"; exec /bin/sleep 60')
    platform.site.on("GET", STAT, json={"hash": "published"})
    env = base_env(workspace.home, platform, workspace.tmp)
    env["PATH"] = str(tools)
    answer = workspace.root / "answer"
    answer.write_text("y\n")
    with open(answer) as stdin:
        proc = subprocess.Popen([str(BIN), "-u"], stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=str(workdir))
    try:
        pid_file = tools / f"{program}.pid"
        wait_for(lambda: pid_file.exists() and pid_file.read_text().endswith("\n"),
                 f"{program} did not start")
        pid = int(pid_file.read_text())
        proc.send_signal(sig)
        proc.communicate(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == -sig
    wait_for(lambda: gone(pid), f"{program} still runs")
    assert list(workdir.iterdir()) == []
