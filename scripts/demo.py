"""The deploy journey of a velk app, with the real zvelkctl against the local
platform (tools/localplatform) on 127.0.0.1.

Starts the platform on the ports of the tool's loopback host table, so that
every command runs with `zvelkctl --local`; logs in with the demo key pair
in a temporary HOME (the user's own saved login is never touched); then
registers an app, builds examples/hello-velk, waits for the build, sets the
production version, scales, reads logs and removes the app again. Each
command is printed with its output; the secret key is masked wherever a
command line shows it. The tool is pointed at the platform's web console
(ZVELK_CONSOLE_URL), so `build` prints its real address; the console can be
watched while the demo runs. The platform is stopped on every way out.

Exit status 0 only when every step did what it should.
Usage: demo.py [--runtime process|podman] path/to/zvelkctl
"""

from __future__ import annotations

import ctypes
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
PLATFORM = REPO / "tools" / "localplatform" / "localplatform.py"
EXAMPLE = "examples/hello-velk"
APP = "hello-velk"
READY = "Local platform ready."
PODMAN_PROBE = ["podman", "--cgroup-manager=cgroupfs", "run", "--rm", "--runtime", "runc",
                "--ulimit", "nofile=1024:1024", "--ulimit", "nproc=1024:1024",
                "--user", "65534:65534", "--rootfs", "/:O", "/bin/true"]
NEW_GREETING = "Hello again from velk"


