#!/usr/bin/env python3
"""A local publisher for transfer tests: HTTPS on 127.0.0.1 with a test certificate authority
made at start, plus a plain-HTTP listener that only logs (it must never be reached).

Usage: publisher.py --root DIR --certs DIR [--port N]

Files are served from --root with correct byte ranges ("Range: bytes=N-"), an ETag and a
Last-Modified from the file's modification time and size, and 304 to a matching If-None-Match.
The log counts the body bytes sent for each request ("sent"). On start it prints
"ready <https port> <http port> <ca file>" on standard output, then reads one JSON command per
line from standard input and answers each with one line:
  {"op": "fault", "path": "/a.bin", "fault": {...}}  queue a misbehaviour for the next request
                                                      to that path (FIFO), answers "ok"
  {"op": "log"}                                       answers a JSON array of the requests
  {"op": "clear"}                                     forgets faults and the log, answers "ok"
  {"op": "release", "name": "go"}                     lets requests waiting for "go" go on
  {"op": "await", "name": "sent"}                     answers "ok" once the event "sent" is
                                                      set (by a fault), "timeout" after 20 s
It exits when standard input closes.

Fault keys (all optional, combinable):
  status, retry_after, location   answer with that status (not 200/206) and headers, small body
  ignore_range                    answer 200 with the whole file even to a range request
  content_range, content_length   send these header values instead of the right ones
  headers                         a list of [name, value] pairs sent after the usual headers
  no_length                       no Content-Length; the body ends when the connection closes
  chunked                         no Content-Length; chunked transfer coding
  encoding, compress              Content-Encoding value; compress gzips the body as well
  body_hex                        serve these bytes instead of the file's
  extra                           this many bytes ("X") after the body
  extra_apart                     send those bytes in a write (a TLS record) of their own once
                                  the body has been flushed, then set the event of this name
  drop_after                      close the connection after this many body bytes
  stall_headers                   seconds to wait before the status line
  wait_for                        before the status line, wait until this name is released
  stall_after, stall              after stall_after body bytes, wait stall seconds
Paths "/_redirect/<n>/<rest>" answer 302 to "/_redirect/<n-1>/<rest>", and n = 1 to "/<rest>".

Certificates by the host name the client asks for (curl takes every *.localhost name for the
loopback address): "expired.localhost" gets one from the test authority that has expired,
"untrusted.localhost" one from an authority that nobody trusts (other-ca.pem), and every other
name the usual one (for 127.0.0.1 and localhost, so "wrong.localhost" meets a name mismatch).
"""

import argparse
import email.utils
import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()
FAULTS = {}  # path -> list of fault dicts, guarded by LOCK
LOG = []  # request records, guarded by LOCK
EVENTS = {}  # name -> threading.Event, guarded by LOCK


def event(name):
    with LOCK:
        return EVENTS.setdefault(name, threading.Event())


MAKE_CERTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "test-ca",
                          "make-certs")


def make_certs(folder):
    """The test authority and the server certificate for 127.0.0.1 (tools/test-ca/make-certs)."""
    subprocess.run(["bash", MAKE_CERTS, folder], check=True, capture_output=True)
    return tuple(os.path.join(folder, n) for n in ("ca.pem", "server.pem", "server.key"))


