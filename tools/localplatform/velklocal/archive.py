"""Unpacking an uploaded source archive as a hostile one.

Debian's Python 3.11 tarfile has no extraction filters, so every entry is
checked here before anything of it reaches the disk, and the files are
written by this code, never by tarfile's extract: no absolute names, no
"..", nothing written through a link unpacked earlier, no name twice, no
devices, FIFOs or sparse files, caps on the entry count and the total size.
A symbolic link is checked by where it leads, not by its text: its target
is resolved name by name in the tree as unpacked so far, following the
links already there, as the kernel would, so that no chain of links leads
out of the tree. A link that passes a name not unpacked yet is resolved
again once the whole tree is there, since a later link at that name could
change where it leads. Modes are normalised (no setuid, setgid or sticky
bit; files 0644 or 0755, directories 0755), so that a container user other
than the owner can read the files. Names are shown escaped (shown.py).
"""

from __future__ import annotations

import os
import posixpath
import shutil
import stat
import tarfile

from .datadir import remove_tree
from .shown import shown

MAX_ENTRIES = 100_000
MAX_TOTAL = 2 << 30
LISTED = 200  # entries named one by one in the build log
MAX_LINK_HOPS = 40  # links followed in one lookup, as the kernel's limit
# Names looked at while resolving all the links of one archive, so that
# chains built to be slow cannot hold a build for long.
MAX_LINK_STEPS = 2_000_000
DIR, FILE = "directory", "file"


class Refused(Exception):
    """The archive breaks a rule; the text says which and where."""


def _clean_name(name: str) -> str:
    if name.startswith("/"):
        raise Refused(f"{name} is an absolute name")
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if ".." in parts:
        raise Refused(f"{name} leads out of the tree (..)")
    return "/".join(parts)


def _inside(base_dir: str, target: str) -> str:
    """`target` seen from the directory `base_dir` of the tree, normalised;
    refused when it leaves the tree."""
    joined = posixpath.normpath(posixpath.join(base_dir, target))
    if joined == ".." or joined.startswith("../") or joined.startswith("/"):
        raise Refused("")
    return "" if joined == "." else joined


def _kind(mem: tarfile.TarInfo) -> str:
    if mem.ischr():
        return "a character device"
    if mem.isblk():
        return "a block device"
    if mem.isfifo():
        return "a FIFO"
    return "an entry of an unknown type"


def _sparse(mem: tarfile.TarInfo) -> bool:
    # Old GNU sparse entries, and the pax ones of every version (tarfile
    # reads some of their headers without marking the entry sparse).
    return mem.issparse() or mem.type == tarfile.GNUTYPE_SPARSE or \
        any(k.startswith("GNU.sparse.") for k in mem.pax_headers)


class _Escapes(Exception):
    pass


class _Loops(Exception):
    pass


class Tree:
    """The tree as unpacked so far: each name is DIR, FILE or, for a
    symbolic link, its target. Parents of a name are DIRs."""

    def __init__(self, max_steps: int = MAX_LINK_STEPS):
        self.kinds = {"": DIR}
        self.steps_left = max_steps

    def new_parents(self, name: str) -> list:
        """The directories above `name` not there yet, the top one first;
        refused when the nearest one there is a link or a file. (No name
        below a link or a file is ever added, so the nearest is enough.)"""
        missing = []
        parent = posixpath.dirname(name)
        while parent not in self.kinds:
            missing.append(parent)
            parent = posixpath.dirname(parent)
        kind = self.kinds[parent]
        if kind is FILE:
            raise Refused(f"{name} would be written under the file {parent}")
        if kind is not DIR:
            raise Refused(f"{name} would be written through the symbolic link {parent}")
        return missing[::-1]

    def add(self, name: str, kind: str) -> None:
        """Adds `name`; its parents must be there."""
        self.kinds[name] = kind

    def resolve(self, base: str, target: str) -> bool:
        """Follows `target` from the directory `base` name by name, through
        the links unpacked so far. Returns whether every name on the way
        was there (else a later entry could change where it leads); raises
        _Escapes when it leaves the tree, _Loops after MAX_LINK_HOPS links.
        A name not unpacked yet is taken as a directory, and ".." after it
        steps back over it."""
        if target.startswith("/"):
            raise _Escapes()
        where = base.split("/") if base else []
        pending = target.split("/")[::-1]  # a stack: the next name last
        hops, complete = 0, True
        while pending:
            self.steps_left -= 1
            if self.steps_left < 0:
                raise Refused("the archive's symbolic links take too long to resolve")
            part = pending.pop()
            if part in ("", "."):
                continue
            if part == "..":
                if not where:
                    raise _Escapes()
                where.pop()
                continue
            where.append(part)
            if not complete:
                continue
            kind = self.kinds.get("/".join(where))
            if kind is None:
                complete = False
            elif kind is FILE:
                # Nothing is found below a file, nor can anything be there later.
                return True
            elif kind is not DIR:
                hops += 1
                if hops > MAX_LINK_HOPS:
                    raise _Loops()
                if kind.startswith("/"):
                    raise _Escapes()
                where.pop()
                pending.extend(kind.split("/")[::-1])
        return complete

    def check_link(self, name: str, target: str) -> bool:
        """Refused when the link `name` -> `target` leads out of the tree
        or through too many links; returns whether it must be checked
        again once the tree is whole."""
        try:
            return not self.resolve(posixpath.dirname(name), target)
        except _Escapes:
            raise Refused(f"the symbolic link {name} -> {target} leads out of the tree")
        except _Loops:
            raise Refused(f"the symbolic link {name} -> {target} passes through more than "
                          f"{MAX_LINK_HOPS} symbolic links")


