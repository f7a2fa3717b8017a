#!/usr/bin/env python3
"""The test publisher (tests/support/publisher.py) with faults drawn at random for every
request, and a count of TLS connections, for the fault soak and the load benchmark.

Usage: chaos_publisher.py --root DIR --certs DIR --port N [--seed S] [--calm]

Without --calm, each request may meet one misbehaviour: the connection dropped mid-body, 503
with Retry-After, a stall after part of the body, or (small files only) one flipped byte. Large
files are dropped more often, so that every run resumes them. On start it prints "ready <port>
<ca file>"; then each line on standard input is answered: "stats" with a JSON object of the
counts ({"handshakes": n, "requests": n, "faults": {...}}). It exits when standard input closes.
"""

import argparse
import json
import os
import random
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import publisher  # noqa: E402

COUNTS = {"handshakes": 0, "requests": 0, "faults": {}}
COUNT_LOCK = threading.Lock()
RNG = random.Random()
CALM = False
LARGE = 1 << 20  # files from this size on are "large"


def count(key):
    with COUNT_LOCK:
        if key in ("handshakes", "requests"):
            COUNTS[key] += 1
        else:
            COUNTS["faults"][key] = COUNTS["faults"].get(key, 0) + 1


def draw(size, path, root):
    """One random fault for a request of a file of this size, as publisher.py's fault keys."""
    with COUNT_LOCK:
        roll = RNG.random()
        cut = RNG.randint(0, max(size - 1, 0))
        pause = RNG.uniform(0.2, 1.5)
    if size >= LARGE and roll < 0.35:
        return "drop", {"drop_after": cut}
    if roll < 0.04:
        return "drop", {"drop_after": cut}
    if roll < 0.07:
        return "503", {"status": 503, "retry_after": "1"}
    if roll < 0.09:
        return "stall", {"stall_after": cut, "stall": pause}
    if roll < 0.10 and 0 < size < LARGE:
        with open(os.path.join(root, path.lstrip("/")), "rb") as f:
            data = bytearray(f.read())
        data[cut] ^= 0x5A
        return "corrupt", {"body_hex": data.hex()}
    return None, {}


class Handler(publisher.Handler):
    scheme = "https"

    def setup(self):
        count("handshakes")  # one per accepted connection: the TLS handshake is done by then
        super().setup()

    def next_fault(self):
        count("requests")
        if CALM:
            return {}
        try:
            size = os.path.getsize(os.path.join(self.root, self.path.lstrip("/")))
        except OSError:
            return {}
        name, fault = draw(size, self.path, self.root)
        if name:
            count(name)
        return fault


def main():
    global CALM
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--seed", default="soak")
    parser.add_argument("--calm", action="store_true")
    args = parser.parse_args()
    RNG.seed(args.seed)
    CALM = args.calm
    ca, cert, key = publisher.make_certs(args.certs)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    handler = type("ChaosHandler", (Handler,), {"root": args.root})
    server = publisher.Server(("127.0.0.1", args.port), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready %d %s" % (server.server_address[1], ca), flush=True)
    for line in sys.stdin:
        if line.strip() == "stats":
            with COUNT_LOCK:
                print(json.dumps(COUNTS), flush=True)
        else:
            print("unknown", flush=True)


if __name__ == "__main__":
    main()
