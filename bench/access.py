"""Benchmarks the local platform's access port (HAProxy, as the platform
configures it) against calling the app's instances directly, with wrk.
Not a test: run it by hand on a quiet machine.

    python3 bench/access.py [--seconds 10] [--rounds 3] [--only python python-nodelay c]

Four instances of each app, each on a port of its own: `bench/httpapp.py`
(the standard library's threading HTTP server, HTTP/1.1 keep-alive), as
written and with Nagle's algorithm off (its figures are shown without a
target), and `bench/keepalive.c` (a one-thread epoll server, compiled here). In every
round, first "direct": four wrk runs at once, one per instance, 8
connections each (32 in all); their requests/s are summed and their p99s
averaged (each run carries the same load). Then "access": one wrk run of 32
connections against the access port, which passes the requests round-robin
to the same four instances. The ratio of a round is access / direct; each
figure is the median of the rounds, after a first round that only warms up.
Exits 1 when a figure misses its target.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BENCH = REPO / "bench"
sys.path.insert(0, str(REPO / "tools" / "localplatform"))  # a script, not the package's user

from velklocal.router import AccessPorts, Limits  # noqa: E402

INSTANCES = 4
CONNECTIONS = 32
# app -> (requests/s ratio at least, p99 ratio at most); None: shown, no target
TARGETS = {"python": (0.9, 2.0), "python-nodelay": (None, None), "c": (0.15, None)}
UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}

results: list = []


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


class Log:
    def line(self, text: str) -> None:
        log(f"bench: {text}")


class NoReaper:
    def watch(self, pgid: int) -> None:
        pass

    def forget(self, pgid: int) -> None:
        pass


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_instances(argv_for_port) -> tuple:
    procs, ports = [], []
    for _ in range(INSTANCES):
        port = free_port()
        procs.append(subprocess.Popen(argv_for_port(port), stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL))
        ports.append(port)
    deadline = time.time() + 10
    for port in ports:
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline:
                    raise SystemExit(f"bench: an instance did not listen on {port}")
                time.sleep(0.05)
    return procs, ports


def start_wrk(url: str, connections: int, threads: int, seconds: float) -> subprocess.Popen:
    return subprocess.Popen(["wrk", "-t", str(threads), "-c", str(connections),
                             "-d", f"{seconds:g}s", "--latency", url + "/"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def wrk_result(proc: subprocess.Popen) -> tuple:
    """(requests/s, p99 in ms) of a finished wrk run; any error ends the bench."""
    out, _ = proc.communicate()
    rps = re.search(r"^Requests/sec:\s+([\d.]+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s|m)$", out, re.M)
    if proc.returncode != 0 or not rps or not p99 or "Non-2xx" in out or "Socket errors" in out:
        raise SystemExit(f"bench: wrk failed:\n{out}")
    return float(rps.group(1)), float(p99.group(1)) * UNITS[p99.group(2)]


def direct(ports: list, seconds: float) -> tuple:
    per = CONNECTIONS // len(ports)
    runs = [start_wrk(f"http://127.0.0.1:{p}", per, 1, seconds) for p in ports]
    got = [wrk_result(r) for r in runs]
    return sum(r for r, _ in got), statistics.mean(p for _, p in got)


def through(url: str, seconds: float) -> tuple:
    return wrk_result(start_wrk(url, CONNECTIONS, INSTANCES, seconds))


def bench_app(name: str, argv_for_port, access: AccessPorts, seconds: float,
              rounds: int) -> None:
    procs, ports = start_instances(argv_for_port)
    try:
        url = access.open(name)
        access.set_backends(name, ports)
        rows = []
        for i in range(rounds + 1):  # the first round only warms up
            d_rps, d_p99 = direct(ports, seconds)
            a_rps, a_p99 = through(url, seconds)
            log(f"bench: {name} round {i}: direct {d_rps:.0f} req/s p99 {d_p99:.2f} ms; "
                f"access {a_rps:.0f} req/s p99 {a_p99:.2f} ms"
                + (" (warm-up)" if i == 0 else ""))
            if i:
                rows.append((a_rps / d_rps, a_p99 / d_p99))
        access.close(name)
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait()
    floor, ceiling = TARGETS[name]
    rps = statistics.median(r for r, _ in rows)
    p99 = statistics.median(p for _, p in rows)
    record(f"{name} app: access port req/s vs direct", rps,
           f">= {floor:.2f}x" if floor else "", floor is None or rps >= floor)
    record(f"{name} app: access port p99 vs direct", p99,
           f"<= {ceiling:.2f}x" if ceiling else "", ceiling is None or p99 <= ceiling)


def record(name: str, value: float, target: str, ok: bool) -> None:
    results.append(ok)
    print(f"{name:<50} {value:>6.2f}x   target {target or '(none)':<9} "
          f"{'ok' if ok else 'MISSED'}", flush=True)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seconds", type=float, default=10, help="each wrk run (default 10)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--threads", type=int, default=Limits.threads,
                    help="HAProxy's threads (default: the platform's, one per CPU)")
    ap.add_argument("--only", nargs="*", choices=sorted(TARGETS), default=None)
    a = ap.parse_args()
    for tool in ("wrk", "cc"):
        if shutil.which(tool) is None:
            log(f"bench: {tool} missing; bash scripts/install-deps.sh installs it")
            return 2
    if a.rounds < 3:
        log("bench: at least three rounds")
        return 2
    print(f"machine: {os.cpu_count()} CPUs; load {os.getloadavg()[0]:.1f} at start; "
          f"wrk {CONNECTIONS} connections, {INSTANCES} instances, {a.seconds:g} s runs, "
          f"HAProxy {a.threads or os.cpu_count()} threads", flush=True)
    work = Path(tempfile.mkdtemp(prefix="zvelk-bench-access-"))
    run_dir = work / "run"
    run_dir.mkdir(mode=0o700)
    access = AccessPorts(str(run_dir), Log(), NoReaper(), Limits(threads=a.threads))
    try:
        server = work / "keepalive"
        subprocess.run(["cc", "-O2", str(BENCH / "keepalive.c"), "-o", str(server)], check=True)
        python = [sys.executable, str(BENCH / "httpapp.py")]
        apps = {"python": lambda port: [*python, str(port)],
                "python-nodelay": lambda port: [*python, str(port), "--nodelay"],
                "c": lambda port: [str(server), str(port)]}
        access.start()
        for name in a.only or list(TARGETS):
            bench_app(name, apps[name], access, a.seconds, a.rounds)
    finally:
        access.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"load {os.getloadavg()[0]:.1f} at end; {sum(results)} of {len(results)} figures "
          f"within target", flush=True)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
