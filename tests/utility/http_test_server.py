#!/usr/bin/env python3
"""A web server for the HTTP client's tests: Python's http.server serving a
folder on an ephemeral loopback port, speaking HTTP/1.1 or HTTP/1.0 as asked.
Prints its port on the first line. Beside the folder's files it answers
GET /chunked with a chunked body and a trailer, and echoes POST bodies (with
a length or chunked). Every reply names the client's port in X-Client-Port,
so a test sees whether a connection was reused.

Usage: http_test_server.py HTTP/1.1|HTTP/1.0 FOLDER
"""
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def end_headers(self):
        self.send_header("X-Client-Port", str(self.client_address[1]))
        super().end_headers()

    def do_GET(self):
        if self.path != "/chunked":
            return super().do_GET()
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Trailer", "X-Checksum")
        self.end_headers()
        for piece in (b"first piece, ", b"second piece"):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\nX-Checksum: 42\r\n\r\n")

    def do_POST(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        reply = b"%s got %d bytes: %s" % (self.path.encode(), len(body), body)
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    Handler.protocol_version = sys.argv[1]
    handler = functools.partial(Handler, directory=sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


main()
