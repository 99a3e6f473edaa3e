"""An HTTPS service on 127.0.0.1 whose certificate is signed by a throwaway
CA made with openssl at test time, for the tests of the CA bundle settings.

    ca = make_ca(tmp_dir)                  # ca.pem, server.pem, server.key
    with TlsService(ca, json_body=b'["a"]') as svc:
        svc.url("/v1/velk")                # https://127.0.0.1:PORT/v1/velk
"""

from __future__ import annotations

import http.server
import ssl
import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path

LOOPBACK = "127.0.0.1"


@dataclass
class ThrowawayCa:
    ca: Path  # the CA certificate, to trust
    cert: Path  # the server's certificate for 127.0.0.1, signed by the CA
    key: Path


def _openssl(*args, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(folder: Path, dns: tuple = ()) -> ThrowawayCa:
    """A CA and a server certificate for the IP address 127.0.0.1 (and the
    host names `dns`), valid for a day, with EC keys (quick to make)."""
    folder.mkdir(parents=True, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
             "-subj", "/CN=zvelkctl e2e throwaway CA", cwd=folder)
    _openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=127.0.0.1", cwd=folder)
    names = "".join(f",DNS:{name}" for name in dns)
    (folder / "ext.cnf").write_text(f"subjectAltName=IP:127.0.0.1{names}\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "1", "-extfile", "ext.cnf",
             cwd=folder)
    return ThrowawayCa(folder / "ca.pem", folder / "server.pem", folder / "server.key")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 10

    def log_message(self, format, *args):  # noqa: A002 - base class name
        pass

    def do_GET(self):  # noqa: N802 - base class name
        svc: TlsService = self.server.svc
        svc.targets.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(svc.json_body)))
        self.end_headers()
        self.wfile.write(svc.json_body)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def handle_error(self, request, client_address):
        pass  # a client that refuses the certificate hangs up: expected here


class TlsService:
    """Answers every GET with `json_body`; records the request targets."""

    def __init__(self, ca: ThrowawayCa, json_body: bytes):
        self.json_body = json_body
        self.targets: list = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ca.cert, ca.key)
        self._server = _Server((LOOPBACK, 0), _Handler)
        self._server.svc = self
        self._server.socket = ctx.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)

    def url(self, rel: str = "") -> str:
        return f"https://{LOOPBACK}:{self.port}{rel}"

    def __enter__(self) -> "TlsService":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._server.shutdown()
        self._thread.join(timeout=5)
        self._server.server_close()
