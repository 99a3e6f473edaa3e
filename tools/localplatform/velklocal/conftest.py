"""Fixtures that more than one test module of the platform uses."""

import os
import subprocess
import sys

import pytest

SPAWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spawn.py")


@pytest.fixture
def helper():
    """helper(script, grace=0.5, held=-1, cgroup="") -> Popen of spawn.py
    over /bin/sh -c script (in the cgroup whose cgroup.procs file is
    `cgroup`, if given); a lifeline the test can cut is at helper.cut()."""
    r, w = os.pipe()
    started = []

    def _start(script, grace=0.5, held=-1, cgroup=""):
        fds = (r,) if held < 0 else (r, held)
        joins = ["--cgroup", cgroup] if cgroup else []
        p = subprocess.Popen([sys.executable, "-I", "-S", SPAWN, str(grace), str(r), str(held),
                              *joins, "--", "/bin/sh", "-c", script], pass_fds=fds,
                             start_new_session=True, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        started.append(p)
        return p

    def _spare(grace=0.5):
        """A spare helper (--wait), its command still to be written."""
        p = subprocess.Popen([sys.executable, "-I", "-S", SPAWN, str(grace), str(r), "--wait"],
                             pass_fds=(r,), start_new_session=True, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        started.append(p)
        return p
    _start.spare = _spare
    _start.cut = lambda: os.close(w)
    yield _start
    for p in started:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stdout.close()
        if p.stdin is not None:
            p.stdin.close()
    os.close(r)
    try:
        os.close(w)
    except OSError:
        pass
