#!/usr/bin/env python3
"""Load of the fetch run (see CMakeLists.txt): for 100 and 10,000 small files, six workers,
a calm publisher. Prints the TLS handshakes that the publisher counted (they stay near the
number of workers when connections are reused, instead of growing with the files) and peak
resident memory of three commands on each catalog: plan (the peer: catalog and selection
only), fetch, and a second fetch that the journal answers without transfers.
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


def timed(args, env):
    r = subprocess.run(["/usr/bin/time", "-v", *args], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time.*: (\S+)", r.stderr).group(1)
    return r, peak, wall


def measure(build, count, port, work):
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
    _, plan_peak, _ = timed([program, "plan", "--only=soak", "--dir", dest], env)
    fetch = [program, "fetch", "--only=soak", "--dir", dest, "--jobs", "6", "--yes"]
    first, fetch_peak, wall = timed(fetch, env)
    again, rerun_peak, _ = timed(fetch, env)
    pub.stdin.write("stats\n")
    pub.stdin.flush()
    counts = json.loads(pub.stdout.readline())
    pub.stdin.close()
    pub.wait()
    for r in (first, again):
        if r.returncode != 0 or "Ready." not in r.stdout:
            sys.exit("fetch of %d files failed: %s" % (count, r.stderr[-2000:]))
    return counts["handshakes"], counts["requests"], plan_peak, fetch_peak, rerun_peak, wall


def main():
    build = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 18454
    work = tempfile.mkdtemp()
    try:
        rows = {n: measure(build, n, port, work) for n in (100, 10000)}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for n, (hs, req, plan, fetch, rerun, wall) in rows.items():
        print("%6d files: %3d TLS handshakes for %5d requests (fetch wall %s); peak RSS KiB: "
              "plan %6d, fetch %6d, rerun %6d, fetch - plan %6d"
              % (n, hs, req, wall, plan, fetch, rerun, fetch - plan))
    big, small = rows[10000], rows[100]
    print("handshakes per worker at 10,000 files: %.1f (6 workers)" % (big[0] / 6))
    print("peak RSS ratio 10,000 / 100 files: fetch %.2f, plan %.2f; fetch - plan grows by %d KiB"
          % (big[3] / small[3], big[2] / small[2], (big[3] - big[2]) - (small[3] - small[2])))


if __name__ == "__main__":
    main()
