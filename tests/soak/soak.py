#!/usr/bin/env python3
"""Fault soak of the fetch run: the program fetches the soak collection from a publisher that
drops, refuses, stalls and corrupts at random (chaos_publisher.py), is killed with SIGKILL at
random moments and started again, until a run reports ready. A second run is now and then
started beside the first. Meanwhile every final file is read the moment it appears. Then:
verify is clean, every journal line decodes to a stamp of the catalog, every final file holds
its catalog bytes, nothing exists outside Library, and no two runs ever held the lock.

Usage: soak.py --program P --tree DIR --port N --work DIR [--seconds S] [--seed S]
(--tree is the folder that make_catalog.py wrote for the catalog embedded in P.)
Prints one line per run and "soak passed ..." at the end; exits 1 with the problems otherwise.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROBLEMS = []


def problem(text):
    PROBLEMS.append(text)
    print("PROBLEM: " + text, flush=True)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def is_partial(name):
    return name.endswith(".part") or ".part.rejected-" in name


class Watcher(threading.Thread):
    """Reads every final file under Library/soak when it appears or changes, and looks for
    anything in the destination besides Library."""

    def __init__(self, dest, expected):
        super().__init__(daemon=True)
        self.dest, self.expected = dest, expected
        self.seen = {}  # catalog path -> (inode, size, mtime) last proved
        self.stop = threading.Event()
        self.reads = 0

    def scan(self):
        for name in os.listdir(self.dest):
            if name != "Library":
                problem("entry outside Library: %s" % name)
                return
        root = os.path.join(self.dest, "Library")
        for folder, _, names in os.walk(os.path.join(root, "soak")):
            for name in names:
                if is_partial(name):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, root)
                try:
                    st = os.lstat(full)
                except FileNotFoundError:
                    continue
                key = (st.st_ino, st.st_size, st.st_mtime_ns)
                if self.seen.get(rel) == key:
                    continue
                if rel not in self.expected:
                    problem("unexpected file %s" % rel)
                    self.seen[rel] = key
                    continue
                self.reads += 1
                actual = digest(full)
                if actual != self.expected[rel]:
                    problem("final file %s held wrong bytes (sha256 %s)" % (rel, actual))
                self.seen[rel] = key

    def run(self):
        while not self.stop.is_set():
            if os.path.isdir(self.dest):
                try:
                    self.scan()
                except OSError as e:
                    problem("watcher: %s" % e)
            time.sleep(0.005)


def start_publisher(args, certs):
    pub = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "chaos_publisher.py"), "--root",
         os.path.join(args.tree, "publisher"), "--certs", certs, "--port", str(args.port),
         "--seed", args.seed],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    words = pub.stdout.readline().split()
    if len(words) != 3 or words[0] != "ready":
        sys.exit("publisher did not start")
    return pub, words[2]


def stats(pub):
    pub.stdin.write("stats\n")
    pub.stdin.flush()
    return json.loads(pub.stdout.readline())


def fetch(args, dest, cwd, env, out):
    return subprocess.Popen(
        [args.program, "fetch", "--only=soak", "--dir", dest, "--jobs", "6", "--yes"],
        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, cwd=cwd, env=env)


def wait_for(path, text, proc, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.01)
    return False


def final_checks(args, dest, cwd, env, expected):
    library = os.path.join(dest, "Library")
    v = subprocess.run([args.program, "verify", "--only=soak", "--dir", dest], env=env, cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if v.returncode != 0:
        problem("verify failed (%d): %s" % (v.returncode, v.stderr[-2000:]))
    with open(os.path.join(library, ".quillmere-verified.jsonl"), "rb") as f:
        journal = f.read()
    if journal and not journal.endswith(b"\n"):
        problem("journal ends inside a line")
    stamped = set()
    for number, line in enumerate(journal.split(b"\n")[:-1], 1):
        try:
            record = json.loads(line)
            good = (list(record) == ["path", "sha256", "size", "mtime"]
                    and expected.get(record["path"]) == record["sha256"]
                    and all(type(record[k]) is int for k in ("size", "mtime")))
        except ValueError:
            good = False
        if not good:
            problem("journal line %d does not decode to a catalog stamp: %r" % (number, line[:200]))
        else:
            stamped.add(record["path"])
    if stamped != set(expected):
        problem("journal stamps %d of %d files" % (len(stamped), len(expected)))
    for rel, sha in expected.items():
        full = os.path.join(library, rel)
        if not os.path.isfile(full) or os.path.islink(full) or digest(full) != sha:
            problem("final file %s missing or wrong" % rel)
    if os.listdir(dest) != ["Library"]:
        problem("destination holds %s" % sorted(os.listdir(dest)))
    if os.listdir(cwd):
        problem("working folder holds %s" % sorted(os.listdir(cwd)))
    for folder, dirs, names in os.walk(library):
        for name in names + dirs:
            full = os.path.join(folder, name)
            if os.path.islink(full):
                problem("link in library: %s" % full)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tree", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=float, default=240)
    parser.add_argument("--seed", default="soak")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    rng = random.Random(args.seed)
    with open(os.path.join(args.tree, "expected.json")) as f:
        expected = json.load(f)
    shutil.rmtree(args.work, ignore_errors=True)
    dest, cwd, certs = (os.path.join(args.work, n) for n in ("dest", "cwd", "certs"))
    for d in (dest, cwd, certs):
        os.makedirs(d)
    pub, ca = start_publisher(args, certs)
    env = dict(os.environ, SSL_CERT_FILE=ca)
    env.pop("SSL_CERT_DIR", None)
    watcher = Watcher(dest, expected)
    watcher.start()
    start = time.monotonic()
    runs = kills = refusals = 0
    ready = False
    while not ready and time.monotonic() - start < args.seconds and not PROBLEMS:
        runs += 1
        log = os.path.join(args.work, "run-%03d.log" % runs)
        with open(log, "wb") as out:
            first = fetch(args, dest, cwd, env, out)
        if runs % 3 == 2 and wait_for(log, "Offline guide", first, 20):
            # A second run while the first holds the lock must be refused before it writes.
            second_log = log + ".second"
            with open(second_log, "wb") as out:
                second = fetch(args, dest, cwd, env, out)
            second.wait(60)
            with open(second_log, errors="replace") as f:
                text = f.read()
            if first.poll() is None:
                if "Offline guide" in text or second.returncode == 0:
                    problem("run %d: a second run passed the lock" % runs)
                elif "cannot lock Library" in text:
                    refusals += 1
                else:
                    problem("run %d: second run failed otherwise: %s" % (runs, text[-500:]))
        # The first runs are all killed, at moments spread over preparation and transfer;
        # later ones now and then, so that kills also land in nearly finished runs.
        kill = runs <= 12 or (runs <= 30 and rng.random() < 0.5)
        try:
            first.wait(rng.uniform(0.05, 2.5 if runs <= 12 else 4.0) if kill else max(args.seconds, 1))
        except subprocess.TimeoutExpired:
            first.send_signal(signal.SIGKILL)
            first.wait()
            kills += 1
        with open(log, errors="replace") as f:
            text = f.read()
        status = first.returncode
        if status == 0:
            ready = "Ready. Open Library/" in text
            if not ready:
                problem("run %d succeeded without the ready line" % runs)
        elif status not in (1, -signal.SIGKILL):
            problem("run %d ended with status %d: %s" % (runs, status, text[-2000:]))
        tail = text.strip().splitlines()[-1:] or [""]
        print("run %d: status %d, %s" % (runs, status, tail[0][:120]), flush=True)
    time.sleep(0.1)
    watcher.stop.set()
    watcher.join()
    watcher.scan()
    if not ready and not PROBLEMS:
        problem("not ready after %d runs in %.0f s" % (runs, time.monotonic() - start))
    if ready:
        final_checks(args, dest, cwd, env, expected)
    counts = stats(pub)
    pub.stdin.close()
    pub.wait()
    print("%d runs, %d killed, %d second runs refused by the lock, %d final-file reads, %.0f s, "
          "publisher %s" % (runs, kills, refusals, watcher.reads, time.monotonic() - start,
                            json.dumps(counts)))
    if PROBLEMS:
        print("soak failed: %d problems" % len(PROBLEMS))
        sys.exit(1)
    print("soak passed")


if __name__ == "__main__":
    main()