def make_odd_certs(folder):
    """The expired and the untrusted certificate, beside what make_certs left in folder."""
    p = lambda name: os.path.join(folder, name)
    if os.path.exists(p("untrusted.pem")):
        return
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    with open(p("expired.ext"), "w") as f:
        f.write("subjectAltName=DNS:expired.localhost\nextendedKeyUsage=serverAuth\n")
    run("req", *ec, "-keyout", p("expired.key"), "-out", p("expired.csr"),
        "-subj", "/CN=expired.localhost")
    # A validity that ended a day before it began: expired at any present moment.
    run("x509", "-req", "-in", p("expired.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("expired.pem"), "-days", "-1", "-extfile", p("expired.ext"))
    run("req", "-x509", *ec, "-keyout", p("other-ca.key"), "-out", p("other-ca.pem"),
        "-days", "2", "-subj", "/CN=Unknown Authority",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(p("untrusted.ext"), "w") as f:
        f.write("subjectAltName=DNS:untrusted.localhost\nextendedKeyUsage=serverAuth\n")
    run("req", *ec, "-keyout", p("untrusted.key"), "-out", p("untrusted.csr"),
        "-subj", "/CN=untrusted.localhost")
    run("x509", "-req", "-in", p("untrusted.csr"), "-CA", p("other-ca.pem"),
        "-CAkey", p("other-ca.key"), "-CAcreateserial", "-out", p("untrusted.pem"),
        "-days", "2", "-extfile", p("untrusted.ext"))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    scheme = "https"

    def log_message(self, *args):
        pass

    def record(self):
        self.entry = {"scheme": self.scheme, "path": self.path, "peer": self.client_address[1],
                      "headers": [[k, v] for k, v in self.headers.items()], "sent": 0}
        with LOCK:
            LOG.append(self.entry)

    def next_fault(self):
        with LOCK:
            queue = FAULTS.get(self.path)
            return queue.pop(0) if queue else {}

    def simple(self, status, headers=(), body=b"nothing here\n"):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        if self.scheme != "https":
            self.simple(403)
            return
        if self.path.startswith("/_redirect/"):
            n, rest = self.path[len("/_redirect/"):].split("/", 1)
            n = int(n)
            target = "/_redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
            self.simple(302, [("Location", target)])
            return
        fault = self.next_fault()
        if "stall_headers" in fault:
            time.sleep(fault["stall_headers"])
        if "wait_for" in fault:
            event(fault["wait_for"]).wait()
        status = fault.get("status")
        if status is not None and status not in (200, 206):
            headers = []
            for key, name in (("retry_after", "Retry-After"), ("location", "Location"),
                              ("encoding", "Content-Encoding")):
                if key in fault:
                    headers.append((name, fault[key]))
            self.simple(status, headers)
            return
        validators = []
        if "body_hex" in fault:
            data = bytes.fromhex(fault["body_hex"])
        else:
            try:
                with open(os.path.join(self.root, self.path.lstrip("/")), "rb") as f:
                    st = os.fstat(f.fileno())
                    data = f.read()
            except OSError:
                self.simple(404)
                return
            etag = '"%x-%x"' % (st.st_mtime_ns, st.st_size)
            validators = [("ETag", etag),
                          ("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))]
            if self.headers.get("If-None-Match") == etag and not fault:
                self.send_response(304)
                for name, value in validators:
                    self.send_header(name, value)
                self.end_headers()
                return
        start = None
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and not fault.get("ignore_range"):
            start = int(wanted[len("bytes="):-1])
        if start is None:
            code, body = fault.get("status", 200), data
        else:
            code, body = fault.get("status", 206), data[start:]
        if fault.get("compress"):
            body = gzip.compress(body)
        self.send_response(code)
        if code == 206:
            self.send_header("Content-Range", fault.get(
                "content_range", "bytes %d-%d/%d" % (start or 0, len(data) - 1, len(data))))
        elif "content_range" in fault:
            self.send_header("Content-Range", fault["content_range"])
        if "encoding" in fault:
            self.send_header("Content-Encoding", fault["encoding"])
        chunked = fault.get("chunked", False)
        if fault.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(fault.get("content_length", len(body))))
        for name, value in validators + fault.get("headers", []):
            self.send_header(name, value)
        self.end_headers()
        extra = b"X" * fault.get("extra", 0)
        if not fault.get("extra_apart"):
            body += extra
        self.send_body(body, fault, chunked)
        if fault.get("extra_apart"):
            self.wfile.write(extra)
            self.wfile.flush()
            event(fault["extra_apart"]).set()

    def send_body(self, body, fault, chunked):
        def put(piece):
            if not piece:
                return
            with LOCK:
                self.entry["sent"] += len(piece)
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
        try:
            if "drop_after" in fault:
                put(body[:fault["drop_after"]])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if "stall_after" in fault:
                put(body[:fault["stall_after"]])
                self.wfile.flush()
                time.sleep(fault.get("stall", 1))
                body = body[fault["stall_after"]:]
            for i in range(0, len(body), 65536):
                put(body[i:i + 65536])
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def serve(port, root, scheme, context=None):
    handler = type("H" + scheme, (Handler,), {"root": root, "scheme": scheme})
    server = Server(("127.0.0.1", port), handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    ca, cert, key = make_certs(args.certs)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    make_odd_certs(args.certs)
    by_name = {}
    for name in ("expired", "untrusted"):
        by_name[name + ".localhost"] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        by_name[name + ".localhost"].load_cert_chain(os.path.join(args.certs, name + ".pem"),
                                                     os.path.join(args.certs, name + ".key"))

    def pick(sock, name, _):
        if name in by_name:
            sock.context = by_name[name]

    context.sni_callback = pick
    https_port = serve(args.port, args.root, "https", context)
    http_port = serve(0, args.root, "http")
    print("ready %d %d %s" % (https_port, http_port, ca), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        if op == "release":
            event(command["name"]).set()
            print("ok", flush=True)
            continue
        if op == "await":
            print("ok" if event(command["name"]).wait(20) else "timeout", flush=True)
            continue
        with LOCK:
            if op == "fault":
                FAULTS.setdefault(command["path"], []).append(command["fault"])
                answer = "ok"
            elif op == "log":
                answer = json.dumps(LOG)
            elif op == "clear":
                FAULTS.clear()
                LOG.clear()
                answer = "ok"
            else:
                answer = "unknown op"
        print(answer, flush=True)


if __name__ == "__main__":
    main()
