#!/usr/bin/env python3
"""Load of the fetch run (see CMakeLists.txt): for 100 and 10,000 small files, six workers,
a calm publisher. Prints the TLS handshakes (which stay near the number of workers when
connections are reused, instead of growing with the files) and the peak resident memory (flat
from 100 to 10,000 files), with the ratios of the large run to the small one.
Usage: run.py BUILD_DIR [PORT]"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLISHER = os.path.join(HERE, "..", "..", "tests", "soak", "chaos_publisher.py")


def run(build, count, port, work):
    tree = os.path.join(build, "bench", "load", "tree-%d" % count)
    program = os.path.join(build, "bench", "load", "program-%d" % count, "quillmere")
    dest = os.path.join(work, "dest-%d" % count)
    certs = os.path.join(work, "certs")
    os.makedirs(dest)
    os.makedirs(certs, exist_ok=True)
    pub = subprocess.Popen([sys.executable, PUBLISHER, "--root", os.path.join(tree, "publisher"),
                            "--certs", certs, "--port", str(port), "--calm"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ca = pub.stdout.readline().split()[2]
    env = dict(os.environ, SSL_CERT_FILE=ca)
    env.pop("SSL_CERT_DIR", None)
    r = subprocess.run(["/usr/bin/time", "-v", program, "fetch", "--only=soak", "--dir", dest,
                        "--jobs", "6", "--yes"], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    pub.stdin.write("stats\n")
    pub.stdin.flush()
    counts = json.loads(pub.stdout.readline())
    pub.stdin.close()
    pub.wait()
    if r.returncode != 0 or "Ready." not in r.stdout:
        sys.exit("run of %d files failed: %s" % (count, r.stderr[-2000:]))
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", r.stderr).group(1)
    return counts["handshakes"], counts["requests"], peak, wall


def main():
    build = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 18454
    work = tempfile.mkdtemp()
    try:
        rows = {n: run(build, n, port, work) for n in (100, 10000)}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for n, (hs, req, peak, wall) in rows.items():
        print("%6d files: %5d TLS handshakes for %6d requests, peak RSS %7d KiB, wall %s"
              % (n, hs, req, peak, wall))
    print("handshakes per worker at 10,000 files: %.1f (6 workers)" % (rows[10000][0] / 6))
    print("peak RSS ratio 10,000 / 100 files: %.2f" % (rows[10000][2] / rows[100][2]))


if __name__ == "__main__":
    main()
