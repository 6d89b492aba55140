#!/usr/bin/env python3
"""A release server on 127.0.0.1 for the updater's tests.

Serves the files of --root on one port per listener: TLS listeners (--tls NAME CERT KEY) and
plain HTTP ones (--plain NAME). Once all listen, writes {"NAME": port, ...} to --ports.
Every request line is appended to --log. Besides plain files it knows these paths:
  /redirect?to=ADDRESS   answers 302 with Location ADDRESS
  /stall/FILE            sends the headers and half of FILE, then nothing more
  /truncate/FILE         announces the whole length of FILE, sends half and closes
  /nolength/FILE         sends FILE with no Content-Length, ending it by closing
Runs until it is terminated, or until the test that started it has gone.
"""

import argparse
import http.server
import json
import os
import ssl
import threading
import urllib.parse

forever = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.refused = False
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                # The client refused the certificate; nothing to serve.
                self.refused = True

    def handle(self):
        if not self.refused:
            super().handle()

    def log_message(self, format, *args):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write("%s %s\n" % (self.server.name, self.requestline))

    def read_file(self, name):
        path = os.path.normpath(os.path.join(self.server.root, name.lstrip("/")))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as file:
            return file.read()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        mode, _, name = url.path.lstrip("/").partition("/")
        if mode not in ("stall", "truncate", "nolength"):
            mode, name = "", url.path
        body = self.read_file(name)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "nolength":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode in ("stall", "truncate"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if mode == "stall":
                forever.wait()
            self.close_connection = True
            return
        self.wfile.write(body)
        if mode == "nolength":
            self.close_connection = True


def serve(name, context, root, log_path, log_lock):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.name = name
    server.root = root
    server.log_path = log_path
    server.log_lock = log_lock
    if context is not None:
        server.socket = context.wrap_socket(
            server.socket, server_side=True, do_handshake_on_connect=False
        )
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls", nargs=3, action="append", default=[],
                        metavar=("NAME", "CERT", "KEY"))
    parser.add_argument("--plain", action="append", default=[], metavar="NAME")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()
    ports = {}
    for name, cert, key in args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        ports[name] = serve(name, context, root, args.log, log_lock)
    for name in args.plain:
        ports[name] = serve(name, None, root, args.log, log_lock)
    with open(args.ports + ".part", "w") as file:
        json.dump(ports, file)
    os.rename(args.ports + ".part", args.ports)
    # A test that was killed cannot stop its server; the server notices it was left behind.
    parent = os.getppid()
    while os.getppid() == parent:
        forever.wait(1)


if __name__ == "__main__":
    main()
