"""Writes cmake/startup-order.ld: the functions that the short commands run
(`-v`, `--help`, usage errors, help pages), to be placed together at the
start of the code.

    python3 bench/startup_order.py [--bin build/zvelkctl]

A short command costs little work but many page faults: each first touch of
a stretch of code that the kernel has not mapped yet. Scattered over the
whole binary, the few hundred functions of a start touch a dozen such
stretches; together they touch two or three. The list is taken from a run
of each command under callgrind (Debian package valgrind) on a build with
one section per function (every build but the sanitizer one). Run it again
after changes to what a start does; a stale list only costs speed, as names
it lists that no longer exist match nothing.
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
OUT = REPO / "cmake" / "startup-order.ld"

# The commands whose start-up matters: what bench/run.py times, and the
# other answers that need no request.
COMMANDS = [["-v"], ["--help"], ["log"], ["log", "--help"], ["help", "log"], ["list", "--bogus"],
            ["nosuch"], []]

HEADER = """\
/* The functions a short command runs (-v, --help, usage errors, help pages),
   placed together before the rest of the code, so that a start touches a few
   stretches of the binary instead of a dozen. Written by
   bench/startup_order.py from callgrind runs; names that no longer exist
   match nothing. Used with one section per function (-ffunction-sections). */
SECTIONS {
  .text.hot : {
    *crt1.o(.text)
    *crtbegin*.o(.text)
    *(.text.startup .text.startup.*)
"""
FOOTER = """\
  }
}
INSERT BEFORE .text;
"""


def run_functions(binary: str, args: list, work: Path) -> list:
    """Mangled names of the functions one run executes, in first-run order."""
    out = work / "cg.out"
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                    f"--callgrind-out-file={out}", binary, *args],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work,
                   env={"HOME": str(work), "PATH": "/usr/bin:/bin"})
    names = []
    for line in out.read_text(errors="replace").splitlines():
        m = re.match(r"c?fn=\(\d+\)(?: (.*))?$", line)
        if m and m.group(1):
            names.append(re.sub(r"'\d+$", "", m.group(1).strip()))
    return names


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=str(REPO / "build" / "zvelkctl"))
    ap.add_argument("--out", default=str(OUT))
    opts = ap.parse_args()
    if shutil.which("valgrind") is None:
        print("startup_order: needs valgrind (apt-get install valgrind)", file=sys.stderr)
        return 1
    # Functions defined in the binary itself: libc's are mapped by the loader.
    nm = subprocess.run(["nm", "--defined-only", opts.bin], check=True, capture_output=True,
                        text=True).stdout
    defined = {p[2] for p in (l.split() for l in nm.splitlines()) if len(p) == 3 and p[1] in "tTwW"}
    if not any(s.startswith("_Z") for s in defined):
        print(f"startup_order: {opts.bin} has no symbols", file=sys.stderr)
        return 1
    order = []
    with tempfile.TemporaryDirectory() as tmp:
        for args in COMMANDS:
            for name in run_functions(opts.bin, args, Path(tmp)):
                if name in defined and not name.startswith("_GLOBAL__sub_I"):
                    # Constructors and destructors have several names for one body.
                    pattern = re.sub(r"([CD])[0-2]([EI])", r"\1?\2", name)
                    if pattern not in order:
                        order.append(pattern)
    body = "".join(f"    *(.text.{p})\n" for p in order)
    Path(opts.out).write_text(HEADER + body + FOOTER)
    print(f"startup_order: {len(order)} functions written to {opts.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
