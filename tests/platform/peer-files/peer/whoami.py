"""A web server that answers every GET with the address it sees the client at, and logs it."""

import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"{self.client_address[0]}\n".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stdout.write(f"{self.client_address[0]} {format % args}\n")
        sys.stdout.flush()


http.server.ThreadingHTTPServer(("", int(sys.argv[1])), Handler).serve_forever()
