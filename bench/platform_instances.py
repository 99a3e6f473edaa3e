"""Figures of the local platform's instances, each beside its floor in one
run. Not a test: run it by hand on a quiet machine.

    python3 bench/platform_instances.py [--bin build/zvelkctl] [--rounds 3]
                                        [--only stop deploy scale]

stop      `zvelkctl resize <app> -n 0` of 10 instances that ignore SIGTERM,
          against one grace period: GNU `timeout` sending SIGTERM to one such
          process and SIGKILL 3 s later (the platform's grace period).
deploy    from `zvelkctl build` of examples/hello-velk to the first 200 at
          the app's access URL (build, wait for "build success", set the
          production version, resize -n 1), against starting the app by
          hand (`python3 app.py` in its folder) to its first 200.
scale     from `zvelkctl resize <app> -n 1` of a built examples/hello-velk
          (production version set, no instance running) to the first 200 at
          its access URL, against the same start by hand.

The platform runs with --ephemeral, --runtime process and --build-seconds
0 on ports the system picks; the tool logs in with the demo key pair in a
temporary HOME. Each figure is the median of the rounds (default 3), the
floor and the platform taking turns. Exits 1 when a figure misses its
target.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PLATFORM = REPO / "tools" / "localplatform" / "localplatform.py"
EXAMPLE = REPO / "examples" / "hello-velk"
GRACE = 3  # the platform's seconds from SIGTERM to SIGKILL
STUBBORN = 'trap "" TERM; exec sleep 600'
TARGETS = {"stop": 1.3, "deploy": 4.0, "scale": 1.5}  # ratios to the floor
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def first_200(url: str, limit: float = 60) -> None:
    deadline = time.monotonic() + limit
    while True:
        try:
            with OPENER.open(url, timeout=5) as r:
                if r.status == 200:
                    return
        except (urllib.error.URLError, OSError):
            pass
        if time.monotonic() > deadline:
            raise SystemExit(f"bench: {url} did not answer 200 within {limit} s")
        time.sleep(0.01)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def by_hand(env: dict) -> float:
    """Seconds from starting examples/hello-velk by hand to its first 200."""
    port = free_port()
    began = time.monotonic()
    proc = subprocess.Popen([sys.executable, "app.py"], cwd=EXAMPLE,
                            env={**env, "PORT": str(port)},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first_200(f"http://127.0.0.1:{port}/")
        return time.monotonic() - began
    finally:
        proc.terminate()
        proc.wait()


class Platform:
    def __init__(self, work: Path, tool: str):
        self.hosts = work / "hosts.json"
        self.tool = tool
        home = work / "home"
        home.mkdir()
        self.proc = subprocess.Popen(
            [sys.executable, str(PLATFORM), "run", "--ephemeral", "--quiet", "--no-registry",
             "--runtime", "process", "--build-seconds", "0", "--hub-port", "0", "--log-port",
             "0", "--acc-port", "0", "--up-port", "0", "--console-port", "0",
             "--hosts-file", str(self.hosts)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = b""
        while b"Local platform ready.\n" not in out:
            if not select.select([self.proc.stdout], [], [], 30)[0]:
                raise SystemExit("bench: the local platform did not start")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise SystemExit("bench: the local platform ended at start")
            out += chunk
        creds = dict(re.findall(r"^  (access key|secret key): +(\S+)$", out.decode(), re.M))
        up = json.loads(self.hosts.read_text())["up"]
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                    "TZ": "UTC", "LC_ALL": "C.UTF-8", "ZVELK_UP_HOST": up}
        self.z("login", creds["access key"], creds["secret key"])

    def z(self, *args) -> str:
        r = subprocess.run([self.tool, "--config", str(self.hosts), *map(str, args)],
                           env=self.env, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=120)
        if r.returncode != 0:
            raise SystemExit(f"bench: zvelkctl {' '.join(map(str, args))}: {r.stdout}{r.stderr}")
        return r.stdout

    def build(self, app: str, src: Path) -> int:
        """Builds `src` as the app's next version; returns its number once built."""
        self.z("build", app, "-f", src)
        ver = max(int(v) for v in re.findall(r"^version: (\d+)$", self.z("version", app), re.M))
        while "state: build success\n" not in self.z("version", app, "-v", ver):
            time.sleep(0.02)
        return ver

    def access_url(self, app: str) -> str:
        return re.search(r"^Access url:\t (\S+)$", self.z("info", app), re.M).group(1)

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait(timeout=120)
        self.proc.stdout.close()


