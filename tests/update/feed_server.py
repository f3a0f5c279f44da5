#!/usr/bin/env python3
"""HTTPS stand-in for the maker's site, for the update tests only.

Usage: feed_server.py FOLDER
Listens on 127.0.0.1:443 with FOLDER/cert.pem and FOLDER/key.pem. Before each answer it reads
FOLDER/behaviour.json, and it appends every request path to FOLDER/requests.log.
Behaviours ("mode"):
  "answer"    status "status" (200) with the UTF-8 text "body"
  "redirect"  "count" redirects (/hop/1, /hop/2, ...) and then the answer "body"
  "silent"    reads the request and never answers
  "endless"   a 200 answer whose body never ends
  "trickle"   a 200 answer that sends 100 bytes every 0.25 s until the client goes, then writes the
              number of bytes it sent to FOLDER/trickle.log
  "trickle-headers"  the same with header lines of 100 bytes: the answer's body never starts
Writes FOLDER/ready once listening, or FOLDER/failed with the reason and exits with 3.
"""
import json
import os
import socketserver
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
stop = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        with open(os.path.join(folder, "behaviour.json")) as f:
            behaviour = json.load(f)
        mode = behaviour.get("mode", "answer")

        if mode == "silent":
            stop.wait(60)
            self.close_connection = True
            return

        if mode == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b'{"version":"9.9.9","pad":"' + b"x" * 65536
            try:
                while not stop.is_set():
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            self.close_connection = True
            return

        if mode == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.trickle(b'{"pad":"', lambda sent: b"x" * 100)
            return

        if mode == "trickle-headers":
            self.trickle(b"HTTP/1.1 200 OK\r\n", lambda sent: b"X-Pad-%08d: %s\r\n" % (sent, b"x" * 82))
            return

        if mode == "redirect":
            hop = int(self.path.rsplit("/", 1)[1]) if self.path.startswith("/hop/") else 0
            if hop < behaviour["count"]:
                self.send_response(302)
                self.send_header("Location", "/hop/%d" % (hop + 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return

        body = behaviour.get("body", "").encode("utf-8")
        self.send_response(behaviour.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


    def trickle(self, start, piece):
        """Sends start, then piece(bytes sent so far) every 0.25 s until the client goes."""
        sent = 0
        try:
            self.wfile.write(start)
            self.wfile.flush()
            while not stop.wait(0.25):
                chunk = piece(sent)
                self.wfile.write(chunk)
                self.wfile.flush()
                sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        with open(os.path.join(folder, "trickle.log"), "w") as log:
            log.write(str(sent))
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # no reverse name lookup of the address: nothing here may wait on a resolver
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = "localhost", self.server_address[1]

    def handle_error(self, request, client_address):
        pass  # failed handshakes (untrusted certificate tests) are expected


def report(name, text):
    with open(os.path.join(folder, name + ".tmp"), "w") as f:
        f.write(text)
    os.replace(os.path.join(folder, name + ".tmp"), os.path.join(folder, name))


def exit_with_parent():
    # a test killed at its time-out must not leave port 443 taken for the next ones
    parent = os.getppid()
    while not stop.wait(0.5):
        if os.getppid() != parent:
            os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    try:
        server = Server(("127.0.0.1", 443), Handler)
    except OSError as error:
        report("failed", "cannot listen on 127.0.0.1:443: %s" % error)
        sys.exit(3)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    report("ready", "")
    try:
        server.serve_forever()
    finally:
        stop.set()


if __name__ == "__main__":
    main()
