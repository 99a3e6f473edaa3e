"""Unpacking uploaded archives: the caps on entries and bytes, links checked
by where they lead, sparse entries, names shown escaped."""

import io
import os
import shutil
import subprocess
import tarfile
import time

import pytest

from .archive import MAX_LINK_HOPS, Refused, unpack
from .shown import shown


def tar_of(*files) -> bytes:
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def test_caps_on_entries_and_size(tmp_path):
    path = tmp_path / "a.tar"
    path.write_bytes(tar_of(("velk.yaml", b"run: ./tool\n"), ("a", b"123456"), ("b", b"1")))
    for caps, why in [({"max_entries": 2}, "the archive holds more than 2 entries"),
                      ({"max_total": 15}, "the files add up to more than 15 bytes")]:
        with pytest.raises(Refused, match=f"^{why}$"):
            unpack(str(path), str(tmp_path / "out"), **caps)
        assert not (tmp_path / "out").exists()
    assert unpack(str(path), str(tmp_path / "out"), max_entries=3, max_total=19)[-1] \
        == "Unpacked 3 entries, 19 bytes of files."


def entries_tar(*entries) -> bytes:
    """Entries "name" (a file), "name/" (a directory) or "name -> target"
    (a symbolic link), in this order."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for entry in entries:
            name, arrow, target = entry.partition(" -> ")
            info = tarfile.TarInfo(name.rstrip("/"))
            if arrow:
                info.type, info.linkname = tarfile.SYMTYPE, target
            elif name.endswith("/"):
                info.type, info.mode = tarfile.DIRTYPE, 0o755
            tar.addfile(info, io.BytesIO(b"") if info.isreg() else None)
    return buf.getvalue()


DEEP = "/".join(f"d{i}" for i in range(8))
UP8 = "/".join([".."] * 8)
LINK_CASES = [
    # A chain whose every link reads as inside: up resolves to the top, so
    # esc goes eight levels above it.
    ("chain", [f"{DEEP}/", f"{DEEP}/up -> {UP8}", f"esc -> {DEEP}/up/{UP8}"],
     f"the symbolic link esc -> {DEEP}/up/{UP8} leads out of the tree"),
    ("chain, the link to it first", [f"esc -> {DEEP}/up/{UP8}", f"{DEEP}/up -> {UP8}"],
     f"the symbolic link esc -> {DEEP}/up/{UP8} leads out of the tree"),
    # x/y/p/../../.. is the top while p is a directory to be; the link that
    # comes at p later makes it one level above.
    ("a later link under an earlier one", ["e -> x/y/p/../../..", "x/y/", "x/y/p -> ../../q"],
     "the symbolic link e -> x/y/p/../../.. leads out of the tree"),
    ("up from a link to the top", ["a/b/", "a/b/l -> ../..", "m -> a/b/l/.."],
     "the symbolic link m -> a/b/l/.. leads out of the tree"),
    ("absolute within a chain", ["a -> b", "b -> /etc"],
     "the symbolic link b -> /etc leads out of the tree"),
    ("a loop", ["a -> b", "b -> a", "c -> a/x"],
     f"the symbolic link c -> a/x passes through more than {MAX_LINK_HOPS} symbolic links"),
    ("a link to itself", ["self -> self"],
     f"the symbolic link self -> self passes through more than {MAX_LINK_HOPS} symbolic "
     "links"),
    ("written through a link", ["d/", "l -> d", "l/x"],
     "l/x would be written through the symbolic link l"),
    ("written through a link in a chain", ["d/", "l -> d", "l/m/x"],
     "l/m/x would be written through the symbolic link l"),
    ("a link over a directory made for a file", ["a/b", "a -> ."],
     "a comes after entries inside it"),
]


@pytest.mark.parametrize("entries, why", [c[1:] for c in LINK_CASES],
                         ids=[c[0] for c in LINK_CASES])
def test_links_are_checked_by_where_they_lead(tmp_path, entries, why):
    path = tmp_path / "a.tar"
    path.write_bytes(entries_tar(*entries))
    with pytest.raises(Refused) as e:
        unpack(str(path), str(tmp_path / "out"))
    assert str(e.value) == why
    assert not (tmp_path / "out").exists()


def test_links_that_stay_inside_are_kept(tmp_path):
    path = tmp_path / "a.tar"
    path.write_bytes(entries_tar(
        f"{DEEP}/", f"{DEEP}/up -> {UP8}", f"{DEEP}/top -> up/velk.yaml",
        # Links to what comes later, a chain of links, a dangling one.
        "node_modules/.bin/tool -> ../pkg/bin/tool", "node_modules/pkg/bin/tool",
        "a -> b", "b -> c", "c -> lib/x", "lib/", "gone -> no/such/file",
        "velk.yaml"))
    lines = unpack(str(path), str(tmp_path / "out"))
    assert lines[-1] == "Unpacked 11 entries, 0 bytes of files."
    out = tmp_path / "out"
    assert os.path.realpath(out / DEEP / "top") == str(out / "velk.yaml")
    assert os.readlink(out / "node_modules/.bin/tool") == "../pkg/bin/tool"


@pytest.mark.parametrize("options", [["--format=gnu"], ["--format=posix", "--sparse-version=0.0"],
                                     ["--format=posix", "--sparse-version=0.1"],
                                     ["--format=posix", "--sparse-version=1.0"]],
                         ids=["gnu", "pax-0.0", "pax-0.1", "pax-1.0"])
def test_sparse_entries_are_refused_without_being_written(tmp_path, options):
    if shutil.which("tar") is None:
        pytest.skip("no tar")
    big = tmp_path / "src" / "big"
    big.parent.mkdir()
    with open(big, "wb") as f:  # 4 GiB, nearly all of it a hole
        f.truncate(4 << 30)
        f.seek(0, os.SEEK_END)
        f.write(b"end\n")
    path = tmp_path / "sparse.tar"
    subprocess.run(["tar", "--sparse", *options, "-cf", str(path), "-C", str(big.parent),
                    "big"], check=True, stdin=subprocess.DEVNULL)
    assert path.stat().st_size <= 16 << 10
    began = time.monotonic()
    with pytest.raises(Refused, match="^big is a sparse file$"):
        unpack(str(path), str(tmp_path / "out"))
    assert time.monotonic() - began < 2
    assert not (tmp_path / "out").exists()


NAMES = [
    ("a\nUnpacked 1 entries, 0 bytes of files.", "a\\x0aUnpacked 1 entries, 0 bytes of files."),
    ("bad\x1b[2Jclear", "bad\\x1b[2Jclear"),
    ("cr\rover", "cr\\x0dover"),
    (b"latin-\xe9".decode("utf-8", "surrogateescape"), "latin-\\xe9"),
    ("line\u2028sep", "line\\xe2\\x80\\xa8sep"),
    ("caf\u00e9 ok", "caf\u00e9 ok"),
]


def test_names_are_shown_escaped(tmp_path):
    assert [shown(name) for name, _ in NAMES] == [want for _, want in NAMES]
    path = tmp_path / "a.tar"
    buf = io.BytesIO()
    # GNU format keeps a name's bytes as they are (pax would make them UTF-8).
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT,
                      encoding="utf-8", errors="surrogateescape") as tar:
        for name, _ in NAMES:
            tar.addfile(tarfile.TarInfo(name), io.BytesIO(b""))
        link = tarfile.TarInfo("to-evil")
        link.type, link.linkname = tarfile.SYMTYPE, "x\ny"
        tar.addfile(link)
    path.write_bytes(buf.getvalue())
    lines = unpack(str(path), str(tmp_path / "out"))
    assert lines == [f"  {want} (0 bytes)" for _, want in NAMES] + \
        ["  to-evil (symbolic link to x\\x0ay)",
         f"Unpacked {len(NAMES) + 1} entries, 0 bytes of files."]
    assert "\n" not in "".join(lines)
    # A name in a reason is shown the same way.
    path.write_bytes(entries_tar("l\x1b -> /", "ok"))
    with pytest.raises(Refused, match=r"^the symbolic link l\\x1b -> / leads out of the tree$"):
        unpack(str(path), str(tmp_path / "out2"))
