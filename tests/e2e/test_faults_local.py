"""Faults on the user's own machine: signals at the password prompt and
during a build, the temporary archive on every way out, the tool's own
credential directory inside the build folder, a full temporary directory,
and local files (velk.yaml, the saved logins, --config) that are pipes,
devices, directories or huge."""

import fcntl
import os
import resource
import signal
import subprocess
import sys
import termios
import time

import pytest

from conftest import BIN, base_env, login_keys, login_token, sanitized_build, unstamp
from test_build import SUCCESS, archive_of, on_new, temp_files
from test_login import PASSWORD_PROMPT, Terminal, pair_json, saved_pair

AK = "AK-e2e-faults"
SK = "sk-e2e-faults-secret"

ENDING = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM]


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


# --------------------------------------------------------------------------
# The password prompt: the terminal's echo comes back whatever ends it.

# Runs the tool in its own foreground process group below a parent in the
# same session, so that a stop signal really stops it (a process group
# without such a parent is orphaned, and the kernel drops stop signals to
# it). Its pid goes to the file named by $PIDFILE.
JOB_CONTROL = r"""
import os, signal, sys
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
with open(os.environ["PIDFILE"], "w") as f:
    f.write(str(pid))
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        continue
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))
"""


class JobTerminal(Terminal):
    """A Terminal whose tool runs as a job under a small job-control parent."""

    def __init__(self, args, env, cwd, pidfile):
        self.master, self.slave = os.openpty()
        self.echo_at_start = True

        def make_controlling_tty():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            no_core()

        env = dict(env, PIDFILE=str(pidfile))
        self.proc = subprocess.Popen([sys.executable, "-c", JOB_CONTROL, str(BIN), *args],
                                     stdin=self.slave, stdout=self.slave, stderr=subprocess.PIPE,
                                     env=env, cwd=str(cwd), preexec_fn=make_controlling_tty)
        self.output = b""
        deadline = time.monotonic() + 10
        while not (pidfile.exists() and pidfile.read_text()):
            assert time.monotonic() < deadline, "the job did not start"
            time.sleep(0.01)
        self.tool = int(pidfile.read_text())


def stopped(pid) -> bool:
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def wait_until(cond, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


@pytest.fixture
def job(workspace, platform):
    started = []

    def _start(args):
        env = base_env(workspace.home, platform, workspace.tmp)
        t = JobTerminal(["--config", str(platform.hosts_file), *args], env, workspace.work,
                        workspace.root / f"pid{len(started)}")
        started.append(t)
        return t

    yield _start
    for t in started:
        workspace.transcript.append(f"(on a terminal)\n{t.output.decode(errors='replace')}")
        if t.proc.poll() is None:
            os.kill(t.tool, signal.SIGKILL)
        t.close()


@pytest.mark.parametrize("sig", ENDING, ids=lambda s: s.name)
def test_signal_at_the_password_prompt_restores_echo(job, home, platform, sig):
    login_keys(home, AK, SK)
    t = job(["login", "-u", "AK-new"])
    t.wait_for(PASSWORD_PROMPT)
    t.wait_for_echo_off()
    os.kill(t.tool, sig)
    t.finish()
    # The job-control parent passes on the signal's conventional status.
    assert t.proc.returncode == 128 + sig
    assert t.echo(), "the terminal echo was left off"
    assert saved_pair(home) == pair_json(AK, SK)
    assert platform.requests == []


def test_suspend_at_the_password_prompt_restores_echo_until_resumed(job, home, platform):
    t = job(["login", "-u", "AK-new"])
    t.wait_for(PASSWORD_PROMPT)
    t.wait_for_echo_off()
    os.kill(t.tool, signal.SIGTSTP)
    wait_until(lambda: stopped(t.tool), "the tool did not stop")
    assert t.echo(), "a suspended prompt left the echo off for the shell"
    os.kill(t.tool, signal.SIGCONT)
    t.wait_for_echo_off()
    t.type("sk-e2e-faults-typed\n")
    t.finish()
    assert (t.proc.returncode, t.err) == (0, "")
    assert "sk-e2e-faults-typed" not in t.out
    assert t.echo()
    assert saved_pair(home) == pair_json("AK-new", "sk-e2e-faults-typed")


# --------------------------------------------------------------------------
# The temporary archive: removed on every way out of build.


@pytest.fixture
def build_keys(home):
    login_keys(home, AK, SK)


@pytest.fixture
def src(workdir):
    d = workdir / "src"
    d.mkdir()
    (d / "velk.yaml").write_text("image: python\n")
    (d / "big.bin").write_bytes(os.urandom(64 * 1024))
    return d


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM,
                                 signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE],
                         ids=lambda s: s.name)
