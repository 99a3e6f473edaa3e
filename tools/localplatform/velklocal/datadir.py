"""The data directory: where it is, making it (0700, the user's own),
holding it for one platform at a time, and removing trees.

    <data dir>/platform.db   the records (store.py)
              versions/ID/   a version's files, named by the version's id
              registry/      the image registry's storage
              runlogs/       the run logs
              uploads/       bodies being received (removed at start)
              run/           per-run files: container env files, the
                             registry credential (removed at start)
              lock           held by the running platform (and its reaper)
"""

from __future__ import annotations

import errno
import fcntl
import os
import stat
import subprocess
import time
from .launcher import id_alive

NAME = "zvelk-localplatform"


class DataDirError(Exception):
    pass


def default_data_dir(env=None) -> str:
    """$XDG_DATA_HOME/zvelk-localplatform, else ~/.local/share/zvelk-localplatform."""
    env = os.environ if env is None else env
    base = env.get("XDG_DATA_HOME", "")
    if not os.path.isabs(base):  # unset, empty or relative: ignored, as the rule says
        base = os.path.join(env.get("HOME") or os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, NAME)


def prepare(path: str) -> str:
    """Makes the directory (and its parents) when missing; it must be a
    directory of this user, not a link; its mode becomes 0700. Returns the
    absolute path."""
    path = os.path.abspath(path)
    try:
        os.makedirs(os.path.dirname(path), 0o700, exist_ok=True)
        try:
            os.mkdir(path, 0o700)
        except FileExistsError:
            pass
        st = os.lstat(path)
    except OSError as e:
        raise DataDirError(f"cannot make the data directory {path}: {e.strerror}")
    if not stat.S_ISDIR(st.st_mode):
        raise DataDirError(f"the data directory {path} is not a directory")
    if st.st_uid != os.getuid():
        raise DataDirError(f"the data directory {path} belongs to another user")
    if stat.S_IMODE(st.st_mode) != 0o700:
        os.chmod(path, 0o700)
    return path


def hold(path: str, wait: float, me: str) -> int:
    """Locks the data directory for this platform, whose "pid start-time"
    is `me`; returns the lock's file descriptor (the lock lasts while any
    copy of it is open). When the holder named in the lock file has ended
    (its reaper, which holds a copy, is still cleaning up), waits up to
    `wait` seconds for it; DataDirError when a live platform holds it."""
    fd = os.open(os.path.join(path, "lock"),
                 os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except OSError as e:
            busy = e.errno in (errno.EWOULDBLOCK, errno.EAGAIN)
            if not busy or _holder_alive(fd) or time.monotonic() >= deadline:
                os.close(fd)
                raise DataDirError(f"the data directory {path} is in use by another local "
                                   "platform (see --data-dir, or --ephemeral)")
        time.sleep(0.1)
    os.ftruncate(fd, 0)
    os.pwrite(fd, (me + "\n").encode(), 0)
    return fd


def _holder_alive(fd: int) -> bool:
    return id_alive(os.pread(fd, 64, 0).decode("ascii", "replace").strip())


def remove_tree(path: str) -> bool:
    """Removes `path` and everything below it, however deep (rm works
    without recursion, where shutil.rmtree fails at Python's recursion
    limit); true when nothing is left."""
    if not os.path.lexists(path):
        return True
    subprocess.run(["rm", "-rf", "--one-file-system", "--", path], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return not os.path.lexists(path)


def fresh_dir(path: str) -> str:
    """`path` as a new, empty directory (0700): whatever was there goes."""
    remove_tree(path)
    os.mkdir(path, 0o700)
    return path


def open_log(path: str) -> int:
    """Opens a log file for appending without following a link; it must be
    a regular file of this user with no other name (a hard link planted in
    a shared directory would lead elsewhere). Returns the descriptor."""
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC,
                 0o600)
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode) or st.st_uid != os.getuid() or st.st_nlink != 1:
        os.close(fd)
        raise OSError(errno.EPERM, f"{path} is not a regular file of yours")
    return fd
