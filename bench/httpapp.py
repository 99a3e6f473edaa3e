"""The Python app of the access port benchmark: the standard library's
threading HTTP server with HTTP/1.1 keep-alive, answering every GET with
one short line. Usage: httpapp.py PORT [--nodelay]

The handler writes its head and its body in two sends, as every handler of
http.server does. With Nagle's algorithm on (the default), the second waits
for the client's delayed ACK of the first, some 40 ms on Linux, on every
request of a kept-alive connection after the first. --nodelay turns it off
(`disable_nagle_algorithm`), which makes the app bound by its CPU instead."""

import http.server
import sys

BODY = b"Hello, world\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = "--nodelay" in sys.argv[2:]

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # wrk hangs up at the end of a run


Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