def test_signal_during_the_upload_removes_the_archive(platform, workspace, build_keys, src, sig):
    on_new(platform)
    platform.up.on("POST", "/", delay=10)
    env = base_env(workspace.home, platform, workspace.tmp)
    proc = subprocess.Popen([str(BIN), "--config", str(platform.hosts_file), "build", "myapp",
                             "-f", "src"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=str(workspace.work))
    try:
        wait_until(lambda: platform.up.requests, "the upload did not start")
        assert len(temp_files(workspace)) == 1
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    # What stdout still held in its buffer dies with the process.
    assert proc.returncode == -sig
    assert temp_files(workspace) == []
    platform.allow_unscripted = True


def file_size_limit(limit):
    """A disk that is full after `limit` bytes of any one file."""
    def _apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return _apply


def test_full_temp_dir_fails_the_archive_and_removes_it(run, platform, workspace, build_keys,
                                                        src):
    on_new(platform)
    r = run(["--config", platform.hosts_file, "build", "myapp", "-f", "src"],
            preexec_fn=file_size_limit(16 * 1024))
    assert (r.rc, r.out) == (1, "")
    # Blocks of 1 MiB: a small archive first meets the limit when it is closed.
    assert unstamp(r.err) == "Failed to create tar file with error: tar close: write: File too large\n"
    assert temp_files(workspace) == []
    assert platform.up.requests == []


# --------------------------------------------------------------------------
# The tool's own credential directory is never packed.


@pytest.mark.parametrize("folder,prefix", [
    ("outer/home", ""), ("through-link/home", ""), ("home-link", ""), ("outer", "home/"),
], ids=["home", "path-through-a-link", "link-to-home", "parent-of-home"])
def test_credential_dir_is_never_archived(run, platform, workdir, folder, prefix):
    outer = workdir / "outer"
    home = outer / "home"
    home.mkdir(parents=True)
    os.symlink(outer, workdir / "through-link")
    os.symlink(home, workdir / "home-link")
    login_keys(home, AK, SK)
    login_token(home, {"access_token": "at-e2e-faults-token"})
    for d in (outer, home):
        (d / "velk.yaml").write_text("image: python\n")
    (home / "app.py").write_text("print(1)\n")
    # Other dot folders of the home are the user's and travel as usual.
    (home / ".config").mkdir()
    (home / ".config" / "x").write_text("x")
    on_new(platform)
    platform.up.on("POST", "/")
    r = run(["--config", platform.hosts_file, "build", "myapp", "-f", folder],
            env_extra={"HOME": str(home)})
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    names = [n for n, *_ in archive_of(platform.up.requests[0])]
    assert not any(".zvelk" in n for n in names), names
    assert {prefix + "app.py", prefix + ".config/x", prefix + "velk.yaml"} <= set(names)


@pytest.mark.parametrize("tmp", ["src/tmp", "src"], ids=["below-the-folder", "the-folder"])
def test_own_archive_is_never_archived(run, platform, workspace, build_keys, src, tmp):
    # TMPDIR inside the folder: the archive would hold a partial copy of itself.
    tmpdir = workspace.work / tmp
    tmpdir.mkdir(exist_ok=True)
    (tmpdir / "notes.txt").write_text("mine\n")
    on_new(platform)
    platform.up.on("POST", "/")
    r = run(["--config", platform.hosts_file, "build", "myapp", "-f", "src"],
            env_extra={"TMPDIR": str(tmpdir)})
    assert (r.rc, r.err, r.out) == (0, "", SUCCESS)
    names = [n for n, *_ in archive_of(platform.up.requests[0])]
    prefix = "" if tmp == "src" else "tmp/"
    assert sorted(names) == sorted(["big.bin", "velk.yaml", prefix + "notes.txt"]), names
    assert sorted(p.name for p in tmpdir.iterdir() if p.name.startswith("zvelkctl-")) == []


# --------------------------------------------------------------------------
# Local files that block, never end, are huge or are directories.


def make_kind(path, kind):
    if kind == "fifo":
        os.mkfifo(path)
    elif kind == "dev-zero":
        os.symlink("/dev/zero", path)
    elif kind == "huge":
        with open(path, "wb") as f:
            f.truncate(200 * 1024 * 1024)
    elif kind == "dir":
        os.mkdir(path)


KINDS = ["fifo", "dev-zero", "huge", "dir"]
# What reading each kind says after the path; a named pipe without a writer
# reads as empty.
READ_ERROR = {"dev-zero": "larger than 1 MiB", "huge": "larger than 1 MiB",
              "dir": "is a directory"}


@pytest.mark.parametrize("kind", KINDS)
def test_velk_yaml_that_blocks_or_is_huge(run, platform, workspace, build_keys, workdir, kind):
    d = workdir / "src"
    d.mkdir()
    make_kind(d / "velk.yaml", kind)
    if kind == "fifo":
        # Empty but readable: the build goes on to the hub.
        on_new(platform, status=400, json={"error": "invalid velk.yaml"})
    r = run(["--config", platform.hosts_file, "build", "myapp", "-f", "src"], timeout=10)
    assert (r.rc, r.out) == (1, "")
    if kind == "fifo":
        assert "The format of velk.yaml is invalid" in r.err
    else:
        assert unstamp(r.err) == f"No velk.yaml file found. read {d}/velk.yaml: {READ_ERROR[kind]}\n"
        assert platform.requests == []


@pytest.mark.parametrize("kind", KINDS)
def test_config_file_that_blocks_or_is_huge(run, platform, workspace, build_keys, kind):
    path = workspace.root / "hosts.json.bad"
    make_kind(path, kind)
    r = run(["--config", path, "list"], timeout=10)
    assert (r.rc, r.out) == (1, "")
    assert str(path) in r.err
    if kind in READ_ERROR:
        assert r.err.rstrip("\n").endswith(f"read {path}: {READ_ERROR[kind]}"), r.err
    assert platform.requests == []


def test_config_from_pipes_that_carry_data(run, platform, workspace, build_keys):
    hosts = platform.hosts_file.read_bytes()
    platform.hub.on("GET", "/velks", json=["a"], times=2)
    r = run(["--config", "/dev/stdin", "list"], input=hosts)
    assert (r.rc, r.out, r.err) == (0, "a\n", "")
    # As a shell's <(...) passes it: a pipe named by /dev/fd/N, written slowly.
    env = base_env(workspace.home, platform, workspace.tmp)
    proc = subprocess.run(
        ["bash", "-c", '"$0" --config <(sleep 0.3; cat "$1") list', str(BIN),
         str(platform.hosts_file)], stdin=subprocess.DEVNULL, capture_output=True, env=env,
        cwd=str(workspace.work), timeout=20)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, b"a\n", b"")