def choose_runtime() -> tuple:
    """(runtime, why): podman when it can start a container here."""
    if shutil.which("podman") is None:
        return "process", "podman is not installed"
    try:
        r = subprocess.run(PODMAN_PROBE, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "process", "podman did not start a test container within 120 seconds"
    if r.returncode != 0:
        lines = r.stderr.strip().splitlines()
        last = lines[-1] if lines else r.returncode
        return "process", f"podman cannot start a container here ({last})"
    return "podman", "podman can start containers here"


def _die_with_parent() -> None:
    # Even a killed demo leaves no platform behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class StepFailed(Exception):
    pass


class Demo:
    def __init__(self, tool: str, tmp: Path, runtime: str):
        self.tool = tool
        self.runtime = runtime
        self.tmp = tmp
        self.platform_log = tmp / "localplatform.log"
        self.platform = None
        self.ready = False
        self.console = ""
        self.secret = None
        home, tmpdir = tmp / "home", tmp / "tmp"
        home.mkdir()
        tmpdir.mkdir()
        self.env = {k: v for k, v in os.environ.items()
                    if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        # A proxy must not catch requests meant for the local platform.
        self.env.update({"HOME": str(home), "TMPDIR": str(tmpdir),
                         "NO_PROXY": "127.0.0.1,localhost", "no_proxy": "127.0.0.1,localhost"})

    # The platform ------------------------------------------------------------

    def start_platform(self) -> dict:
        with open(self.platform_log, "wb") as log:
            self.platform = subprocess.Popen(
                [sys.executable, str(PLATFORM), "run", "--ephemeral", "--build-seconds", "2",
                 "--runtime", self.runtime, "--no-registry"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                start_new_session=True, preexec_fn=_die_with_parent)
        out, deadline = "", time.time() + 20
        while READY not in out:
            left = deadline - time.time()
            ready = left > 0 and select.select([self.platform.stdout], [], [], left)[0]
            chunk = os.read(self.platform.stdout.fileno(), 4096).decode() if ready else ""
            if not chunk:
                raise StepFailed("the local platform did not start:\n" +
                                 self.platform_log.read_text())
            out += chunk
        self.ready = True
        # The platform prints its demo secrets this once.
        print(out, end="", flush=True)
        creds = dict(re.findall(r"^  (email|password|access key|secret key): +(\S+)$", out, re.M))
        if len(creds) != 4:
            raise StepFailed("the local platform did not print the demo account")
        self.secret = creds["secret key"]
        m = re.search(r"^  web console +(\S+)$", out, re.M)
        if not m:
            raise StepFailed("the local platform did not print its web console's address")
        self.console = m.group(1)
        self.env["ZVELK_CONSOLE_URL"] = self.console
        return creds

    def stop_platform(self) -> None:
        if self.platform is None:
            return
        if self.platform.poll() is None:
            self.platform.send_signal(signal.SIGTERM)
            try:
                self.platform.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.platform.kill()
                self.platform.wait()
        self.platform.stdout.close()
        self.platform = None
        if self.ready:
            print(f"\nLocal platform stopped, and with it its web console ({self.console}).\n"
                  f"To keep a platform and its console, run "
                  f"`python3 tools/localplatform/localplatform.py`\n"
                  f"and sign in there with the demo account it prints.", flush=True)

    # Steps -------------------------------------------------------------------

    def zvelk(self, *args: str, show: bool = True) -> subprocess.CompletedProcess:
        shown = ["********" if self.secret and a == self.secret else a for a in args]
        if show:
            print("$ zvelkctl --local " + " ".join(map(shlex.quote, shown)), flush=True)
        r = subprocess.run([self.tool, "--local", *args], env=self.env, cwd=REPO,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if show:
            sys.stdout.write(r.stdout)
            sys.stdout.write(r.stderr)
            if r.returncode != 0:
                print(f"(exit status {r.returncode})")
            print(flush=True)
        return r

    def step(self, title: str, *args: str, expect=()) -> str:
        print(f"== {title}", flush=True)
        r = self.zvelk(*args)
        if r.returncode != 0:
            raise StepFailed(f"`zvelkctl {args[0]}` ended with status {r.returncode}")
        for pattern in expect:
            if not re.search(pattern, r.stdout, re.M):
                raise StepFailed(f"`zvelkctl {args[0]}` did not print {pattern!r}")
        return r.stdout

    def wait_for_build(self, version: int) -> None:
        print(f"== Wait until the build of version {version} has succeeded", flush=True)
        deadline = time.time() + 60
        while True:
            out = self.step_output("version", APP, "-v", str(version))
            if "state: build success" in out:
                return
            if "state: build failed" in out:
                raise StepFailed(f"the build failed; see `zvelkctl --local log {APP} -b -v "
                                 f"{version}`")
            if time.time() > deadline:
                raise StepFailed("the build did not end within 60 seconds")
            time.sleep(1.5)

    def step_output(self, *args: str) -> str:
        r = self.zvelk(*args)
        if r.returncode != 0:
            raise StepFailed(f"`zvelkctl {args[0]}` ended with status {r.returncode}")
        return r.stdout

    @staticmethod
    def fetch(url: str) -> str:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(url, timeout=10) as resp:
                return resp.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            return e.read().decode("utf-8", "replace")
        except OSError as e:
            return f"({e})\n"

    def curl(self, url: str) -> str:
        """Runs curl on `url` as shown, with its output."""
        cmd = ["curl", "-sS", "--max-time", "10", url]
        print("$ " + " ".join(map(shlex.quote, cmd)), flush=True)
        r = subprocess.run(cmd, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        sys.stdout.write(r.stdout + r.stderr)
        if r.returncode != 0:
            print(f"(exit status {r.returncode})")
        sys.stdout.flush()
        return r.stdout

    def call(self, url: str, title: str, want: str, times: int = 4) -> None:
        """Waits until every instance answers with `want`, then shows
        `times` calls."""
        print(f"== {title}", flush=True)
        deadline = time.time() + 120
        while True:
            answers = {self.fetch(url) for _ in range(4)}
            if len(answers) == 2 and all(want in a for a in answers):
                break
            if time.time() > deadline:
                raise StepFailed(f"the app did not answer as it should: {sorted(answers)}")
            time.sleep(1)
        answers = []
        for _ in range(times):
            answers.append(self.curl(url))
        print(flush=True)
        turns = [re.search(r"instance (\d+)", a).group(1) for a in answers]
        if any(a == b for a, b in zip(turns, turns[1:])):
            raise StepFailed("the instances did not answer in turn")

    def run(self) -> None:
        creds = self.start_platform()
        print(f"\nWatch it in the web console while the demo runs: {self.console} (sign in "
              f"with the demo\naccount's e-mail and password above; the demo stops the "
              f"platform, and the console with it, at the end).\n", flush=True)
        running = r"^instance {}\tv{}\t\S+\t\[state\] Running\t\[uptime\] "
        self.step("Log in with the demo access key pair (saved in a temporary HOME)",
                  "login", creds["access key"], creds["secret key"])
        self.step("Register an app", "reg", APP, "-d", "my first velk app",
                  expect=[rf"^Velk name:\t {APP}$"])
        self.step("Set an environment variable for its instances", "env", APP, "-s", "-v",
                  "TZ=UTC", expect=[r"^Succeed\.$"])
        self.step(f"Upload {EXAMPLE} (a small HTTP server, with its velk.yaml) as a new version",
                  "build", APP, "-f", EXAMPLE, "-d", "first version",
                  expect=[r"^Upload velk app succeed",
                          rf"^You can also see the build progress via {re.escape(self.console)}\.$"])
        self.wait_for_build(1)
        self.step("Read the build log of version 1", "log", APP, "-b", "-v", "1",
                  expect=[r"^Build succeeded\.$"])
        self.step("Make version 1 the production version", "version", APP, "-c", "-v", "1",
                  expect=[rf"^Set production version for {APP} succeed\.$"])
        self.step("Run two instances", "resize", APP, "-n", "2",
                  expect=[r"^Succeed\.$", running.format(1, 1), running.format(2, 1)])
        info = self.step("Show the app's details, with the address to call", "info", APP,
                         expect=[r"^Instance num:\t 2$", r"^Access url:\t http://127",
                                 r"^\t TZ = UTC$"])
        url = re.search(r"^Access url:\t (\S+)$", info, re.M).group(1)
        self.call(url, "Call the app: the two instances answer in turn",
                  "Hello from velk! version 1")
        self.step("Read the run log of the last five minutes: the platform's lines and "
                  "the app's own", "log", APP, "-d", "5",
                  expect=[r" platform: instance 1 v1 started", r" instance 2 v1: listening on",
                          r" instance \d v1: \"GET / HTTP"])
        src = self.tmp / "hello-velk-v2"
        shutil.copytree(REPO / EXAMPLE, src)
        spec = src / "velk.yaml"
        spec.write_text(spec.read_text().replace("Hello from velk", NEW_GREETING))
        print(f"(a copy of {EXAMPLE} whose velk.yaml sets GREETING to "
              f"\"{NEW_GREETING}\")\n", flush=True)
        self.step("Upload the changed copy as version 2", "build", APP, "-f", str(src),
                  "-d", "new greeting", expect=[r"^Upload velk app succeed"])
        self.wait_for_build(2)
        self.step("Make version 2 the production version", "version", APP, "-c", "-v", "2",
                  expect=[rf"^Set production version for {APP} succeed\.$"])
        self.step("Upgrade the instances to it (taken at their next start)", "upgrade", APP,
                  expect=[r"^Please restart your instance"])
        self.step("Restart them: they now run version 2", "restart", APP,
                  expect=[running.format(1, 2), running.format(2, 2)])
        self.call(url, "Call the app again: the new greeting", f"{NEW_GREETING}! version 2")
        self.step("Remove the app (its instances stop)", "reg", "-u", APP,
                  expect=[rf"^Unregister velk app {APP} succeed\.$"])


def main() -> int:
    args = sys.argv[1:]
    asked = None
    if len(args) == 3 and args[0] == "--runtime" and args[1] in ("process", "podman"):
        asked, args = args[1], args[2:]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    tool = os.path.abspath(args[0])

    def on_term(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGHUP, on_term)
    runtime, why = (asked, "as asked") if asked else choose_runtime()
    print(f"Instances run with the {runtime} runtime: {why}.\n", flush=True)
    tmp = Path(tempfile.mkdtemp(prefix="zvelk-demo-"))
    demo = Demo(tool, tmp, runtime)
    try:
        demo.run()
        status, message = 0, "Demo done: every step did what it should."
    except StepFailed as e:
        status, message = 1, f"Demo failed: {e}"
    except KeyboardInterrupt:
        status, message = 130, "Demo interrupted."
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        demo.stop_platform()
        shutil.rmtree(tmp, ignore_errors=True)
    print(message, file=sys.stdout if status == 0 else sys.stderr, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
