#!/usr/bin/env python3
"""HTTP server for the client and download tests, on a free port of 127.0.0.1.

Prints the port on the first line of stdout once it listens. Serves the files of
the folder named as first argument under /files/<name>, and a fixed set of
answers under the other paths below. With "--tls CERT KEY" after the folder it
speaks HTTPS with that certificate.
"""
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILES = sys.argv[1] if len(sys.argv) > 1 else "."
PATTERN = bytes(range(256)) * 4096  # 1 MiB block for /bytes/<n>


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def request_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def handle_any(self):
        path = self.path.split("?", 1)[0]
        if path == "/ok":
            self.answer(200, b"hello world")
        elif path == "/noclen":
            self.answer(200, b"body without length", length=False)
        elif path == "/empty":
            self.answer(200, b"")
        elif path == "/notfound":
            self.answer(404, b"not here")
        elif path == "/found":
            self.answer(302, b"moved", [("Location", "/ok")])
        elif path == "/error":
            self.answer(500, b"boom")
        elif path == "/slow":
            parts = [b"slow-%d;" % i for i in range(5)]
            self.send_response(200)
            self.send_header("Content-Length", str(sum(len(p) for p in parts)))
            self.end_headers()
            for p in parts:
                self.wfile.write(p)
                self.wfile.flush()
                time.sleep(0.05)
        elif path.startswith("/slow-body/"):
            # Headers at once, then <n> digits, one a second.
            n = int(path[len("/slow-body/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            for i in range(n):
                time.sleep(1)
                self.wfile.write(str(i % 10).encode())
                self.wfile.flush()
        elif path == "/stall":
            # A dead mirror: takes the request and sends nothing for longer
            # than a client waits.
            time.sleep(120)
            self.close_connection = True
        elif path == "/bigheaders":
            self.answer(200, b"big", [("X-Filler", "f" * 3000)])
        elif path.startswith("/rawheaders/"):
            # A header block of exactly <n> bytes, the blank line included.
            n = int(path[len("/rawheaders/"):])
            fixed = len("HTTP/1.1 200 OK\r\n" "Content-Length: 3\r\n" "X-Filler: \r\n" "\r\n")
            self.send_response_only(200)
            self.send_header("Content-Length", "3")
            self.send_header("X-Filler", "f" * (n - fixed))
            self.end_headers()
            self.wfile.write(b"raw")
        elif path == "/echo" or path.endswith("/echo"):
            body = self.request_body()
            info = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            }
            self.answer(200, json.dumps(info).encode("utf-8"),
                        [("Content-Type", "application/json")])
        elif path == "/setcookie":
            self.answer(200, b"cookies", [
                ("Set-Cookie", "sid=abc123; Path=/; HttpOnly"),
                ("Set-Cookie", "old=1; expires=Wed, 01 Jan 2031 00:00:00 GMT; Path=/"),
                ("Set-Cookie", "theme=dark; httponly=1; Path=/"),
            ])
        elif path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif path.startswith("/bytes/"):
            n = int(path[len("/bytes/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            while n > 0:
                chunk = PATTERN[: min(n, len(PATTERN))]
                self.wfile.write(chunk)
                n -= len(chunk)
        elif path.startswith("/noclen-bytes/"):
            # <n> bytes ended only by closing the connection; "endless" never ends.
            arg = path[len("/noclen-bytes/"):]
            n = -1 if arg == "endless" else int(arg)
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while n != 0:
                    chunk = PATTERN if n < 0 else PATTERN[: min(n, len(PATTERN))]
                    self.wfile.write(chunk)
                    n -= 0 if n < 0 else len(chunk)
            except OSError:
                pass  # the client went away
        elif path.startswith("/zlib-zeros/"):
            # A zlib stream of <n> zero bytes, made as it is sent (no length).
            n = int(path[len("/zlib-zeros/"):])
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            packer = zlib.compressobj(9)
            zeros = bytes(len(PATTERN))
            try:
                while n > 0:
                    block = zeros[: min(n, len(zeros))]
                    self.wfile.write(packer.compress(block))
                    n -= len(block)
                self.wfile.write(packer.flush())
            except OSError:
                pass
        elif path.startswith("/raw/"):
            # /raw/<n>/<payload>: the first <n> bytes of the payload (URL-safe
            # base64 of a whole response), then an orderly close, as a server
            # that stops in the middle of its answer does.
            n, payload = path[len("/raw/"):].split("/", 1)
            data = base64.urlsafe_b64decode(payload)[: int(n)]
            self.close_connection = True
            try:
                self.wfile.write(data)
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        elif path.startswith("/trickle/"):
            # /trickle/<ms>/<once>/<again>: the bytes <once>, then <again>
            # over and over (both URL-safe base64), one byte every <ms>
            # milliseconds, until the client leaves or five minutes have passed.
            ms, once, again = path[len("/trickle/"):].split("/", 2)
            once = base64.urlsafe_b64decode(once)
            again = base64.urlsafe_b64decode(again)
            self.close_connection = True
            give_up = time.monotonic() + 300
            data, i = once, 0
            try:
                while time.monotonic() < give_up:
                    if i == len(data):
                        data, i = again, 0
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    i += 1
                    time.sleep(int(ms) / 1000)
            except OSError:
                pass  # the client went away
        elif path.startswith("/hold/"):
            # /hold/<payload>: the payload (URL-safe base64) at once, then
            # nothing until the client leaves or five minutes have passed.
            data = base64.urlsafe_b64decode(path[len("/hold/"):])
            self.close_connection = True
            try:
                self.wfile.write(data)
                self.wfile.flush()
                self.connection.settimeout(300)
                self.connection.recv(1)
            except OSError:
                pass
        elif path.startswith("/files/"):
            # The name as a file server reads it: percent-escapes decoded,
            # other bytes (UTF-8 text) as they came.
            raw = path[len("/files/"):].encode("latin-1")
            name = os.path.basename(urllib.parse.unquote_to_bytes(raw))
            try:
                with open(os.path.join(os.fsencode(FILES), name), "rb") as f:
                    data = f.read()
            except OSError:
                self.answer(404, b"no such file")
                return
            self.answer(200, data)
        else:
            self.answer(404, b"unknown path")

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


def end_with_parent():
    # A test killed on its timeout cannot stop its server; the server would
    # then hold the test runner's output open for ever.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=end_with_parent, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 5 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
