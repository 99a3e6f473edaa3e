"""A tiny velk app: an HTTP server that answers every GET with a greeting,
the app's version and the instance that answered, and writes one log line
per request. It binds HOST:PORT, which the platform sets."""

import http.server
import os
import signal
import sys

HOST = os.environ.get("HOST", "127.0.0.1")
PORT = int(os.environ.get("PORT", "8080"))
GREETING = os.environ.get("GREETING", "Hello from velk")
VERSION = os.environ.get("VELK_VERSION", "?")
INSTANCE = os.environ.get("VELK_INSTANCE", "?")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"{GREETING}! version {VERSION}, instance {INSTANCE}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        print(format % args, flush=True)


def main():
    # Stop at once when the platform stops the instance.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(0))
    server = http.server.ThreadingHTTPServer((HOST, PORT), Handler)
    print(f"listening on {HOST}:{PORT}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
