"""Cgroups that hold every process of an instance, made and removed by the
platform.

A process cannot leave its cgroup by forking, `setsid` or losing its
parent, so a group can be emptied however its processes behave: on
cgroup v1 by freezing it (nothing in it runs, nothing forks), killing every
process in it and thawing it, until it is empty; on cgroup v2 by its
`cgroup.kill`. Each platform has a parent group named after its label
value, with one group per instance below it.

Standard library only, and no package needed: spawn.py loads this file by
path, and reaper.py, run as a script, imports it as a plain module.
"""

from __future__ import annotations

import errno
import os
import signal
import time

V1_CONTROLLER = "freezer"
V2_MOUNT = "/sys/fs/cgroup"
BASE = "zvelk"  # below it, one parent per platform label
FREEZE_SECONDS = 1.0  # a freeze not done by then (a process in the kernel) is passed over
RMDIR_SECONDS = 2.0


def _mounts() -> list:
    """(mount point, type, options) of each cgroup mount."""
    found = []
    try:
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4 and fields[2] in ("cgroup", "cgroup2"):
                    point = fields[1].replace("\\040", " ")
                    found.append((point, fields[2], fields[3].split(",")))
    except OSError:
        pass
    return found


def kind_of(path: str) -> str:
    """"v1" or "v2": the type of the cgroup mount that holds `path`."""
    path = os.path.abspath(path)
    best, kind = "", ""
    for point, fstype, _ in _mounts():
        inside = path == point or path.startswith(point.rstrip("/") + "/")
        if inside and len(point) > len(best):
            best, kind = point, "v2" if fstype == "cgroup2" else "v1"
    if not kind:
        raise OSError(errno.ENOENT, f"{path} is not in a cgroup hierarchy")
    return kind


def _read(path: str) -> str:
    """The file's text; "" for a group that is gone (or going)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def _write(path: str, text: str) -> None:
    with open(path, "w") as f:
        f.write(text)


def _alive(pid: int) -> bool:
    """Not a zombie (one that has ended but is not reaped yet)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


class Group:
    """One cgroup and every group below it (a process in it may make some)."""

    def __init__(self, path: str, kind: str):
        self.path = path
        self.kind = kind
        self.procs = os.path.join(path, "cgroup.procs")

    @classmethod
    def at(cls, path: str) -> "Group":
        """The group at `path`, its kind known from the mount."""
        return cls(path, kind_of(path))

    def _dirs(self) -> list:
        """This group's directory and those below it, the deepest first."""
        found = [d for d, _, _ in os.walk(self.path)]
        return sorted(found, key=lambda d: d.count("/"), reverse=True)

    def _members(self) -> list:
        pids = []
        for d in self._dirs():
            pids += [int(p) for p in _read(os.path.join(d, "cgroup.procs")).split()]
        return pids

    def pids(self) -> list:
        """The live processes in the group."""
        return [pid for pid in self._members() if _alive(pid)]

    def empty(self) -> bool:
        if self.kind == "v2":
            events = _read(os.path.join(self.path, "cgroup.events")).split()
            return "populated" not in events or events[events.index("populated") + 1] == "0"
        return not self.pids()

    def _freeze(self, deadline: float) -> None:
        """Freezes the group, waiting until it is frozen, at most until
        `deadline` (a process stuck in the kernel holds a freeze up)."""
        if self.kind == "v2":
            _write(os.path.join(self.path, "cgroup.freeze"), "1")
            state, want = os.path.join(self.path, "cgroup.events"), "frozen 1"
        else:
            _write(os.path.join(self.path, "freezer.state"), "FROZEN")
            state, want = os.path.join(self.path, "freezer.state"), "FROZEN"
        while want not in _read(state) and time.monotonic() < deadline:
            time.sleep(0.002)

    def _thaw(self) -> None:
        try:
            if self.kind == "v2":
                _write(os.path.join(self.path, "cgroup.freeze"), "0")
            else:
                _write(os.path.join(self.path, "freezer.state"), "THAWED")
        except OSError:  # gone meanwhile
            pass

    def _signal_frozen(self, sig: int, limit: float) -> None:
        """Sends `sig` to every process while none of them runs, so that
        none forks past it; they get it once thawed."""
        try:
            try:
                self._freeze(time.monotonic() + limit)
            except OSError:
                pass  # gone, or not frozen: the signals still count
            for pid in self._members():
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        finally:
            self._thaw()

    def signal(self, sig: int) -> None:
        """Sends `sig` to every process in the group."""
        self._signal_frozen(sig, FREEZE_SECONDS)

    def kill_all(self, limit: float = 10.0) -> bool:
        """Kills every process in the group until it is empty; True once it
        is, False if it still is not after `limit` seconds."""
        deadline = time.monotonic() + limit
        while True:
            if not os.path.isdir(self.path) or self.empty():
                return True
            if time.monotonic() >= deadline:
                return False
            if self.kind == "v2":
                try:
                    _write(os.path.join(self.path, "cgroup.kill"), "1")
                except OSError:
                    pass  # gone meanwhile (seen above next round), or tried again
            else:
                self._signal_frozen(signal.SIGKILL,
                                    min(FREEZE_SECONDS, deadline - time.monotonic()))
            # Killed processes take a moment to exit.
            end = min(deadline, time.monotonic() + 0.2)
            while time.monotonic() < end and not self.empty():
                time.sleep(0.005)

    def remove(self) -> None:
        """Kills every process in the group and removes it with the groups
        below it; nothing to do once it is gone. Does not raise: a group
        that stays busy (a process the kernel does not let go) is left."""
        self.kill_all()
        deadline = time.monotonic() + RMDIR_SECONDS
        for d in self._dirs():
            while True:
                try:
                    os.rmdir(d)
                    break
                except FileNotFoundError:
                    break
                except OSError as e:
                    # A process that was just killed may still count.
                    if e.errno != errno.EBUSY or time.monotonic() >= deadline:
                        return
                    time.sleep(0.01)


