#!/usr/bin/env python3
"""Times the catalog maker measuring a published tree from the demo publisher (nginx, HTTPS,
HTTP/2) next to its peer in one run: `curl -Z --parallel-max 6` into a folder followed by
`sha256sum` over the same files, for 2,000 files of 64 KiB and for one file of 1 GiB; and
`--local` against `sha256sum` over the tree. Prints each ratio and the maker's peak memory.
The demo ports 8443/8444 are shared: run it under `flock /tmp/qm-ports.lock`.
usage: maker.py MAKER [WORKDIR]"""
import json, os, shutil, subprocess, sys, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PRIMARY = "https://127.0.0.1:8443/"


def timed(cmd, **kw):
    """Wall seconds and peak resident memory (MB) of one command, checked."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, **kw)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"failed ({status}): {' '.join(cmd)}")
    return wall, usage.ru_maxrss / 1024


def tree_of(work):
    tree = os.path.join(work, "tree")
    if os.path.exists(os.path.join(tree, "done")):
        return tree
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "small"))
    os.makedirs(os.path.join(tree, "large"))
    for i in range(2000):
        with open(os.path.join(tree, "small", f"f-{i:04d}.bin"), "wb") as f:
            f.write(os.urandom(65536))
    with open(os.path.join(tree, "large", "one.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(1024):
            f.write(block[i:] + block[:i])
    open(os.path.join(tree, "done"), "w").close()
    return tree


def source_of(paths):
    groups = {}
    for p in paths:
        gid = p.split("/")[0]
        groups.setdefault(gid, []).append({"path": p, "url": PRIMARY + p, "source": 0})
    return {"edition": "bench", "groups": [
        {"id": gid, "title": gid, "note": "", "use": "", "tier": 1, "section": "reference", "trial": True,
         "files": files, "sources": [{"name": "bench", "url": PRIMARY, "rights": "none", "version": ""}]}
        for gid, files in groups.items()]}


def main():
    maker = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/quillmere-maker-bench")
    os.makedirs(work, exist_ok=True)
    tree = tree_of(work)
    state = os.path.join(work, "state")
    out = subprocess.run([os.path.join(ROOT, "tools/demo/publisher"), "start", "--tree", tree, "--state", state],
                         check=True, capture_output=True, text=True).stdout
    ca = [l.split("=", 1)[1] for l in out.splitlines() if l.startswith("SSL_CERT_FILE=")][0]
    env = dict(os.environ, SSL_CERT_FILE=ca)
    try:
        cases = [("2,000 files of 64 KiB", [f"small/f-{i:04d}.bin" for i in range(2000)]),
                 ("one file of 1 GiB", ["large/one.bin"])]
        for name, paths in cases:
            src = os.path.join(work, "source.json")
            with open(src, "w") as f:
                json.dump(source_of(paths), f)
            got = os.path.join(work, "curl")
            shutil.rmtree(got, ignore_errors=True)
            os.makedirs(got)
            with open(os.path.join(work, "curl.cfg"), "w") as f:
                for i, p in enumerate(paths):
                    f.write(f'url = "{PRIMARY}{p}"\noutput = "{got}/{i}"\n')
            cache = os.path.join(work, "catalog.json.cache.jsonl")
            if os.path.exists(cache):
                os.unlink(cache)
            curl, _ = timed(["curl", "-sS", "-Z", "--parallel-max", "6", "--cacert", ca, "-K", os.path.join(work, "curl.cfg")],
                            stderr=subprocess.DEVNULL)
            sums, _ = timed(["sha256sum"] + [os.path.join(got, str(i)) for i in range(len(paths))])
            made, mem = timed([maker, "--source", src, "--catalog", os.path.join(work, "catalog.json"), "--jobs", "6"],
                              env=env, stderr=subprocess.DEVNULL)
            os.unlink(cache)
            peer = curl + sums
            print(f"{name:24s} maker {made:6.2f} s ({mem:5.1f} MB peak)   curl -Z + sha256sum {peer:6.2f} s "
                  f"({curl:.2f} + {sums:.2f})   ratio {made / peer:5.2f}")
            shutil.rmtree(got)
        paths = [f"small/f-{i:04d}.bin" for i in range(2000)] + ["large/one.bin"]
        src = os.path.join(work, "source.json")
        with open(src, "w") as f:
            json.dump(source_of(paths), f)
        local, mem = timed([maker, "--source", src, "--catalog", os.path.join(work, "catalog.json"), "--local", tree,
                            "--jobs", "6", "--cache", os.path.join(work, "local-cache.jsonl")], env=env, stderr=subprocess.DEVNULL)
        os.unlink(os.path.join(work, "local-cache.jsonl"))
        sums, _ = timed(["sha256sum"] + [os.path.join(tree, p) for p in paths])
        print(f"{'--local, whole tree':24s} maker {local:6.2f} s ({mem:5.1f} MB peak)   sha256sum {sums:6.2f} s   "
              f"ratio {local / sums:5.2f}")
    finally:
        subprocess.run([os.path.join(ROOT, "tools/demo/publisher"), "stop", "--state", state], check=False)


if __name__ == "__main__":
    main()
