#!/usr/bin/env python3
"""End-to-end tests of the Windows build: quillmere.exe run under Wine against the local test
publisher (tests/support/publisher.py), with exact output, exit status and files compared.

Usage: e2e.py BUILD_DIR   (the folder of scripts/build-windows --tests, with its wine-run)

The fetch catalog names port 18443 on 127.0.0.1; the caller holds /tmp/qm-ports.lock. Each
case prints "ok <name>" or "FAIL <name>: <what>"; the exit status is 1 when any case failed.
"""

import concurrent.futures
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1])
WINE_RUN = os.path.join(BUILD, "wine-run")
PORT = 18443
FAILURES = []


# Destinations live on drive D:, which the Wine prefix maps to a folder of ours. (On drive Z:,
# the whole Linux file system, Wine asks a device it cannot open for the volume label and says
# so on standard error, which would end up in the program's output.)
DRIVE = tempfile.mkdtemp(prefix="qm-win-drive-")
_link = os.path.join(BUILD, "wine", "dosdevices", "d:")
if os.path.lexists(_link):
    os.remove(_link)
os.symlink(DRIVE, _link)


def windows_path(path):
    """The path as the program under Wine sees it: D: for our drive, else Z: (the Linux root)."""
    if path.startswith(DRIVE + "/"):
        return "D:" + path[len(DRIVE):].replace("/", "\\")
    return "Z:" + path.replace("/", "\\")


def destination():
    return tempfile.mkdtemp(prefix="dest-", dir=DRIVE)


def make_certs(folder):
    """The test authority and server certificate the publisher would make, with 127.0.0.1 as a
    DNS name as well: curl's Schannel backend, given a CA file, matches the host against the
    certificate's DNS names only. The publisher uses certificates it finds in its folder."""
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    p = lambda name: os.path.join(folder, name)
    ssl = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    ssl("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=Quillmere Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    ssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", ext)