def unpack(archive_path: str, dest: str, max_entries: int = MAX_ENTRIES,
           max_total: int = MAX_TOTAL) -> list:
    """Unpacks the tar at `archive_path` into the new directory `dest`.
    Returns the log lines of what was done; raises Refused (with `dest`
    removed again) when a rule is broken. Names in lines and reasons are
    shown escaped."""
    os.mkdir(dest, 0o755)
    lines = []
    try:
        return _unpack(archive_path, dest, max_entries, max_total, lines)
    except (Refused, tarfile.TarError, OSError, EOFError, ValueError) as e:
        # ValueError: tarfile's reading of malformed sparse and pax headers.
        remove_tree(dest)  # any depth: no recursion
        refused = Refused(shown(str(e))) if isinstance(e, Refused) else \
            Refused(shown(f"the archive cannot be unpacked: {e}"))
        refused.lines = lines  # what was unpacked (and removed again) before
        raise refused


def _unpack(archive_path: str, dest: str, max_entries: int, max_total: int,
            lines: list) -> list:
    seen = set()
    tree = Tree()
    unsettled = []  # links that passed names not unpacked yet
    total = count = 0
    with tarfile.open(archive_path, mode="r:") as tar:
        for mem in tar:
            count += 1
            if count > max_entries:
                raise Refused(f"the archive holds more than {max_entries} entries")
            name = _clean_name(mem.name)
            if not name:
                continue  # the tree's own top directory
            if name in seen:
                raise Refused(f"{name} appears twice")
            seen.add(name)
            if _sparse(mem):
                raise Refused(f"{name} is a sparse file")
            parents = tree.new_parents(name)
            if name in tree.kinds and not mem.isdir():
                raise Refused(f"{name} comes after entries inside it")
            for parent in parents:
                os.mkdir(os.path.join(dest, parent), 0o755)
                os.chmod(os.path.join(dest, parent), 0o755)
                tree.add(parent, DIR)
            path = os.path.join(dest, name)
            if mem.isreg():
                total += mem.size
                if total > max_total:
                    raise Refused(f"the files add up to more than {max_total} bytes")
                src = tar.extractfile(mem)
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
                with os.fdopen(fd, "wb") as out:
                    shutil.copyfileobj(src, out, 1 << 20)
                os.chmod(path, 0o755 if mem.mode & 0o111 else 0o644)
                tree.add(name, FILE)
                note = f"{mem.size} bytes"
                if mem.mode & (stat.S_ISUID | stat.S_ISGID):
                    note += ", setuid/setgid bits dropped"
            elif mem.isdir():
                if name not in tree.kinds:
                    os.mkdir(path, 0o755)
                os.chmod(path, 0o755)
                tree.add(name, DIR)
                note = "directory"
            elif mem.issym():
                if tree.check_link(name, mem.linkname):
                    unsettled.append((name, mem.linkname))
                os.symlink(mem.linkname, path)
                tree.add(name, mem.linkname)
                note = f"symbolic link to {shown(mem.linkname)}"
            elif mem.islnk():
                # Hard link names are relative to the top of the tree.
                try:
                    target = _inside("", mem.linkname)
                except Refused:
                    raise Refused(f"the hard link {name} -> {mem.linkname} leads out of the "
                                  "tree")
                if tree.kinds.get(target) is not FILE:
                    raise Refused(f"the hard link {name} -> {mem.linkname} names no file "
                                  "unpacked before it")
                os.link(os.path.join(dest, target), path, follow_symlinks=False)
                tree.add(name, FILE)
                note = f"hard link to {shown(target)}"
            else:
                raise Refused(f"{name} is {_kind(mem)}")
            if len(lines) < LISTED:
                lines.append(f"  {shown(name)} ({note})")
            elif len(lines) == LISTED:
                lines.append("  ...")
    # Now that nothing more comes, where these lead is settled.
    for name, target in unsettled:
        tree.check_link(name, target)
    lines.append(f"Unpacked {count} entries, {total} bytes of files.")
    return lines
