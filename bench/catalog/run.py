#!/usr/bin/env python3
"""Times `quillmere version` and `quillmere list` built with a catalog of the published edition's size, next to the
floor of `gzip -dc | sha256sum` over the same compressed catalog, in one run.
usage: run.py PROGRAM CATALOG.json [RUNS]"""
import gzip, os, resource, statistics, subprocess, sys, tempfile, time

def median_ms(cmd, runs, shell=False):
    """Median wall time and median CPU time (user + system of the children) in ms."""
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run(cmd, shell=shell, check=True, stdout=subprocess.DEVNULL)
        walls.append((time.perf_counter() - t) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
    return statistics.median(walls), statistics.median(cpus)

def main():
    program, catalog = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    raw = open(catalog, "rb").read()
    with tempfile.NamedTemporaryFile(suffix=".gz", delete=False) as tmp:
        tmp.write(gzip.compress(raw, 9, mtime=0))
    try:
        empty = median_ms(["/bin/true"], runs)
        version = median_ms([program, "version"], runs)
        listing = median_ms([program, "list"], runs)
        floor = median_ms(f"gzip -dc {tmp.name} | sha256sum", runs, shell=True)
    finally:
        os.unlink(tmp.name)
    print(f"catalog: {len(raw):,} bytes JSON; medians of {runs} runs (wall, cpu)")
    for name, (wall, cpu) in [("process start (/bin/true)", empty), ("quillmere version", version),
                              ("quillmere list", listing), ("gzip -dc | sha256sum (floor)", floor)]:
        print(f"{name:32s} {wall:7.2f} ms wall {cpu:7.2f} ms cpu")
    print(f"version / floor ratio:           {version[0] / floor[0]:7.2f} wall {version[1] / floor[1]:7.2f} cpu")

if __name__ == "__main__":
    main()