class Publisher:
    def __init__(self, files):
        self.root = tempfile.mkdtemp(prefix="qm-win-pub-")
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(self.root, rel)), exist_ok=True)
            with open(os.path.join(self.root, rel), "wb") as f:
                f.write(data)
        self.certs = tempfile.mkdtemp(prefix="qm-win-certs-")
        make_certs(self.certs)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "tests/support/publisher.py"), "--root", self.root,
             "--certs", self.certs, "--port", str(PORT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        if not ready or ready[0] != "ready":
            raise SystemExit("the test publisher did not start")
        self.ca = ready[3]

    def command(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def fault(self, path, **fault):
        self.command(op="fault", path=path, fault=fault)

    def log(self):
        return json.loads(self.command(op="log"))

    def clear(self):
        self.command(op="clear")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.certs, ignore_errors=True)


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err


def run(program, args, stdin=b"", interrupt_after=None, env_extra=None):
    """Runs program.exe under Wine. interrupt_after: seconds after which SIGINT reaches the
    process group, which Wine turns into a console Ctrl+C event."""
    env = dict(os.environ)
    # The trust store is the case's to choose, never this machine's.
    env.pop("SSL_CERT_FILE", None)
    env.pop("SSL_CERT_DIR", None)
    env.update(env_extra or {})
    proc = subprocess.Popen([WINE_RUN, program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, start_new_session=True)
    timer = None
    if interrupt_after is not None:
        timer = threading.Timer(interrupt_after, lambda: os.killpg(proc.pid, signal.SIGINT))
        timer.start()
    out, err = proc.communicate(stdin, timeout=120)
    if timer:
        timer.cancel()
    return Result(proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def check(name, condition, detail=""):
    if condition:
        print("ok   %s" % name, flush=True)
    else:
        FAILURES.append(name)
        print("FAIL %s: %s" % (name, detail), flush=True)


def human(n):
    for unit, name in ((10**12, "TB"), (10**9, "GB"), (10**6, "MB"), (10**3, "kB")):
        if n >= unit:
            return "%.2f %s" % (n / unit, name)
    return "%d B" % n


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fetch_cases():
    big = bytes(((i * 7 + i // 4093) & 0xFF) for i in range(3 << 20))
    assert hashlib.sha256(big).hexdigest() == "57d03ebd15273934dda34cb219c99da92d7d84ab75d4115430430d7ce633424c"
    small = b"hello quillmere\n"
    pub = Publisher({"e2e/big.bin": big, "e2e/small.txt": small})
    exe = os.path.join(BUILD, "e2e/fetch/quillmere.exe")
    env = {"SSL_CERT_FILE": windows_path(pub.ca)}
    try:
        dest = destination()
        wdest = windows_path(dest)
        lib = os.path.join(dest, "Library")

        def fetch_in(folder, **kw):
            return run(exe, ["fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir", folder], env_extra=env, **kw)

        def fetch(**kw):
            return fetch_in(wdest, **kw)

        # The one line that writes "/" after Library on every system.
        ready = "Ready. Open Library/START.html and run verify to reread the files from disk.\n"
        r = fetch()
        tail = ("\nOffline guide   " + wdest + "\\Library\\START.html\n\n"
                "  [1/2]  3.15 MB  e2e/big.bin\n"
                "  [2/2]  16 B  e2e/small.txt\n"
                "\n2 of 2 ready. 0 reused from the verification log. 3.15 MB received.\n" + ready)
        check("fetch: a whole run", r.status == 0 and r.err == "" and r.out.endswith(tail), repr(r.out[-400:]) + repr(r.err))
        check("fetch: files proved and in place",
              read(os.path.join(lib, "e2e/big.bin")) == big and read(os.path.join(lib, "e2e/small.txt")) == small)

        pub.clear()
        r = fetch()
        check("fetch: a rerun reuses the verification log",
              r.status == 0 and r.out.endswith("\n2 of 2 ready. 2 reused from the verification log. 0 B received.\n" + ready)
              and pub.log() == [], repr(r.out[-300:]))

        r = run(exe, ["verify", "--only", "e2e", "--dir", wdest], env_extra=env)
        check("verify: every file rereads", r.status == 0 and r.out.endswith(
            "  Destination   %s\\Library\n  Verified 3.15 MB  \u2022  2 / 2 files checked\n"
            "Every selected file matches the catalog.\n" % wdest), repr(r.out[-300:]) + repr(r.err))
        data = bytearray(big)
        data[12345] ^= 1
        with open(os.path.join(lib, "e2e/big.bin"), "wb") as f:
            f.write(data)
        r = run(exe, ["verify", "--only", "e2e", "--dir", wdest], env_extra=env)
        check("verify: a changed byte is caught", r.status == 1 and "CHECK FAILED  e2e/big.bin" in r.err,
              repr(r.out[-300:]) + repr(r.err))
        shutil.rmtree(dest)

        # Ctrl+C: Wine delivers SIGINT to a console program as CTRL_C_EVENT.
        dest = destination()
        wdest = windows_path(dest)
        lib = os.path.join(dest, "Library")
        pub.clear()
        pub.fault("/e2e/big.bin", stall_after=1048576, stall=30)
        started = time.monotonic()
        r = fetch(interrupt_after=4)
        check("Ctrl+C pauses the run", r.status == 1 and time.monotonic() - started < 25 and
              r.err.endswith("\nQuillmere: paused. Run the same command again to resume\n") and
              r.out.endswith("\n0 of 2 ready. 0 reused from the verification log. 1.05 MB received.\n"),
              repr(r.out[-300:]) + repr(r.err))
        held = os.path.getsize(os.path.join(lib, "e2e/big.bin.part"))
        pub.clear()
        r = fetch()
        log = [e for e in pub.log() if e.get("path") == "/e2e/big.bin"]
        check("the next run resumes from the partial file",
              r.status == 0 and held == 1048576 and read(os.path.join(lib, "e2e/big.bin")) == big and
              not os.path.exists(os.path.join(lib, "e2e/big.bin.part")) and len(log) == 1 and
              dict((k.lower(), v) for k, v in log[0]["headers"]).get("range") == "bytes=%d-" % held and
              r.out.endswith("\n2 of 2 ready. 0 reused from the verification log. %s received.\n%s" %
                             (human(len(big) - held + 16), ready)),
              repr(r.out[-300:]) + repr(r.err) + repr(log))
        shutil.rmtree(dest)

        # Another program holding the partial file as indexers and backup tools do (reading,
        # sharing reading and writing, not deletion). One that comes while the run holds the
        # file is turned away, so the finishing goes through.
        holder = os.path.join(BUILD, "e2e/holder.exe")
        dest = destination()
        wdest = windows_path(dest)
        part = os.path.join(dest, "Library/e2e/big.bin.part")
        pub.clear()
        pub.fault("/e2e/big.bin", stall_after=1048576, stall=3)
        first = subprocess.Popen([WINE_RUN, exe, "fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir", wdest],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ, **env))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not (os.path.exists(part) and os.path.getsize(part) >= 1048576):
            time.sleep(0.1)
        held = subprocess.Popen([WINE_RUN, holder, windows_path(part), "8"], stdout=subprocess.PIPE)
        said = held.stdout.readline().decode().strip()
        out, err = first.communicate(timeout=60)
        held.kill()
        held.wait()
        check("a holder that comes during the run is turned away and the run finishes",
              said == "refused 32" and first.returncode == 0 and err == b"" and
              out.decode().endswith("\n2 of 2 ready. 0 reused from the verification log. 3.15 MB received.\n" + ready) and
              read(os.path.join(dest, "Library/e2e/big.bin")) == big and not os.path.exists(part),
              repr((said, first.returncode, out[-200:], err)))
        shutil.rmtree(dest)

        # One that held the partial file of an earlier run before this run opened it: the run
        # resumes beside it and drops the partial name once the holder has let go.
        dest = destination()
        wdest = windows_path(dest)
        part = os.path.join(dest, "Library/e2e/big.bin.part")
        os.makedirs(os.path.dirname(part))
        with open(part, "wb") as f:
            f.write(big[:1048576])
        pub.clear()
        pub.fault("/e2e/big.bin", stall_after=1000, stall=3)
        held = subprocess.Popen([WINE_RUN, holder, windows_path(part), "2"], stdout=subprocess.PIPE)
        said = held.stdout.readline().decode().strip()
        r = fetch_in(wdest)
        held.wait()
        check("a holder that was there first delays the resume but does not stop it",
              said == "held" and r.status == 0 and r.err == "" and
              r.out.endswith("\n2 of 2 ready. 0 reused from the verification log. %s received.\n%s" %
                             (human(len(big) - 1048576 + 16), ready)) and
              read(os.path.join(dest, "Library/e2e/big.bin")) == big and not os.path.exists(part),
              repr((said, r.status, r.out[-200:], r.err)))
        shutil.rmtree(dest)

        # What the TLS library calls the end of a connection: a body without a length ends
        # with its connection, and a connection dropped mid-body is retried, in the same words
        # as on Linux (Wine's Schannel reports a close_notify as an abrupt close).
        dest = destination()
        wdest = windows_path(dest)
        pub.clear()
        pub.fault("/e2e/big.bin", drop_after=1000)
        pub.fault("/e2e/small.txt", no_length=True)
        r = run(exe, ["fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir", wdest], env_extra=env)
        check("a dropped connection is an unexpected EOF and a body without a length ends with its connection",
              r.status == 0 and r.err == "  Retry in 1s   e2e/big.bin   unexpected EOF\n" and
              r.out.endswith("\n2 of 2 ready. 0 reused from the verification log. 3.15 MB received.\n" + ready) and
              read(os.path.join(dest, "Library/e2e/small.txt")) == small,
              repr(r.out[-300:]) + repr(r.err))
        shutil.rmtree(dest)

        # A digest mismatch: the publisher serves other bytes of the right length.
        dest = destination()
        wdest = windows_path(dest)
        pub.clear()
        for _ in range(8):
            pub.fault("/e2e/small.txt", body_hex=(b"HELLO quillmere\n").hex())
        r = run(exe, ["fetch", "--only", "e2e", "--yes", "--jobs", "2", "--dir", wdest], env_extra=env)
        rejected = "e2e\\small.txt.part.rejected-" + hashlib.sha256(b"HELLO quillmere\n").hexdigest()[:12]
        check("a digest mismatch fails the file, keeps nothing under its name and names the rejected file natively",
              r.status == 1 and
              "FAILED  e2e/small.txt   SHA-256 mismatch. Unverified bytes retained in %s\n" % rejected in r.err and
              not os.path.exists(os.path.join(dest, "Library/e2e/small.txt")) and
              os.path.exists(os.path.join(dest, "Library", rejected.replace("\\", "/"))),
              repr(r.out[-300:]) + repr(r.err))
        shutil.rmtree(dest)

        # A certificate that the authority in SSL_CERT_FILE does not vouch for is refused, and
        # not retried. Only this path can be checked under Wine: without SSL_CERT_FILE the check
        # is Schannel's against Windows' store, and Wine's Schannel accepts any certificate.
        dest = destination()
        wdest = windows_path(dest)
        pub.clear()
        other = {"SSL_CERT_FILE": windows_path(os.path.join(pub.certs, "other-ca.pem"))}
        r = run(exe, ["fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir", wdest], env_extra=other)
        advice = ("). Check the system clock and the address, or trust the publisher's authority in the "
                  "system's certificate store or with SSL_CERT_FILE set to a PEM bundle\n")
        failures = [line for line in r.err.splitlines(True) if line.startswith("FAILED  ")]
        check("a certificate that SSL_CERT_FILE's authority does not vouch for is refused at once",
              r.status == 1 and "Retry in" not in r.err and len(failures) == 2 and
              all("   transfer failed (" in line and line.endswith(advice) for line in failures) and
              r.err.endswith("\nQuillmere: 2 failures. Check the messages above and rerun fetch to resume\n") and
              not os.path.exists(os.path.join(dest, "Library/e2e/big.bin")),
              repr(r.err))
        shutil.rmtree(dest)

        # The lock: a second run while the first one holds it fails at once.
        dest = destination()
        wdest = windows_path(dest)
        pub.clear()
        pub.fault("/e2e/big.bin", wait_for="go")
        first = subprocess.Popen([WINE_RUN, exe, "fetch", "--only", "e2e", "--yes", "--jobs", "1", "--dir", wdest],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=dict(os.environ, **env))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(e.get("path") == "/e2e/big.bin" for e in pub.log()):
            time.sleep(0.2)
        started = time.monotonic()
        r = fetch()
        lock_text = "\nQuillmere: cannot lock Library. Close other builders or check filesystem locking support (lock .quillmere.lock: "
        check("a second run meets the lock and does not wait",
              r.status == 1 and r.err.startswith(lock_text) and time.monotonic() - started < 15, repr(r.err))
        pub.command(op="release", name="go")
        out, err = first.communicate(timeout=60)
        check("the first run finishes once released", first.returncode == 0, repr(err))
        shutil.rmtree(dest)
    finally:
        pub.close()


def cli_cases():
    exe = os.path.join(BUILD, "quillmere.exe")
    r = run(exe, ["version"])
    check("version names windows/amd64", r.status == 0 and "• windows/amd64\n" in r.out, repr(r.out))
    r = run(exe, ["FETCH"])
    check("an unknown command", r.status == 1 and r.err == "\nQuillmere: unknown command \"FETCH\". Run quillmere help\n",
          repr(r.err))
    r = run(exe, ["plan", "--jobs", "7"])
    check("UTF-8 messages reach a pipe unchanged",
          r.status == 1 and r.err == "\nQuillmere: use 1\u20136 jobs and 1\u2013200 search results\n", repr(r.err))
    # A bare start pauses after the error; end of input ends the pause.
    damaged = os.path.join(BUILD, "e2e/damaged/quillmere.exe")
    r = run(damaged, [], stdin=b"\n")
    check("a bare start pauses before closing",
          r.status == 1 and r.out == "Press Enter to close. " and r.err.startswith("\nQuillmere: "), repr(r.out) + repr(r.err))
    # Every run's error line reaches its pipe before the process ends: a few hundred quick runs,
    # eight at a time, each checked whole. Now and then (about 1 in 3,000 runs on a busy machine)
    # Wine cannot set up a new process at all ("virtual_alloc_first_teb wine: failed to map the
    # shared user data: c0000018") and ends it with status 1 before any of the program runs;
    # with Wine's diagnostics off that looks like a lost line. Wine's own errors of that stage
    # are let through here, and such a run is started once more: it says nothing of the program.
    not_started = "err:virtual:virtual_alloc_first_teb"

    def quick(_):
        for _attempt in range(3):
            r = run(exe, ["plan", "--jobs", "7"], env_extra={"WINEDEBUG": "-all,err+virtual"})
            if not r.err.startswith(not_started):
                break
        return r

    runs = 300
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(quick, range(runs)))
    lost = [(r.status, r.out, r.err) for r in results
            if (r.status, r.out, r.err) != (1, "", "\nQuillmere: use 1\u20136 jobs and 1\u2013200 search results\n")]
    check("%d quick runs each print their error line" % runs, not lost, "%d runs: %r" % (len(lost), lost[:3]))
    dest = destination()
    r = run(exe, ["plan", "--only", "first", "--dir", windows_path(dest) + "\\none"])
    check("a missing destination is named in Windows' form",
          r.status == 1 and r.err == "\nQuillmere: destination must already exist. Check the mount at %s\\none\n" % windows_path(dest),
          repr(r.err))
    shutil.rmtree(dest)


def paper_cases():
    exe = os.path.join(BUILD, "quillmere.exe")
    dest = destination()
    lib = os.path.join(dest, "Library")
    for folder in ("paper-index", "paper-sample", "paper-text", "paper-pdf"):
        shutil.copytree(os.path.join(SOURCE, "tests/fixtures/papers", folder), os.path.join(lib, folder))
    linux = os.path.join(SOURCE, "build/quillmere")
    wdest = windows_path(dest)
    for args in (["papers", "solar", "cells"], ["papers", "--abstract", "--limit", "3", "quantum"]):
        r = run(exe, args[:1] + ["--dir", wdest] + args[1:])
        want = subprocess.run([linux, args[0], "--dir", dest] + args[1:], capture_output=True, text=True) \
            if os.path.exists(linux) else None
        same = want is None or (r.out == want.stdout and r.status == want.returncode)
        check("%s: as the Linux build answers" % " ".join(args), r.status in (0, 1) and same,
              repr(r.out[-300:]) + repr(r.err) + (repr(want.stdout[-300:]) if want else ""))
    shutil.rmtree(dest)


def main():
    cli_cases()
    paper_cases()
    fetch_cases()
    shutil.rmtree(DRIVE, ignore_errors=True)
    os.remove(_link)
    if FAILURES:
        print("%d end-to-end case(s) failed under Wine" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
