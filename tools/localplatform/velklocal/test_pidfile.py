"""The pid file: trusted only for the live process that wrote it, never
opened through a link."""

import os
import subprocess

import pytest

from . import pidfile
from .reaper import start_time


@pytest.fixture
def other():
    """A live process that is not this one."""
    proc = subprocess.Popen(["sleep", "30"])
    yield proc
    proc.kill()
    proc.wait()


def test_whom_a_pid_file_names(tmp_path, other):
    path = tmp_path / "p.pid"
    me = f"{os.getpid()} {start_time(os.getpid())}\n"
    cases = [
        ("this process", me, os.getpid()),
        ("another live one, its own start time", f"{other.pid} {start_time(other.pid)}\n",
         other.pid),
        ("a pid given to another process since", f"{other.pid} 1\n", None),
        ("a pid alone, as older platforms wrote", f"{os.getpid()}\n", None),
        ("no process", "999999999 1\n", None),
        ("not a pid", "abc def\n", None),
        ("empty", "", None),
    ]
    for case, text, want in cases:
        path.write_text(text)
        assert pidfile.owner(str(path)) == want, case


def test_claim_replaces_what_no_live_process_wrote_and_keeps_what_one_did(tmp_path, other):
    path = tmp_path / "p.pid"
    path.write_text(f"{other.pid} 1\n")
    assert pidfile.claim(str(path)) is None
    assert pidfile.owner(str(path)) == os.getpid()
    # Now it is ours: a second claim names us, and release removes it.
    assert pidfile.claim(str(path)) == os.getpid()
    pidfile.release(str(path))
    assert not path.exists()
    path.write_text(f"{other.pid} {start_time(other.pid)}\n")
    assert pidfile.claim(str(path)) == other.pid
    pidfile.release(str(path))  # not ours: stays
    assert path.exists()


def test_a_link_at_the_path_is_neither_followed_nor_trusted(tmp_path):
    target = tmp_path / "target"
    target.write_text(f"{os.getpid()} {start_time(os.getpid())}\n")
    path = tmp_path / "p.pid"
    path.symlink_to(target)
    assert pidfile.owner(str(path)) is None
    assert pidfile.claim(str(path)) is None
    assert not path.is_symlink()
    assert target.read_text() == f"{os.getpid()} {start_time(os.getpid())}\n"
