"""Runs every benchmark of zvelkctl against its baseline and prints each
ratio next to its target. Not a test: run it by hand on a quiet machine.

    python3 bench/run.py [--bin build/zvelkctl] [--rounds 3] [--only NAME ...]

Each figure is the median of at least three paired rounds: the baseline and
the tool run one after the other in every round, on a warm cache, against the
same local sink (bench/sink.py). In a start-up round the runs of the tool
and of the baseline take turns (bench/interleave.c); `list` rounds are
hyperfine runs; the long ones are timed here. Peak memory is /usr/bin/time's maximum
resident set size. Fixtures (about 1.2 GB) are made once under
$ZVELK_BENCH_DIR (default /tmp/zvelk-bench) and kept for the next run.
Exits 1 when a figure misses its target.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BENCH = REPO / "bench"
FIX = Path(os.environ.get("ZVELK_BENCH_DIR", "/tmp/zvelk-bench"))
MiB = 1 << 20
# Libraries that only a remote call, a signature or an archive may load.
LAZY_LIBS = ("libcurl", "libcrypto", "libssl", "libarchive")

results: list = []  # (name, figure text, target text, ok)


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def record(name: str, value: float, target: float, unit: str = "x", lower: bool = True) -> None:
    ok = value <= target if lower else value >= target
    if unit == "x":
        results.append((name, f"{value:.2f}x", f"<= {target:.2f}x", ok))
    else:
        results.append((name, f"{value:.1f} {unit}", f"< {target:g} {unit}", value < target))
    print(f"{name:<44} {results[-1][1]:>12}   target {results[-1][2]:<12} "
          f"{'ok' if results[-1][3] else 'MISSED'}", flush=True)


# ---------------------------------------------------------------- fixtures

def make_fixtures() -> None:
    FIX.mkdir(parents=True, exist_ok=True)
    runlog = FIX / "runlog"
    if not runlog.exists() or runlog.stat().st_size != 300_000_000:
        log("bench: writing the 300 MB log fixture")
        line = b"2026-12-15 13:50:44.123456 [INFO] app01.3 GET /api/v1/items handled in 12 ms %09d\n"
        chunk = b"".join(line % i for i in range(10000))
        with open(runlog.with_suffix(".tmp"), "wb") as f:
            left = 300_000_000
            while left > 0:
                f.write(chunk[:left])
                left -= min(left, len(chunk))
        runlog.with_suffix(".tmp").rename(runlog)
    make_tree(FIX / "tree-5000x105k", dirs=50, per_dir=100, size=(512 * MiB) // 5000)
    make_tree(FIX / "tree-20000x1k", dirs=200, per_dir=100, size=1024)
    (FIX / "tmp").mkdir(exist_ok=True)


def make_tree(root: Path, dirs: int, per_dir: int, size: int) -> None:
    done = root / ".complete"
    if done.exists():
        return
    log(f"bench: writing {dirs * per_dir} files of {size} bytes in {root}")
    shutil.rmtree(root, ignore_errors=True)
    block = os.urandom(size + 4096)
    for d in range(dirs):
        sub = root / f"dir{d:03d}"
        sub.mkdir(parents=True)
        for i in range(per_dir):
            k = (d * per_dir + i) % 4096
            (sub / f"file{i:04d}.dat").write_bytes(block[k:k + size])
    (root / "velk.yaml").write_text("image: python\n")
    done.write_text("")


# ---------------------------------------------------------------- harness

class Sink:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(BENCH / "sink.py"), str(FIX)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.origin = f"http://127.0.0.1:{self.port}"

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def hosts_file(home: Path, sink: Sink, log_tag: str = "big") -> Path:
    p = home / f"hosts-{log_tag}.json"
    p.write_text(json.dumps({"velkhub": sink.origin + "/v1/velk",
                             "velklog": f"{sink.origin}/log/{log_tag}",
                             "acc": sink.origin, "up": sink.origin + "/up"}))
    return p


def tool_env(home: Path, sink: Sink) -> dict:
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and not k.startswith("ZVELK_")}
    env.update(HOME=str(home), LC_ALL="C.UTF-8", TZ="UTC", TMPDIR=str(FIX / "tmp"),
               ZVELK_UP_HOST=sink.origin + "/up", ZVELK_CONSOLE_URL="http://console.invalid")
    return env


def make_home() -> Path:
    home = Path(tempfile.mkdtemp(prefix="zvelk-bench-home-"))
    d = home / ".zvelk"
    d.mkdir(mode=0o700)
    p = d / ".digestauth"
    p.write_text(json.dumps({"access_key": "bench-ak", "secret_key": "bench-sk"}))
    p.chmod(0o600)
    return home


def timed(cmd, env, stdout=subprocess.DEVNULL) -> tuple:
    """Runs `cmd` under /usr/bin/time; returns (seconds, peak KiB)."""
    with tempfile.NamedTemporaryFile("r") as mem:
        t0 = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name, *cmd], env=env,
                           stdout=stdout, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        dt = time.perf_counter() - t0
        if r.returncode != 0:
            raise SystemExit(f"bench: {cmd} failed ({r.returncode}): {r.stderr.decode()[-500:]}")
        return dt, int(mem.read().strip().splitlines()[-1])


def peak_kib(cmd, env, ok_status=(0,)) -> int:
    with tempfile.NamedTemporaryFile("r") as mem:
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name, *cmd], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           stdin=subprocess.DEVNULL)
        if r.returncode not in ok_status:
            raise SystemExit(f"bench: {cmd} ended with {r.returncode}: {r.stderr.decode()[-500:]}")
        return int(mem.read().strip().splitlines()[-1])


def paired(name, baseline, ours, env, rounds, before=None):
    """Median of the per-round ratios ours/baseline; also our peak memory."""
    ratios, peaks, tb, to = [], [], [], []
    for i in range(rounds + 1):  # the first round only warms the caches
        if before:
            before()
        b, _ = timed(baseline, env)
        if before:
            before()
        o, kib = timed(ours, env)
        if i == 0:
            continue
        tb.append(b)
        to.append(o)
        ratios.append(o / b)
        peaks.append(kib)
    log(f"bench: {name}: baseline {fmt(tb)}  ours {fmt(to)}")
    return statistics.median(ratios), max(peaks)


def fmt(ts) -> str:
    return "/".join(f"{t:.3f}" for t in ts) + " s"


def hyperfine_rounds(cmds: dict, env, rounds: int, runs: int, ignore_failure=()) -> dict:
    """Per command, the list of per-round median times (s)."""
    out = {k: [] for k in cmds}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(rounds):
            args = ["hyperfine", "-N", "--style", "none", "--warmup", str(max(3, runs // 10)),
                    "--runs", str(runs), "--export-json", f"{tmp}/r.json"]
            if ignore_failure:
                args += ["-i"]
            for name, cmd in cmds.items():
                args += [f"--command-name={name}", cmd]
            subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            for r in json.load(open(f"{tmp}/r.json"))["results"]:
                out[r["command"]].append(r["median"])
    return out


# ---------------------------------------------------------------- benches

def interleaved_rounds(cmds: dict, env, rounds: int, runs: int, work: Path) -> dict:
    """Per command, the list of per-round median times (s), the runs of all
    commands taking turns (bench/interleave.c)."""
    runner = work / "interleave"
    if not runner.exists():
        subprocess.run(["cc", "-O2", str(BENCH / "interleave.c"), "-o", str(runner)], check=True)
    out = {k: [] for k in cmds}
    for _ in range(rounds):
        r = subprocess.run([str(runner), str(runs), str(max(3, runs // 10)), *cmds.values()],
                           env=env, check=True, capture_output=True, text=True)
        for name, line in zip(cmds, r.stdout.split()):
            out[name].append(float(line))
    return out


def bench_startup(bin_, rounds):
    work = Path(tempfile.mkdtemp(prefix="zvelk-bench-"))
    try:
        subprocess.run(["cc", "-O2", str(BENCH / "puts.c"), "-o", str(work / "puts")], check=True)
        env = dict(os.environ, HOME=str(work))
        cmds = {"puts": str(work / "puts"), "-v": f"{bin_} -v", "--help": f"{bin_} --help",
                "usage error": f"{bin_} log"}
        # Runs of a few milliseconds: the machine's other work drifts over a
        # block of hundreds of them, so the tool's and the baseline's runs
        # take turns instead of following each other in blocks.
        t = interleaved_rounds(cmds, env, rounds, 300, work)
        log("bench: start-up medians (ms): " + ", ".join(
            f"{k} {statistics.median(v) * 1000:.3f}" for k, v in t.items()))
        for name in ("-v", "--help", "usage error"):
            ratio = statistics.median(o / b for o, b in zip(t[name], t["puts"]))
            record(f"start-up {name} vs puts", ratio, 1.3)
        kib = peak_kib([bin_, "--help"], env)
        log(f"bench: start-up peak memory {kib / 1024:.1f} MiB")
        # Commands that make no request load no network, crypto or archive library.
        for args in (["-v"], ["--help"], ["log"]):
            r = subprocess.run([bin_, *args], env=dict(env, LD_DEBUG="files"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            loaded = sorted({lib for lib in LAZY_LIBS if f"file={lib}" in r.stderr})
            results.append((f"no lazy library for {' '.join(args)}",
                            ",".join(loaded) or "none", "none", not loaded))
            print(f"{results[-1][0]:<44} {results[-1][1]:>12}   target none         "
                  f"{'ok' if not loaded else 'MISSED'}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_list(bin_, rounds, sink, home):
    env = tool_env(home, sink)
    hosts = hosts_file(home, sink)
    subprocess.run([bin_, "--config", str(hosts), "list"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    with subprocess.Popen(["curl", "-s", sink.origin + "/_last"], stdout=subprocess.PIPE) as p:
        headers = json.load(p.stdout)
    curl = "curl -s -o /dev/null " + " ".join(
        f"-H '{k}: {v}'" for k, v in headers if k.lower() not in ("host", "accept"))
    curl += f" -H Accept: {sink.origin}/v1/velk/velks"
    cmds = {"curl": curl, "list": f"{bin_} --config {hosts} list"}
    t = hyperfine_rounds(cmds, env, rounds, runs=60)
    log("bench: list medians (ms): " + ", ".join(
        f"{k} {statistics.median(v) * 1000:.2f}" for k, v in t.items()))
    record("list vs curl", statistics.median(o / b for o, b in zip(t["list"], t["curl"])), 1.1)
    log(f"bench: list peak memory "
        f"{peak_kib([bin_, '--config', str(hosts), 'list'], env) / 1024:.1f} MiB")


def check_output(cmd, env, expect_size: int, name: str) -> None:
    out = FIX / "tmp" / "out.check"
    with open(out, "wb") as f:
        subprocess.run(cmd, env=env, stdout=f, check=True, stdin=subprocess.DEVNULL)
    same = out.stat().st_size == expect_size and subprocess.run(
        ["cmp", "-s", "-n", "300000000", str(out), str(FIX / "runlog")]).returncode == 0
    out.unlink()
    if not same:
        raise SystemExit(f"bench: {name} printed something else than the fixture")


def bench_log(bin_, rounds, sink, home):
    env = tool_env(home, sink)
    hosts = hosts_file(home, sink)
    ours = [bin_, "--config", str(hosts), "log", "app01", "-s", "202612151300", "-d", "5m"]
    check_output(ours, env, 300_000_001, "log")
    ratio, kib = paired("log", ["curl", "-s", "-o", "/dev/null",
                                sink.origin + "/log/big/v1/log?fop=app01"], ours, env, rounds)
    record("log 300 MB vs curl", ratio, 1.3)
    record("log 300 MB peak memory", kib / 1024, 64, unit="MiB")
    bench_log_outputs(ours, sink, env, rounds)


def in_shell(script: str, cmd: list) -> list:
    """`cmd` run by `bash -c script` as "$@", so that the tool and curl both
    pay for the same shell around them; a pipe fails when its first command
    does."""
    return ["bash", "-c", "set -o pipefail; " + script, "bash", *cmd]


def bench_log_outputs(ours, sink, env, rounds):
    # Where users send a big log: a file and a pipe. /dev/null alone never
    # reads what it is given, so it hides the cost of the copy out.
    url = sink.origin + "/log/big/v1/log?fop=app01"
    out = FIX / "tmp" / "log.out"

    def fresh():
        out.unlink(missing_ok=True)

    curl = ["curl", "-s", url]
    ratio, _ = paired("log > file", in_shell(f'exec "$@" -o {out}', curl),
                      in_shell(f'exec "$@" > {out}', ours), env, rounds, before=fresh)
    fresh()
    record("log 300 MB > file vs curl -o file", ratio, 1.3)
    ratio, _ = paired("log | cat", in_shell('"$@" | cat > /dev/null', curl),
                      in_shell('"$@" | cat > /dev/null', ours), env, rounds)
    record("log 300 MB | cat vs curl | cat", ratio, 1.3)


def bench_buildlog(bin_, rounds, sink, home):
    env = tool_env(home, sink)
    hosts = hosts_file(home, sink)
    ours = [bin_, "--config", str(hosts), "buildlog", "app01", "-v", "1"]
    check_output(ours, env, 300_000_000, "buildlog")
    ratio, kib = paired("buildlog", ["curl", "-s", "-o", "/dev/null",
                                     sink.origin + "/files/runlog"], ours, env, rounds)
    record("buildlog 300 MB vs curl", ratio, 1.1)
    record("buildlog 300 MB peak memory", kib / 1024, 32, unit="MiB")


def bench_build(bin_, rounds, sink, home):
    env = tool_env(home, sink)
    hosts = hosts_file(home, sink)
    tarball = FIX / "tmp" / "baseline.tar"

    def clean():
        tarball.unlink(missing_ok=True)
        for p in (FIX / "tmp").glob("zvelkctl-*"):
            p.unlink()

    peaks = {}
    for tree, target in (("tree-5000x105k", 0.7), ("tree-20000x1k", 1.0)):
        src = FIX / tree
        baseline = ["sh", "-c", f"tar -cf {tarball} -C {src} . && sync {tarball} && "
                    f"curl -s -o /dev/null -T {tarball} -X POST {sink.origin}/raw"]
        ours = [bin_, "--config", str(hosts), "build", "app01", "-f", str(src)]
        ratio, kib = paired(f"build {tree}", baseline, ours, env, rounds, before=clean)
        clean()
        record(f"build {tree} vs tar+sync+curl", ratio, target)
        peaks[tree] = kib
    for tree, kib in peaks.items():
        record(f"build {tree} peak memory", kib / 1024, 32, unit="MiB")


def bench_follow(bin_, rounds, sink, home):
    work = Path(tempfile.mkdtemp(prefix="zvelk-bench-"))
    try:
        shim = work / "nosleep.so"
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", str(BENCH / "nosleep.c"), "-o",
                        str(shim)], check=True)
        env = dict(tool_env(home, sink), LD_PRELOAD=str(shim))
        peak = {}
        for polls in (100, 5000):
            runs = []
            for i in range(rounds):
                hosts = hosts_file(home, sink, f"follow-r{polls}x{i}-{polls}")
                runs.append(peak_kib([bin_, "--config", str(hosts), "log", "app01", "-f"], env,
                                     ok_status=(1,)))
            peak[polls] = statistics.median(runs)
        log(f"bench: log -f peak memory: {peak[100]} KiB after 100 polls, "
            f"{peak[5000]} KiB after 5000")
        record("log -f growth 100 -> 5000 polls", (peak[5000] - peak[100]) / 1024, 1,
               unit="MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


BENCHES = {"startup": bench_startup, "list": bench_list, "log": bench_log,
           "buildlog": bench_buildlog, "build": bench_build, "follow": bench_follow}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=str(REPO / "build" / "zvelkctl"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", nargs="*", choices=sorted(BENCHES), default=None)
    a = ap.parse_args()
    bin_ = str(Path(a.bin).resolve())
    if not os.access(bin_, os.X_OK):
        log(f"bench: no binary at {bin_}; build it first (cmake + ninja, see bench/README.md)")
        return 2
    for tool in ("hyperfine", "curl", "cc", "tar", "/usr/bin/time"):
        if shutil.which(tool) is None:
            log(f"bench: {tool} missing; bash scripts/install-deps.sh installs it")
            return 2
    if a.rounds < 3:
        log("bench: at least three rounds")
        return 2
    names = a.only or list(BENCHES)
    print(f"machine: {os.cpu_count()} CPUs, {platform_text()}; "
          f"load {os.getloadavg()[0]:.1f} at start", flush=True)
    make_fixtures()
    sink = Sink()
    home = make_home()
    try:
        for name in names:
            fn = BENCHES[name]
            if name == "startup":
                fn(bin_, a.rounds)
            else:
                fn(bin_, a.rounds, sink, home)
    finally:
        sink.close()
        shutil.rmtree(home, ignore_errors=True)
    print(f"load {os.getloadavg()[0]:.1f} at end; "
          f"{sum(1 for r in results if r[3])} of {len(results)} figures within target", flush=True)
    return 0 if all(r[3] for r in results) else 1


def platform_text() -> str:
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