def bench_stop(p: Platform, work: Path, rounds: int) -> tuple:
    src = work / "stubborn"
    src.mkdir()
    (src / "velk.yaml").write_text(f"run: {json.dumps(STUBBORN)}\n")
    p.z("reg", "stubborn-app")
    p.z("version", "stubborn-app", "-c", "-v", p.build("stubborn-app", src))
    floors, ours = [], []
    for _ in range(rounds):
        began = time.monotonic()
        subprocess.run(["timeout", "--kill-after", str(GRACE), "0.01", "/bin/sh", "-c",
                        STUBBORN])
        floors.append(time.monotonic() - began)
        p.z("resize", "stubborn-app", "-n", 10)
        began = time.monotonic()
        p.z("resize", "stubborn-app", "-n", 0)
        ours.append(time.monotonic() - began)
    return statistics.median(floors), statistics.median(ours)


def bench_deploy(p: Platform, work: Path, rounds: int) -> tuple:
    p.z("reg", "deploy-app")
    url = p.access_url("deploy-app")
    floors, ours = [], []
    for _ in range(rounds):
        floors.append(by_hand(p.env))
        p.z("resize", "deploy-app", "-n", 0)
        began = time.monotonic()
        ver = p.build("deploy-app", EXAMPLE)
        p.z("version", "deploy-app", "-c", "-v", ver)
        p.z("resize", "deploy-app", "-n", 1)
        first_200(url + "/")
        ours.append(time.monotonic() - began)
    return statistics.median(floors), statistics.median(ours)


def bench_scale(p: Platform, work: Path, rounds: int) -> tuple:
    p.z("reg", "scale-app")
    p.z("version", "scale-app", "-c", "-v", p.build("scale-app", EXAMPLE))
    url = p.access_url("scale-app")
    floors, ours = [], []
    for _ in range(rounds):
        floors.append(by_hand(p.env))
        began = time.monotonic()
        p.z("resize", "scale-app", "-n", 1)
        first_200(url + "/")
        ours.append(time.monotonic() - began)
        p.z("resize", "scale-app", "-n", 0)
    return statistics.median(floors), statistics.median(ours)


FIGURES = {
    "stop": ("stop 10 instances ignoring SIGTERM vs one grace period", bench_stop),
    "deploy": ("deploy to first 200 vs starting the app by hand", bench_deploy),
    "scale": ("resize -n 1 to first 200 vs starting the app by hand", bench_scale),
}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=str(REPO / "build" / "zvelkctl"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", nargs="*", choices=sorted(FIGURES), default=None)
    args = ap.parse_args()
    if shutil.which("timeout") is None:
        raise SystemExit("bench: needs GNU timeout (coreutils)")
    missed = 0
    with tempfile.TemporaryDirectory(prefix="zvelk-bench-platform-") as tmp:
        work = Path(tmp)
        p = Platform(work, args.bin)
        try:
            for name in args.only or list(FIGURES):
                what, fn = FIGURES[name]
                log(f"bench: {name}")
                floor, ours = fn(p, work, args.rounds)
                ratio = ours / floor
                ok = ratio <= TARGETS[name]
                missed += not ok
                print(f"{what:<58} {ours:6.2f} s vs {floor:6.2f} s = {ratio:5.2f}x   "
                      f"target <= {TARGETS[name]:.1f}x {'ok' if ok else 'MISSED'}", flush=True)
        finally:
            p.stop()
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
