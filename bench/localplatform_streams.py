"""The local platform's streams against their floors, in one run: a `log -d 5`
window over a full 64 MiB run log against reading the log's files, and the
platform's peak memory through a 1 GiB upload and its build against its
peak before it. Not a test: run it by hand on a quiet machine.

    python3 bench/localplatform_streams.py [--bin build/zvelkctl] [--rounds 3] [--only log upload]
                                           [--platform tools/localplatform/localplatform.py]

The platform runs on ports the system picks, its instances as processes;
zvelkctl talks to it through a hosts file. The run log is filled by an app
that writes 80 MiB of lines as fast as the platform takes them, so that the
cap (--log-keep 64) has dropped the oldest. Peak memory is the platform's
VmHWM (/proc/<pid>/status). The 1 GiB tree is made once under
$ZVELK_BENCH_DIR (default /tmp/zvelk-bench) and kept.
Exits 1 when a figure misses its target.
"""

from __future__ import annotations

import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import run as common

REPO = common.REPO
PLATFORM = REPO / "tools" / "localplatform" / "localplatform.py"
MiB = common.MiB
FILL_BYTES = 80 * MiB
FILL = r'''import sys
line = b"%09d GET /api/v1/items?page=3&sort=name handled in 12 ms by worker 7 for 127.0.0.1\n"
out = sys.stdout.buffer
for i in range({n}):
    out.write(line % i)
out.write(b"fill done\n")
out.flush()
import time
time.sleep(3600)
'''


class Platform:
    """The local platform as a child of the bench, on free ports."""

    script = PLATFORM

    def __init__(self, work: Path, *options: str):
        self.hosts = work / "hosts.json"
        offered = subprocess.run([sys.executable, str(self.script), "--help"],
                                 capture_output=True, text=True).stdout
        # An older tree (--platform) may have neither option.
        extra = []
        if "--ephemeral" in offered:
            extra.append("--ephemeral")
        if "--console-port" in offered:
            extra += ["--console-port", "0"]
        self.proc = subprocess.Popen(
            [sys.executable, str(self.script), "run", "--hub-port", "0", "--log-port", "0",
             "--acc-port", "0", "--up-port", "0", "--no-registry", "--quiet",
             "--hosts-file", str(self.hosts), "--build-seconds", "0", "--runtime", "process",
             *extra, *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out, deadline = b"", time.time() + 30
        while b"Local platform ready.\n" not in out:
            if time.time() > deadline or not select.select([self.proc.stdout], [], [], 1)[0] \
                    and self.proc.poll() is not None:
                self.stop()
                raise SystemExit("bench: the local platform did not start")
            out += os.read(self.proc.stdout.fileno(), 4096)
        banner = out.decode()
        self.creds = dict(re.findall(r"^  (access key|secret key): +(\S+)$", banner, re.M))
        m = re.search(r"^(?:State|Data) directory: (.+)$", banner, re.M)
        self.data_dir = Path(m.group(1)) if m else None

    def peak_kib(self) -> int:
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"^VmHWM:\s+(\d+) kB$", f.read(), re.M).group(1))

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class Tool:
    def __init__(self, bin_: str, work: Path, p: Platform):
        self.bin, self.p = bin_, p
        home = work / "home"
        home.mkdir()
        self.env = {k: v for k, v in os.environ.items()
                    if not k.lower().endswith("_proxy") and not k.startswith("ZVELK_")}
        tmp = work / "tmp"
        tmp.mkdir()
        hosts = p.hosts.read_text()
        up = re.search(r'"up": "([^"]+)"', hosts).group(1)
        self.env.update(HOME=str(home), LC_ALL="C.UTF-8", TZ="UTC", TMPDIR=str(tmp),
                        ZVELK_UP_HOST=up, ZVELK_CONSOLE_URL="http://console.invalid")
        self("login", p.creds["access key"], p.creds["secret key"])

    def argv(self, *args) -> list:
        return [self.bin, "--config", str(self.p.hosts), *map(str, args)]

    def __call__(self, *args) -> str:
        r = subprocess.run(self.argv(*args), env=self.env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=600)
        if r.returncode != 0:
            raise SystemExit(f"bench: zvelkctl {' '.join(map(str, args))} failed: {r.stderr}")
        return r.stdout

    def deploy(self, app: str, tree: Path) -> None:
        self("reg", app)
        self("build", app, "-f", tree)
        deadline = time.time() + 600
        while "state: build success" not in self("version", app, "-v", "1"):
            if time.time() > deadline:
                raise SystemExit(f"bench: the build of {app} did not succeed")
            time.sleep(0.5)


