"""The app of the rollout tests (test_rollouts.py). It answers GET and POST
with its greeting, version and instance after a short pause (ANSWER_PAUSE
seconds), so that requests are in flight whenever it is told to end, and
keeps connections alive. It prints the port it was given, then binds
HOST:PORT only after START_PAUSE seconds, as an app that loads something
first.

Told to end (SIGTERM), it does what a careful server does: it takes no more
connections, closes those that wait for their next request, finishes the
requests it is answering (closing their connections after them) and ends.
Every request that reaches it before the signal is answered; one that a
proxy sends on a kept-alive connection after it is lost, as it would be
with any server: the platform must stop sending first."""

import http.server
import os
import signal
import socket
import sys
import threading
import time

HOST = os.environ.get("HOST", "127.0.0.1")
PORT = int(os.environ.get("PORT", "8080"))
GREETING = os.environ.get("GREETING", "Hello")
ANSWER_PAUSE = float(os.environ.get("ANSWER_PAUSE", "0.02"))
START_PAUSE = float(os.environ.get("START_PAUSE", "0"))
WHO = f"version {os.environ.get('VELK_VERSION', '?')}, instance {os.environ.get('VELK_INSTANCE', '?')}"

lock = threading.Condition()
idle = set()  # connections waiting for their next request
busy = 0  # requests being answered
ending = False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one_request(self):
        global busy
        with lock:
            if ending:
                self.close_connection = True
                return
            idle.add(self.connection)
        self.counted = False
        try:
            super().handle_one_request()
        except ConnectionError:
            self.close_connection = True  # the proxy let go of it
        finally:
            with lock:
                idle.discard(self.connection)
                if self.counted:
                    busy -= 1
                    lock.notify_all()

    def parse_request(self):
        global busy
        with lock:
            idle.discard(self.connection)
            busy += 1
            self.counted = True
        return super().parse_request()

    def answer(self):
        time.sleep(ANSWER_PAUSE)
        body = f"{GREETING}! {WHO}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        with lock:
            closing = ending
        if closing:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer()

    def log_message(self, format, *args):
        pass  # a line per request would bury the lines the tests read


def main():
    global ending
    told = threading.Event()
    signal.signal(signal.SIGTERM, lambda signum, frame: told.set())
    print(f"starting on port {PORT}", flush=True)
    time.sleep(START_PAUSE)
    server = http.server.ThreadingHTTPServer((HOST, PORT), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    print(f"listening on {HOST}:{PORT}", flush=True)
    while not told.wait(1):
        pass
    server.shutdown()
    server.server_close()
    with lock:
        ending = True
        print(f"ending: {busy} requests to finish, {len(idle)} idle connections", flush=True)
        for conn in idle:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        lock.wait_for(lambda: busy == 0, timeout=30)
    print("ended", flush=True)
    sys.exit(0)


if __name__ == "__main__":
    main()