@pytest.mark.parametrize("kind", KINDS)
def test_saved_login_files_that_block_or_are_huge(run, platform, home, kind):
    d = home / ".zvelk"
    d.mkdir(mode=0o700)
    # A token file of any such kind is not a usable login; the key pair is.
    make_kind(d / ".otoken", kind)
    login_keys(home, AK, SK)
    platform.hub.on("GET", "/velks", json=["a"])
    r = run(["--config", platform.hosts_file, "list"], timeout=10)
    assert (r.rc, r.out, r.err) == (0, "a\n", "")
    # A key-pair file of that kind is reported with its path.
    os.remove(d / ".digestauth")
    make_kind(d / ".digestauth", kind)
    r = run(["--config", platform.hosts_file, "list"], timeout=10)
    assert r.rc == 255
    assert f"{d}/.digestauth" in r.out, r.out
    assert r.out.endswith("Please login first to execute this command!\n")


# --------------------------------------------------------------------------
# Numbers and the last resort.


@pytest.mark.parametrize("cmd", ["state", "start", "stop"])
def test_instance_count_beyond_32_bits_is_refused(run, platform, build_keys, cmd):
    platform.hub.on("GET", "/velks/a", json={"velk": "a", "duplication": 2147483648})
    r = run(["--config", platform.hosts_file, cmd, "a"])
    assert (r.rc, r.out) == (1, "")
    reqid = platform.hub.requests[0].header("X-Reqid")
    assert unstamp(r.err) == ("Failed to fetch velk app instances info: instance count "
                              f"2147483648 is out of range\nRequest ID: {reqid}\n")
    assert len(platform.requests) == 1


@pytest.mark.skipif(sanitized_build(), reason="the sanitizer's shadow memory needs no limit")
def test_out_of_memory_ends_with_a_clear_line(run, platform, build_keys):
    # A list within the reply bound whose decoded form needs far more than
    # the memory the tool may use: ten million empty names.
    platform.hub.on("GET", "/velks", body=b"[" + b'"",' * (10 << 20) + b'""]',
                    content_type="application/json")

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
        no_core()
    r = run(["--config", platform.hosts_file, "list"], preexec_fn=limit_memory, timeout=60)
    assert (r.rc, r.out) == (1, "")
    assert r.err == "zvelkctl: internal error: out of memory\n"


LIMIT = 256 << 20