def bench_log(bin_: str, rounds: int, work: Path) -> None:
    tree = work / "fill-app"
    tree.mkdir()
    lines = FILL_BYTES // 90
    (tree / "fill.py").write_text(FILL.format(n=lines))
    (tree / "velk.yaml").write_text("run: exec python3 fill.py\n")
    p = Platform(work, "--log-keep", "64")
    try:
        tool = Tool(bin_, work, p)
        tool.deploy("fill-app", tree)
        tool("version", "fill-app", "-c", "-v", "1")
        began = time.time()
        tool("resize", "fill-app", "-n", "1")
        deadline = time.time() + 600
        while not tool("log", "fill-app", "-d", "5").endswith(" instance 1 v1: fill done\n"):
            if time.time() > deadline:
                raise SystemExit("bench: the run log did not fill")
            time.sleep(2)
        common.log(f"bench: {FILL_BYTES // MiB} MiB of run log written in "
                   f"{time.time() - began:.1f} s")
        segments = sorted((p.data_dir or work).rglob("fill-app/*.log"))
        size = sum(f.stat().st_size for f in segments)
        out = tool("log", "fill-app", "-d", "5")
        first = out.split("\n", 1)[0]
        if not segments or size > 64 * MiB or "were dropped" not in first or \
                len(out.encode()) < size:
            raise SystemExit(f"bench: the run log is not full and capped ({size} bytes in "
                             f"{len(segments)} files; the window begins {first!r})")
        common.log(f"bench: the window: {len(out.encode())} bytes; the log's files {size} "
                   f"bytes in {len(segments)} segments")
        ratio, kib = common.paired("log -d 5", ["cat", *map(str, segments)],
                                   tool.argv("log", "fill-app", "-d", "5"), tool.env, rounds)
        common.record("log -d 5, full 64 MiB log, vs cat of its files", ratio, 5)
        common.record("log -d 5, full 64 MiB log, tool peak memory", kib / 1024, 64, unit="MiB")
        common.record("log -d 5, platform peak memory", p.peak_kib() / 1024, 64, unit="MiB")
    finally:
        p.stop()


def make_big_tree() -> Path:
    root = common.FIX / "tree-1gib"
    done = root / ".complete"
    if not done.exists():
        common.log("bench: writing a 1 GiB file in " + str(root))
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir(parents=True)
        block = os.urandom(MiB)
        with open(root / "big.bin", "wb") as f:
            for i in range(1024):
                f.write(block[i:] + block[:i])
        (root / "velk.yaml").write_text("run: exec sleep 3600\n")
        done.write_text("")
    return root


def bench_upload(bin_: str, rounds: int, work: Path) -> None:
    tree = make_big_tree()
    p = Platform(work)
    try:
        tool = Tool(bin_, work, p)
        small = work / "small-app"
        small.mkdir()
        (small / "velk.yaml").write_text("run: exec sleep 3600\n")
        tool.deploy("warm-app", small)  # the first upload and build, as a floor
        floor = p.peak_kib()
        began = time.time()
        tool.deploy("big-app", tree)
        took = time.time() - began
        peak = p.peak_kib()
        common.log(f"bench: 1 GiB uploaded and built in {took:.1f} s; platform peak "
                   f"{floor / 1024:.1f} MiB before, {peak / 1024:.1f} MiB after")
        common.record("upload 1 GiB: platform peak growth", (peak - floor) / 1024, 32,
                      unit="MiB")
    finally:
        p.stop()


BENCHES = {"log": bench_log, "upload": bench_upload}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=os.environ.get("ZVELKCTL_BIN") or
                    str(REPO / "build" / "zvelkctl"), help="default: $ZVELKCTL_BIN, else "
                    "build/zvelkctl")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", nargs="*", choices=sorted(BENCHES), default=None)
    ap.add_argument("--platform", default=str(PLATFORM),
                    help="the platform's script, to measure another tree's (default: this one's)")
    a = ap.parse_args()
    Platform.script = Path(a.platform).resolve()
    bin_ = str(Path(a.bin).resolve())
    if not os.access(bin_, os.X_OK):
        common.log(f"bench: no binary at {bin_}; build it first (see bench/README.md)")
        return 2
    if a.rounds < 3:
        common.log("bench: at least three rounds")
        return 2
    print(f"machine: {os.cpu_count()} CPUs, {common.platform_text()}; "
          f"load {os.getloadavg()[0]:.1f} at start", flush=True)
    for name in a.only or list(BENCHES):
        work = Path(tempfile.mkdtemp(prefix="zvelk-bench-"))
        try:
            BENCHES[name](bin_, a.rounds, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    results = common.results
    print(f"load {os.getloadavg()[0]:.1f} at end; "
          f"{sum(1 for r in results if r[3])} of {len(results)} figures within target", flush=True)
    return 0 if all(r[3] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