class Holder:
    """A platform's parent group, below which each instance has a group."""

    def __init__(self, parent: str, kind: str):
        self.parent = parent
        self.kind = kind

    def make(self, name: str) -> Group:
        """A new empty group below the parent; raises OSError (FileExistsError
        for a name in use)."""
        if not name or "/" in name or name in (".", ".."):
            raise OSError(errno.EINVAL, f"not a cgroup name: {name!r}")
        path = os.path.join(self.parent, name)
        os.mkdir(path, 0o755)
        return Group(path, self.kind)

    def remove_all(self) -> None:
        """Kills and removes every group below the parent, then the parent
        (the platform ends). Does not raise."""
        Group(self.parent, self.kind).remove()
        _remove_base(self.parent)


def _remove_base(parent: str) -> None:
    """Removes the folder of all platforms' parents once none is left
    (another platform may be making its own in it: see _make_parent)."""
    try:
        os.rmdir(os.path.dirname(parent))
    except OSError:
        pass


def _make_parent(parent: str) -> None:
    # The base folder may be removed by another platform between the two
    # mkdirs: then it is made again.
    for _ in range(5):
        try:
            os.makedirs(os.path.dirname(parent), 0o755, exist_ok=True)
            os.mkdir(parent, 0o755)
            return
        except FileExistsError:
            return
        except FileNotFoundError:
            continue
    os.mkdir(parent, 0o755)


def _own_v2_cgroup() -> str:
    for line in _read("/proc/self/cgroup").splitlines():
        if line.startswith("0::"):
            return line[3:]
    return "/"


def _where(label: str) -> tuple:
    """(parent, kind) for a platform of `label`, or (None, reason)."""
    mounts = _mounts()
    for point, fstype, _ in mounts:
        if point == V2_MOUNT and fstype == "cgroup2":
            # Below the platform's own cgroup: the root's when run as root,
            # a delegated one when not.
            own = V2_MOUNT + _own_v2_cgroup().rstrip("/")
            if not os.access(own, os.W_OK) or not os.access(os.path.join(own, "cgroup.procs"),
                                                              os.W_OK):
                return None, f"cgroup2: the platform's own cgroup {own} is not delegated to it"
            return os.path.join(own, BASE, label), "v2"
    for point, fstype, options in mounts:
        if fstype == "cgroup" and V1_CONTROLLER in options:
            return os.path.join(point, BASE, label), "v1"
    return None, f"no freezer hierarchy of cgroup v1 and no cgroup2 at {V2_MOUNT}"


def _joins(group: Group) -> str:
    """Why a process cannot join `group`, or ""."""
    import subprocess  # only here: spawn.py loads this file at every start
    r = subprocess.run(["/bin/sh", "-c", 'echo 0 > "$1"', "sh", group.procs],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode == 0:
        return ""
    last = r.stderr.strip().splitlines()
    return f"cannot join a cgroup: {last[-1] if last else r.returncode}"


def detect(label: str) -> tuple:
    """(Holder, "") when this platform's instances can be held in cgroups,
    its parent made; else (None, a short reason)."""
    if not label or "/" in label or label in (".", ".."):
        return None, f"not a cgroup name: {label!r}"
    parent, kind = _where(label)
    if parent is None:
        return None, kind
    return prepare(parent, kind)


def prepare(parent: str, kind: str) -> tuple:
    """(Holder, "") for the parent group at `parent` of a hierarchy of
    `kind`, made and checked; else (None, a short reason)."""
    try:
        _make_parent(parent)
    except OSError as e:
        denied = e.errno in (errno.EACCES, errno.EPERM) and os.geteuid() != 0
        return None, f"cannot make {parent}: {e.strerror}{' (not root)' if denied else ''}"
    holder = Holder(parent, kind)
    probe = None
    try:
        probe = holder.make(f"probe-{os.getpid()}")
        if kind == "v2" and not os.path.exists(os.path.join(probe.path, "cgroup.kill")):
            reason = "cgroup2 has no cgroup.kill (Linux 5.14 or later)"
        else:
            reason = _joins(probe)
    except OSError as e:
        reason = f"cannot make a cgroup in {parent}: {e.strerror}"
    if probe is not None:
        probe.remove()
        if os.path.exists(probe.path):
            reason = reason or f"cannot remove the cgroup {probe.path}"
    if reason:
        holder.remove_all()
        return None, reason
    return holder, ""


def kill_tree(parent: str) -> None:
    """Kills and removes every group below `parent` and `parent` itself
    (the reaper, after a killed platform). Does not raise. Only a
    platform's parent (a folder in BASE) is taken: never a whole hierarchy
    or a group of something else."""
    parent = os.path.abspath(parent)
    if os.path.basename(os.path.dirname(parent)) != BASE:
        return
    try:
        kind = kind_of(parent)
    except OSError:
        return
    Holder(parent, kind).remove_all()
