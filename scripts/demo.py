"""A short session of zvelkctl against a local, in-memory platform.

Starts the fake platform of the end-to-end tests with a small stateful hub
on 127.0.0.1, logs in with an access key pair and walks through the app
commands. Usage: demo.py path/to/zvelkctl
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from fakeplatform import FakePlatform, Reply  # noqa: E402


class Hub:
    """Apps kept in memory; enough of the hub for the demo."""

    def __init__(self):
        self.apps = {}

    def reply(self, status, value):
        return Reply(status=status, body=json.dumps(value).encode(),
                     content_type="application/json")

    def error(self, status, text):
        return self.reply(status, {"error": text})

    def __call__(self, req):
        path, _, query = req.target.partition("?")
        rel = path[len("/v1/velk"):]
        form = dict(urllib.parse.parse_qsl(req.body.decode() if req.body else query,
                                           keep_blank_values=True))
        if req.method == "GET" and rel == "/velks":
            return self.reply(200, sorted(self.apps))
        if req.method == "POST" and rel == "/velks":
            name = form.get("velk", "")
            if name in self.apps:
                return self.error(409, "velk name conflicted")
            self.apps[name] = {"velk": name, "owner": 1380001, "acl_mode": int(form["acl_mode"]),
                               "desc": form.get("desc", ""), "create_time": time.time_ns(),
                               "duplication": 0, "quota": {"max_duplication": 10},
                               "flavor": {"name": "M1C2"}, "envs": {}, "acl_list": [],
                               "url": f"https://{name}.velk.example"}
            return Reply(status=200)
        m = re.fullmatch(r"/velks/([^/]+)(/.*)?", rel)
        if not m or urllib.parse.unquote(m.group(1)) not in self.apps:
            return self.error(404, "no such velk found")
        app = self.apps[urllib.parse.unquote(m.group(1))]
        sub = m.group(2) or ""
        if req.method == "GET" and sub == "":
            return self.reply(200, app)
        if req.method == "DELETE" and sub == "":
            del self.apps[app["velk"]]
            return Reply(status=200)
        if sub == "/env":
            if form["op"] == "set":
                app["envs"][form["key"]] = form["value"]
            else:
                app["envs"].pop(form["key"], None)
            return Reply(status=200)
        if sub == "/desc":
            app["desc"] = form["desc"]
            return Reply(status=200)
        if sub == "/aclmode":
            app["acl_mode"] = int(form["acl_mode"])
            return Reply(status=200)
        if sub == "/resize":
            app["duplication"] = int(form["duplication"])
            return self.reply(200, [])
        if sub == "/action":
            lo, hi = int(form["index_start"]), int(form["index_end"])
            started = int(time.time()) - 3725
            return self.reply(200, [{"index": i, "state": "Running", "flavor": "M1C2",
                                     "version": 1, "started_at": started}
                                    for i in range(lo, hi + 1)])
        return self.error(400, "invalid args")


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="zvelk-demo-") as home, FakePlatform() as platform:
        platform.hub.on(None, re.compile(r".*"), respond=Hub(), times=None)
        hosts = Path(home) / "hosts.json"
        platform.write_hosts(hosts)
        env = dict(os.environ, HOME=home, TZ="UTC")
        steps = [
            ["login", "AK-demo", "SK-demo"],
            ["reg", "hello-velk", "-d", "my first app"],
            ["list"],
            ["env", "hello-velk", "-s", "-v", "LANG=C"],
            ["chmode", "hello-velk", "-m", "1"],
            ["info", "hello-velk"],
            ["resize", "hello-velk", "-n", "2"],
            ["state", "hello-velk"],
            ["reg", "hello-velk"],
            ["reg", "-u", "hello-velk"],
        ]
        for args in steps:
            print("$ zvelkctl " + " ".join(args), flush=True)
            r = subprocess.run([tool, "--config", str(hosts), *args], env=env,
                               stdin=subprocess.DEVNULL)
            if r.returncode != 0:
                print(f"(exit status {r.returncode})", flush=True)
            print(flush=True)


if __name__ == "__main__":
    main()
