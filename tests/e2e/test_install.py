"""Installation from the build folder of the binary under test:
`cmake --install` into a prefix and the Debian package of `cpack -G DEB`."""

import gzip
import os
import re
import subprocess

import pytest

from conftest import BIN, VERSION_LINE
from texts import COMMANDS

BUILD = BIN.parent
PAGES = {"zvelkctl.3"} | {f"zvelkctl-{c}.3" for c in COMMANDS}

# Installed files, relative to the prefix; the pages gzip-compressed, as
# Debian policy wants them.
FILES = ({"bin/zvelkctl", "share/bash-completion/completions/zvelkctl",
          "share/zsh/vendor-completions/_zvelkctl"}
         | {f"share/man/man3/{p}.gz" for p in PAGES})

# Opened on first use, so only the package's own list can name them.
LOADED_LIBRARIES = {"libcurl4", "libssl3", "libarchive13", "zlib1g"}

pytestmark = pytest.mark.skipif(not (BUILD / "CMakeCache.txt").is_file(),
                                reason=f"{BUILD} is not a CMake build folder")


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}


def page_of(packed: bytes, name: str) -> bytes:
    """The page in a compressed copy, which must be as `gzip -9n` writes it:
    no file name and no time stamp, so that the same page packs the same."""
    assert packed[:3] == b"\x1f\x8b\x08", name
    assert packed[3] & 0x08 == 0 and packed[4:8] == b"\0\0\0\0", f"{name}: name or time stamp"
    return gzip.decompress(packed)


def test_cmake_install_puts_binary_pages_and_completions(workspace):
    prefix = workspace.root / "prefix"
    proc = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc
    assert len(PAGES) == 27
    assert files_under(prefix) == FILES

    tool = prefix / "bin" / "zvelkctl"
    assert os.access(tool, os.X_OK)
    assert tool.read_bytes() == BIN.read_bytes()
    # The pages and scripts are those of this build of the tool.
    for page in PAGES:
        packed = (prefix / "share/man/man3" / f"{page}.gz").read_bytes()
        assert page_of(packed, page) == (BUILD / "man3" / page).read_bytes()
    bash = prefix / "share/bash-completion/completions/zvelkctl"
    registered = subprocess.run(["bash", "--norc", "-c", 'source "$1" && complete -p zvelkctl',
                                 "-", str(bash)], capture_output=True, text=True, timeout=20)
    assert (registered.stdout, registered.stderr) == ("complete -F _zvelkctl zvelkctl\n", "")
    zsh = (prefix / "share/zsh/vendor-completions/_zvelkctl").read_text()
    assert zsh.startswith("#compdef zvelkctl\n")


REPO = BUILD.parent if (BUILD.parent / "scripts" / "demo.sh").is_file() else None


def demo_targets():
    """The targets scripts/demo.sh has ninja build."""
    text = (REPO / "scripts" / "demo.sh").read_text()
    [line] = [ln for ln in text.splitlines() if ln.startswith("ninja -C build ")]
    return line.split()[3:]


def built_with(targets):
    """Every path ninja makes or reads to build `targets` (its build graph,
    walked with `ninja -t query`), relative to the build folder."""
    seen, todo = set(), list(targets)
    while todo:
        batch = [t for t in todo if t not in seen]
        seen.update(batch)
        if not batch:
            break
        out = subprocess.run(["ninja", "-C", str(BUILD), "-t", "query", *batch],
                             capture_output=True, text=True, timeout=60, check=True).stdout
        todo, inputs = [], False
        for line in out.splitlines():
            if line.startswith("  input:"):
                inputs = True
            elif line.startswith("  outputs:") or not line.startswith(" "):
                inputs = False
            elif inputs:
                path = line.strip().lstrip("|").strip()  # implicit and order-only inputs
                if not path.endswith((".o", ".a", ".cc", ".h", ".cxx")):
                    todo.append(path)
    return {os.path.relpath(p, BUILD) if os.path.isabs(p) else p for p in seen}


# The README's first command must leave a build that `cmake --install` can
# install whole: a page missing from it would be missing from the system.
@pytest.mark.skipif(REPO is None, reason="the binary under test is not in a source tree's build")
def test_the_demo_builds_everything_an_install_copies():
    made = built_with(demo_targets())
    manifest = (BUILD / "cmake_install.cmake").read_text()
    sources = re.findall(r'file\(INSTALL DESTINATION \S+ TYPE (\w+).*? FILES "([^"]+)"', manifest)
    assert {kind for kind, _ in sources} >= {"EXECUTABLE", "DIRECTORY", "FILE"}, sources
    for kind, source in sources:
        rel = os.path.relpath(source, BUILD)
        # A folder of pages is written by the step whose output is its stamp.
        want = rel + ".stamp" if kind == "DIRECTORY" else rel
        assert want in made, (source, sorted(p for p in made if "/" not in p))


def sanitized_build() -> bool:
    if not (BUILD / "CMakeCache.txt").is_file():
        return False
    cache = (BUILD / "CMakeCache.txt").read_text()
    return re.search(r"^ZVELK_SANITIZE:BOOL=(ON|TRUE|1)$", cache, re.MULTILINE) is not None


# The package of a sanitizer build is no product, and packing its large
# binary takes long.
@pytest.mark.skipif(sanitized_build(), reason="packaging is checked on a release build")
def test_cpack_makes_a_debian_package(workspace):
    out = workspace.root / "package"
    proc = subprocess.run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                           "-B", str(out)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc
    debs = list(out.glob("*.deb"))
    assert len(debs) == 1, proc.stdout

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", str(debs[0]), name], capture_output=True,
                              text=True, check=True, timeout=20).stdout.strip()

    assert field("Package") == "zvelkctl"
    assert field("Version") == VERSION_LINE.rsplit(" ", 1)[1].strip()
    depends = {alt.strip().split(" ")[0] for dep in field("Depends").split(",")
               for alt in dep.split("|")}
    # What the binary links (libc6 at least) and what it opens later.
    assert LOADED_LIBRARIES | {"libc6"} <= depends, depends

    listing = subprocess.run(["dpkg-deb", "-c", str(debs[0])], capture_output=True, text=True,
                             check=True, timeout=20).stdout
    entries = [line.split()[-1] for line in listing.splitlines()]
    files = {e[len("./usr/"):] for e in entries if not e.endswith("/")}
    assert files == FILES
    # man reads the compressed pages as they are.
    unpacked = workspace.root / "unpacked"
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(unpacked)], check=True, timeout=20)
    page = unpacked / "usr/share/man/man3/zvelkctl-build.3.gz"
    assert page_of(page.read_bytes(), page.name) == (BUILD / "man3" / "zvelkctl-build.3").read_bytes()
    env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="100", LC_ALL="C.UTF-8",
               MAN_DISABLE_SECCOMP="1")
    env.pop("MANOPT", None)
    shown = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True, env=env,
                           timeout=30)
    assert shown.returncode == 0 and "zvelkctl-build" in shown.stdout, shown
