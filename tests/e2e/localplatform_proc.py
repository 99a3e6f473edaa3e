"""The local platform (tools/localplatform) as a child process of a test,
on ports the system picks; in a temporary data directory of its own
(--ephemeral) unless one is given; without an image registry unless asked,
and with instances that run nothing (--runtime none) unless a runtime is
given; under a command prefix (`wrap`, e.g. an nsenter into a mount
namespace) when one is given."""

from __future__ import annotations

import json
import os
import re
import select
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import REPO, add_secret, redact

PLATFORM = REPO / "tools" / "localplatform" / "localplatform.py"


class LocalPlatform:
    """The local platform as a child process; its request log goes to a file.
    Platforms started one after another on one `data_dir` (to see what it
    keeps) each have their own hosts file and log."""

    _started = 0

    def __init__(self, root: Path, *options: str, registry: bool = False,
                 runtime: str = "none", data_dir: Path = None, wrap: tuple = ()):
        LocalPlatform._started += 1
        n = LocalPlatform._started
        self.hosts_file = root / f"local-hosts-{n}.json"
        self.log_file = root / f"localplatform-{n}.log"
        where = ["--ephemeral"] if data_dir is None else ["--data-dir", str(data_dir)]
        cmd = [*wrap, sys.executable, str(PLATFORM), "run", "--hub-port", "0", "--log-port", "0",
               "--acc-port", "0", "--up-port", "0", "--registry-port", "0", "--console-port", "0",
               "--hosts-file", str(self.hosts_file), "--build-seconds", "1",
               "--log-interval", "2", "--restart-delay", "0.25", "--runtime", runtime,
               *where, *options, *([] if registry else ["--no-registry"])]
        with open(self.log_file, "wb") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=log)
        self.banner = banner = self._banner()
        self.data_dir = Path(re.search(r"^Data directory: (.+)$", banner, re.M).group(1))
        shown = banner
        if "\nDemo account: " in banner:
            # Kept from an earlier start: not shown again.
            shown = subprocess.run([*wrap, sys.executable, str(PLATFORM), "account",
                                    "--data-dir", str(self.data_dir)], capture_output=True,
                                   text=True, check=True, stdin=subprocess.DEVNULL).stdout
        self.creds = dict(re.findall(r"^  (email|password|access key|secret key): +(\S+)$",
                                     shown, re.M))
        assert set(self.creds) == {"email", "password", "access key", "secret key"}, \
            redact(shown)
        add_secret(self.creds["password"])
        add_secret(self.creds["secret key"])
        self.hosts = json.loads(self.hosts_file.read_text())
        self.console = re.search(r"^  web console +(\S+)$", banner, re.M).group(1)
        self.label = re.search(r"^Container label: zvelk\.localplatform=(\S+)$", banner,
                               re.M).group(1)

    def _banner(self) -> str:
        out, deadline = b"", time.time() + 15
        while b"Local platform ready.\n" not in out:
            left = deadline - time.time()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                self.stop()
                pytest.fail(f"the local platform did not start: {redact(out.decode())}")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                self.proc.wait()
                pytest.fail(f"the local platform ended at start: {self.log_file.read_text()}")
            out += chunk
        return out.decode()

    def requests(self) -> list:
        """(service, method, path, status) of every request so far."""
        return [tuple(line.split()[1:5]) for line in self.log_file.read_text().splitlines()]

    def kill(self) -> None:
        """SIGKILL: the platform has no say."""
        self.proc.kill()
        self.proc.wait(timeout=10)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
