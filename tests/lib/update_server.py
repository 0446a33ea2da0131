"""The maker's update server as the update client's tests need it: HTTPS on 127.0.0.1 with a
certificate of a throwaway authority made by openssl, HTTP basic authentication, the newest
firmware's answer and the bundle (with byte ranges, so that a cut download can go on), and
faults on request: a cut after some bytes, a wrong size. Every request is recorded."""

import base64
import hashlib
import os
import socket
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

MODEL = "GX-710"
QUERY = f"/v1/firmware/{MODEL}/latest"
USER = "box-17"
PASSWORD = "Upd8-Secret pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def make_authority(folder, name):
    """A certificate authority in folder: name.key and name.crt; returns the certificate's path."""
    folder.mkdir(parents=True, exist_ok=True)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={name}",
             "-keyout", str(folder / f"{name}.key"), "-out", str(folder / f"{name}.crt"),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return folder / f"{name}.crt"


def make_server_certificate(folder, authority, name, alt_names="IP:127.0.0.1"):
    """A server certificate name.crt (with name.key) in folder, signed by authority (the path of
    its .crt beside its .key), for alt_names."""
    key, request, cert = (folder / f"{name}{ext}" for ext in (".key", ".csr", ".crt"))
    extensions = folder / f"{name}.ext"
    extensions.write_text(f"subjectAltName={alt_names}\nextendedKeyUsage=serverAuth\n")
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}",
             "-keyout", str(key), "-out", str(request))
    _openssl("x509", "-req", "-in", str(request), "-CA", str(authority),
             "-CAkey", str(authority.with_suffix(".key")), "-CAcreateserial", "-days", "2",
             "-extfile", str(extensions), "-out", str(cert))
    return cert, key


def answer_text(version, bundle_path, size, sha256, model=MODEL):
    return (f"MODEL={model}\nVERSION={version}\nBUNDLE={bundle_path}\nSIZE={size}\n"
            f"SHA256={sha256}\n")


class UpdateServer:
    """The server on a free port of 127.0.0.1 in a thread of the test, until stop()."""

    def __init__(self, cert, key, user=USER, password=PASSWORD):
        self.expected = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
        self.answer = None
        self.bundles = {}
        # Bytes of the bundle's body after which the next bundle response is cut (once).
        self.cut_after = None
        self.requests = []
        self.lock = threading.Lock()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with owner.lock:
                    owner.requests.append({"path": self.path,
                                           "authorization": self.headers.get("Authorization"),
                                           "range": self.headers.get("Range")})
                if self.headers.get("Authorization") != owner.expected:
                    self.reply(401, b"account refused\n",
                               {"WWW-Authenticate": 'Basic realm="updates"'})
                elif self.path == QUERY and owner.answer is not None:
                    self.reply(200, owner.answer.encode(), {"Content-Type": "text/plain"})
                elif self.path in owner.bundles:
                    self.bundle(owner.bundles[self.path])
                else:
                    self.reply(404, b"not here\n")

            def reply(self, status, body, headers=None):
                self.send_response(status)
                for name, value in (headers or {}).items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def bundle(self, data):
                start = 0
                requested = self.headers.get("Range")
                if requested:
                    assert requested.startswith("bytes=") and requested.endswith("-"), requested
                    start = int(requested[len("bytes="):-1])
                    if start >= len(data):
                        self.reply(416, b"", {"Content-Range": f"bytes */{len(data)}"})
                        return
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
                else:
                    self.send_response(200)
                body = data[start:]
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                with owner.lock:
                    cut, owner.cut_after = owner.cut_after, None
                if cut is None:
                    self.wfile.write(body)
                    return
                # Announced whole, sent in part: the connection goes as a cut wire leaves it.
                self.wfile.write(body[:cut])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.url = f"https://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def offer(self, version, data, path=None, size=None, sha256=None, model=MODEL):
        """Offers data as the bundle of version; size and sha256 may be given wrong on purpose."""
        path = path or f"/bundles/{MODEL}/brackwall-{version}.raucb"
        self.bundles[path] = data
        self.answer = answer_text(version, path, len(data) if size is None else size,
                                  sha256 or hashlib.sha256(data).hexdigest(), model)
        return path

    def bundle_requests(self):
        with self.lock:
            return [r for r in self.requests if r["path"] in self.bundles]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()
