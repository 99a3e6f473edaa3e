"""The one local peer of every benchmark: a small HTTP/1.1 server on
127.0.0.1 (ephemeral port) that both the tool and its curl baselines talk to.

    python3 bench/sink.py FIXTURE_DIR     # prints "port N", serves until stdin closes

Routes (the hosts file points velkhub at /v1/velk, velklog at /log/<tag>):
  GET  /v1/velk/velks                      a short JSON list of app names
  GET  /v1/velk/velks/<app>/new            {"token": <upload token>}
  GET  /v1/velk/velks/<app>/buildlog?...   {"log_url": "<origin>/files/runlog"}
  GET  /_last                             the headers of the last app list request
  GET  /files/<name>                       FIXTURE_DIR/<name>, sent with sendfile
  GET  /log/big/v1/log?...                 FIXTURE_DIR/runlog (the big run log)
  GET  /log/follow-<id>-<n>/v1/log?...     a short window with X-Log headers;
                                           the n+1st request of <id> gets a 500
  POST /up, POST /raw                      reads the body, discards it, answers {}
Nothing is checked: the benchmarks measure the client, not the server.
"""

import base64
import http.server
import json
import os
import re
import sys
import threading

FIXTURES = sys.argv[1] if len(sys.argv) > 1 else "."
FOLLOW = re.compile(r"/log/follow-(\w+)-(\d+)/v1/log")
# One request id for the whole run, twenty entries per reply: what a busy log
# service sends back.
XLOG = [("X-Log", "LOG.SVC:%d;QUERY:%d;rs.%d" % (i, i * 7, i * 13) + ";pad" * 20)
        for i in range(20)]

counts = {}
last_headers = []  # of the last app list request, for the curl baseline
lock = threading.Lock()


def token():
    policy = json.dumps({"scope": "velk-src:src/bench.tar", "deadline": 1700000000})
    return "ak-up:sig-up:" + base64.urlsafe_b64encode(policy.encode()).decode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), ctype="application/json"):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, name, ctype="text/plain"):
        path = os.path.join(FIXTURES, name)
        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            self.connection.sendfile(f)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/v1/velk/velks":
            global last_headers
            last_headers = list(self.headers.items())
            return self.reply(200, json.dumps(["app%02d" % i for i in range(20)]).encode())
        if path.startswith("/v1/velk/velks/") and path.endswith("/new"):
            return self.reply(200, json.dumps({"token": token()}).encode())
        if path.startswith("/v1/velk/velks/") and path.endswith("/buildlog"):
            origin = "http://%s:%d" % self.server.server_address[:2]
            return self.reply(200, json.dumps({"log_url": origin + "/files/runlog"}).encode())
        if path == "/_last":
            return self.reply(200, json.dumps(last_headers).encode())
        if path.startswith("/files/"):
            return self.send_file(path[len("/files/"):])
        if path == "/log/big/v1/log":
            return self.send_file("runlog")
        m = FOLLOW.fullmatch(path)
        if m:
            with lock:
                n = counts.get(m.group(1), 0) + 1
                counts[m.group(1)] = n
            if n > int(m.group(2)):
                return self.reply(500, b'{"error":"bench over"}')
            return self.reply(200, b"one window of log\n", XLOG, "text/plain")
        return self.reply(404, b'{"error":"no such route"}')

    def do_POST(self):
        left = int(self.headers.get("Content-Length") or 0)
        buf = memoryview(bytearray(1 << 20))
        while left > 0:
            n = self.rfile.readinto(buf[:min(left, len(buf))])
            if not n:
                break
            left -= n
        self.reply(200, b"{}")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("port", srv.server_address[1], flush=True)
    sys.stdin.read()  # until the driver closes the pipe
    srv.shutdown()


if __name__ == "__main__":
    main()
