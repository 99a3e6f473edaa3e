"""The local platform (tools/localplatform) as a child process of a test,
on ports the system picks; without an image registry unless asked, and
with instances that run nothing (--runtime none) unless a runtime is
given."""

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
    """The local platform as a child process; its request log goes to a file."""

    def __init__(self, root: Path, *options: str, registry: bool = False,
                 runtime: str = "none"):
        self.hosts_file = root / "local-hosts.json"
        self.log_file = root / "localplatform.log"
        cmd = [sys.executable, str(PLATFORM), "run", "--hub-port", "0", "--log-port", "0",
               "--acc-port", "0", "--up-port", "0", "--registry-port", "0", "--console-port", "0",
               "--hosts-file", str(self.hosts_file), "--build-seconds", "1",
               "--log-interval", "2", "--restart-delay", "0.25", "--runtime", runtime,
               *options, *([] if registry else ["--no-registry"])]
        with open(self.log_file, "wb") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=log)
        banner = self.banner = self._banner()
        self.creds = dict(re.findall(r"^  (email|password|access key|secret key): +(\S+)$",
                                     banner, re.M))
        assert set(self.creds) == {"email", "password", "access key", "secret key"}, banner
        add_secret(self.creds["password"])
        add_secret(self.creds["secret key"])
        self.hosts = json.loads(self.hosts_file.read_text())
        self.console = re.search(r"^  web console +(\S+)$", banner, re.M).group(1)
        self.state_dir = Path(re.search(r"^State directory: (.+)$", banner, re.M).group(1))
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

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
