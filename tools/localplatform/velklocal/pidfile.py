"""The pid file of a platform started in the background: "PID STARTTIME",
the kernel's start time of the process beside its id, so that a pid the
system has since given to another process is not taken for the platform.

The file is made with O_EXCL and read with O_NOFOLLOW: a link planted at
its path is never followed, only removed as a stale file.
"""

from __future__ import annotations

import os
import stat
from typing import Optional

from .reaper import start_time


def read(path: str) -> Optional[tuple]:
    """(pid, start time) written in the file, or None when there is no
    such regular file or it says nothing of the kind."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        text = os.read(fd, 128).decode("ascii", "replace")
    except OSError:
        return None
    finally:
        os.close(fd)
    fields = text.split()
    if len(fields) != 2 or not fields[0].isdigit() or not fields[1].isdigit():
        return None
    return int(fields[0]), fields[1]


def owner(path: str) -> Optional[int]:
    """The pid of the live process that wrote the file, or None."""
    found = read(path)
    if found is None:
        return None
    pid, started = found
    return pid if pid > 0 and start_time(pid) == started else None


def claim(path: str) -> Optional[int]:
    """Writes this process's pid file; returns None, or the pid of the live
    process whose file is there already. A stale file is replaced."""
    me = f"{os.getpid()} {start_time(os.getpid())}\n"
    for _ in range(5):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW |
                         os.O_CLOEXEC, 0o644)
        except FileExistsError:
            live = owner(path)
            if live is not None:
                return live
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            continue
        try:
            os.write(fd, me.encode())
        finally:
            os.close(fd)
        return None
    raise OSError(f"cannot write the pid file {path}")


def release(path: str) -> None:
    """Removes the file if it is this process's."""
    if read(path) == (os.getpid(), start_time(os.getpid())):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass


def remove_stale(path: str) -> None:
    """Removes the file unless a live process wrote it."""
    if owner(path) is None:
        try:
            os.unlink(path)
        except (FileNotFoundError, IsADirectoryError, PermissionError):
            pass
