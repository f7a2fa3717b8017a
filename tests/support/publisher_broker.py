#!/usr/bin/env python3
"""Starts test publishers (publisher.py) for the Windows tests, which run under Wine and cannot
start a Linux program themselves (tests/support/publisher_windows.cpp).

Usage: publisher_broker.py PORT_FILE   (WINEPREFIX names the tests' Wine prefix)

Listens on a free port of 127.0.0.1 and writes its number to PORT_FILE once it does. Each
connection asks for one publisher with its first line,
  "start\\t<port>\\t<root>\\t<certs>\\n"   (port 0: a free one; the folders as Windows names them)
and is then that publisher's standard input and output: the broker relays both ways until the
connection's sending side closes, then closes the publisher's input, waits for it to end (kills
it after 5 s) and closes the connection. A publisher that cannot be started gets one line
"error <why>" in place of its "ready" line.
"""

import os
import socket
import subprocess
import sys
import threading

PUBLISHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "publisher.py")


def unix_path(windows):
    """The Linux path of a Windows path of the Wine prefix: its drive's link in dosdevices,
    which is how Wine maps drives, and the rest of the path below it."""
    drive, rest = windows[:2].lower(), windows[2:].replace("\\", "/")
    base = os.path.realpath(os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive))
    return base + rest


def relay(conn):
    reader = conn.makefile("rb")
    try:
        op, port, root, certs = reader.readline().decode().rstrip("\n").split("\t")
        if op != "start":
            raise ValueError("unknown request " + op)
        proc = subprocess.Popen([sys.executable, PUBLISHER, "--root", unix_path(root),
                                 "--certs", unix_path(certs), "--port", port],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    except (ValueError, OSError, KeyError) as e:
        conn.sendall(("error %s\n" % e).encode())
        conn.close()
        return

    def answers():
        for line in proc.stdout:
            try:
                conn.sendall(line)
            except OSError:
                break
        # The publisher ended (or the connection broke): the test sees the end.
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    pump = threading.Thread(target=answers, daemon=True)
    pump.start()
    try:
        for line in reader:
            proc.stdin.write(line)
            proc.stdin.flush()
    except OSError:
        pass
    try:
        proc.stdin.close()
    except OSError:
        pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    pump.join(timeout=5)
    conn.close()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=relay, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
