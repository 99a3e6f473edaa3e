"""Times the local platform's web console: its page, a script and every
API reply the page polls, with 50 apps and one app whose run log holds
about 64 MiB, each against serving a static file of the same size from
Python's own static server (`python3 -m http.server`) on 127.0.0.1.
Every request is a `curl` run (median of --runs, after one that warms up).
Not a test: run it by hand on a quiet machine.

    python3 bench/console.py [--bin build/zvelkctl] [--runs 20]

Target: every reply under 200 ms. Exits 1 when one misses it.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PLATFORM = REPO / "tools" / "localplatform" / "localplatform.py"
APPS = 50
LINE = 3400  # characters of each line the writer app writes
LINES = 20000  # LINE * LINES: about 64 MiB
TARGET_MS = 200.0
WRITER = f"""import sys, time
line = "x" * {LINE - 20}
for i in range({LINES}):
    sys.stdout.write(f"{{i:08d}} {{line}}\\n")
sys.stdout.write("writer: done\\n")
sys.stdout.flush()
time.sleep(3600)
"""


def log(msg: str) -> None:
    print(msg, file=sys.stderr, flush=True)


def start_platform(work: Path) -> tuple:
    hosts = work / "hosts.json"
    proc = subprocess.Popen(
        [sys.executable, str(PLATFORM), "run", "--hub-port", "0", "--log-port", "0",
         "--acc-port", "0", "--up-port", "0", "--console-port", "0", "--no-registry",
         "--runtime", "process", "--build-seconds", "0", "--quiet", "--hosts-file", str(hosts)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out, deadline = b"", time.time() + 20
    while b"Local platform ready.\n" not in out:
        if time.time() > deadline or not select.select([proc.stdout], [], [], 1)[0]:
            if time.time() > deadline:
                proc.kill()
                sys.exit("bench: the local platform did not start")
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            sys.exit("bench: the local platform ended at start")
        out += chunk
    text = out.decode()
    creds = dict(re.findall(r"^  (email|password|access key|secret key): +(\S+)$", text, re.M))
    console = re.search(r"^  web console +(\S+)$", text, re.M).group(1)
    return proc, hosts, creds, console


def curl_time(url: str, session: str = "") -> tuple:
    """(seconds, bytes) of one GET, as curl measures it; `session` names a
    file of the session's headers (cookie and token)."""
    cmd = ["curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-w",
           "%{time_total} %{size_download} %{http_code}", url]
    if session:
        cmd[1:1] = ["-H", f"@{session}"]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.split()
    if out[2] != "200":
        sys.exit(f"bench: {url} answered {out[2]}")
    return float(out[0]), int(out[1])


def median_ms(url: str, runs: int, session: str = "") -> tuple:
    curl_time(url, session)
    times, size = [], 0
    for _ in range(runs):
        t, size = curl_time(url, session)
        times.append(t)
    return statistics.median(times) * 1000, size


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", default=str(REPO / "build" / "zvelkctl"))
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="zvelk-bench-console-"))
    static_server = None
    proc, hosts, creds, console = start_platform(work)
    try:
        home = work / "home"
        home.mkdir()
        env = {**{k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")},
               "HOME": str(home), "ZVELK_UP_HOST": json.loads(hosts.read_text())["up"]}

        def tool(*a):
            subprocess.run([args.bin, "--config", str(hosts), *map(str, a)], env=env,
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        log(f"bench: {APPS} apps and a run log of {LINE * LINES / (1 << 20):.0f} MiB")
        tool("login", creds["access key"], creds["secret key"])
        for i in range(1, APPS):
            tool("reg", f"bench-app-{i:02d}", "-d", f"benchmark app number {i}")
        src = work / "writer"
        src.mkdir()
        (src / "writer.py").write_text(WRITER)
        (src / "velk.yaml").write_text("run: python3 writer.py\n")
        tool("reg", "bench-writer", "-d", "writes a 64 MiB run log")
        tool("build", "bench-writer", "-f", src, "-d", "the writer")

        # The console's session: a cookie and the token of the sign-in reply,
        # kept in a file of the private work directory (never on a command line).
        base = console.rsplit("/velk", 1)[0]
        signin = subprocess.run(
            ["curl", "-sS", "--noproxy", "*", "-D", "-", "-H", f"Origin: {base}",
             "-H", "Content-Type: application/json", "--data-binary", "@-", console + "/signin"],
            input=json.dumps({"user": creds["email"], "secret": creds["password"]}),
            capture_output=True, text=True, check=True).stdout
        cookie = re.search(r"^Set-Cookie: ([^;]+);", signin, re.M | re.I).group(1)
        token = json.loads(signin.splitlines()[-1])["token"]  # the body, after the headers
        session = str(work / "session-headers")
        with open(os.open(session, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(f"Cookie: {cookie}\nX-Console-Token: {token}\n")
        api = console + "/api/apps/bench-writer"

        def get_json(url):
            r = subprocess.run(["curl", "-sS", "--noproxy", "*", "-H", f"@{session}", url],
                               capture_output=True, text=True, check=True)
            return json.loads(r.stdout)
        deadline = time.time() + 60
        while get_json(api + "/versions/1/buildlog")["state"] == "building":
            time.sleep(0.2)
        tool("version", "bench-writer", "-c", "-v", 1)
        tool("resize", "bench-writer", "-n", 1)
        while True:
            lines = get_json(api + "/log?minutes=60")["lines"]
            if lines and lines[-1][1].endswith("writer: done"):
                break
            if time.time() > deadline:
                sys.exit("bench: the writer did not write its log within 60 s")
            time.sleep(0.5)
        cursor = get_json(api + "/log?minutes=60")["cursor"]

        urls = [
            ("page /velk", console),
            ("script console.js", console + "/static/console.js"),
            (f"apps ({APPS})", console + "/api/apps"),
            ("an app's details", api),
            ("run log, 60 min window (64 MiB kept)", api + "/log?minutes=60"),
            ("run log, a poll after the cursor", api + "/log?minutes=60&after=" +
             urllib.parse.quote(cursor)),
            ("build log", api + "/versions/1/buildlog"),
        ]
        static_dir = work / "static"
        static_dir.mkdir()
        static_server = subprocess.Popen(
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             str(static_dir), "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port = re.search(r"port (\d+)", static_server.stdout.readline()).group(1)
        missed = 0
        print(f"{'reply':<40} {'bytes':>9} {'console':>9} {'static':>9} {'ratio':>6}   target",
              flush=True)
        for i, (name, url) in enumerate(urls):
            ours, size = median_ms(url, args.runs, session)
            (static_dir / f"f{i}").write_bytes(b"x" * size)
            theirs, _ = median_ms(f"http://127.0.0.1:{port}/f{i}", args.runs)
            ok = ours < TARGET_MS
            missed += not ok
            print(f"{name:<40} {size:>9} {ours:>7.1f}ms {theirs:>7.1f}ms {ours / theirs:>5.2f}x"
                  f"   < {TARGET_MS:g} ms {'ok' if ok else 'MISSED'}", flush=True)
        return 1 if missed else 0
    finally:
        if static_server is not None:
            static_server.terminate()
            static_server.wait()
            static_server.stdout.close()
        proc.terminate()
        proc.wait(timeout=60)
        proc.stdout.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
