"""Unpacking an uploaded source archive as a hostile one.

Debian's Python 3.11 tarfile has no extraction filters, so every entry is
checked here before anything of it reaches the disk, and the files are
written by this code, never by tarfile's extract: no absolute names, no
"..", no symbolic or hard link that leads out of the tree, nothing written
through a link unpacked earlier, no name twice, no devices or FIFOs, caps
on the entry count and the total size. Modes are normalised (no setuid,
setgid or sticky bit; files 0644 or 0755, directories 0755), so that a
container user other than the owner can read the files.
"""

from __future__ import annotations

import os
import posixpath
import shutil
import stat
import tarfile

MAX_ENTRIES = 100_000
MAX_TOTAL = 2 << 30
LISTED = 200  # entries named one by one in the build log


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


def unpack(archive_path: str, dest: str, max_entries: int = MAX_ENTRIES,
           max_total: int = MAX_TOTAL) -> list:
    """Unpacks the tar at `archive_path` into the new directory `dest`.
    Returns the log lines of what was done; raises Refused (with `dest`
    removed again) when a rule is broken."""
    os.mkdir(dest, 0o755)
    lines = []
    try:
        return _unpack(archive_path, dest, max_entries, max_total, lines)
    except (Refused, tarfile.TarError, OSError, EOFError) as e:
        shutil.rmtree(dest, ignore_errors=True)
        refused = e if isinstance(e, Refused) else \
            Refused(f"the archive cannot be unpacked: {e}")
        refused.lines = lines  # what was unpacked (and removed again) before
        raise refused


def _unpack(archive_path: str, dest: str, max_entries: int, max_total: int,
            lines: list) -> list:
    seen = set()
    links = set()  # symbolic links unpacked so far
    files = set()  # regular files unpacked so far (hard link targets)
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
            parts = name.split("/")
            for i in range(1, len(parts)):
                if "/".join(parts[:i]) in links:
                    raise Refused(f"{name} would be written through the symbolic link "
                                  f"{'/'.join(parts[:i])}")
            path = os.path.join(dest, name)
            parent = posixpath.dirname(name)
            if mem.isreg():
                total += mem.size
                if total > max_total:
                    raise Refused(f"the files add up to more than {max_total} bytes")
                os.makedirs(os.path.dirname(path), 0o755, exist_ok=True)
                src = tar.extractfile(mem)
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
                with os.fdopen(fd, "wb") as out:
                    shutil.copyfileobj(src, out, 1 << 20)
                os.chmod(path, 0o755 if mem.mode & 0o111 else 0o644)
                files.add(name)
                note = f"{mem.size} bytes"
                if mem.mode & (stat.S_ISUID | stat.S_ISGID):
                    note += ", setuid/setgid bits dropped"
            elif mem.isdir():
                os.makedirs(path, 0o755, exist_ok=True)
                os.chmod(path, 0o755)
                note = "directory"
            elif mem.issym():
                if mem.linkname.startswith("/"):
                    raise Refused(f"the symbolic link {name} -> {mem.linkname} leads out of "
                                  "the tree")
                try:
                    _inside(parent, mem.linkname)
                except Refused:
                    raise Refused(f"the symbolic link {name} -> {mem.linkname} leads out of "
                                  "the tree")
                os.makedirs(os.path.dirname(path), 0o755, exist_ok=True)
                os.symlink(mem.linkname, path)
                links.add(name)
                note = f"symbolic link to {mem.linkname}"
            elif mem.islnk():
                # Hard link names are relative to the top of the tree.
                try:
                    target = _inside("", mem.linkname)
                except Refused:
                    raise Refused(f"the hard link {name} -> {mem.linkname} leads out of the "
                                  "tree")
                if target not in files:
                    raise Refused(f"the hard link {name} -> {mem.linkname} names no file "
                                  "unpacked before it")
                os.makedirs(os.path.dirname(path), 0o755, exist_ok=True)
                os.link(os.path.join(dest, target), path, follow_symlinks=False)
                files.add(name)
                note = f"hard link to {target}"
            else:
                raise Refused(f"{name} is {_kind(mem)}")
            if len(lines) < LISTED:
                lines.append(f"  {name} ({note})")
            elif len(lines) == LISTED:
                lines.append("  ...")
    lines.append(f"Unpacked {count} entries, {total} bytes of files.")
    return lines
