#!/usr/bin/env python3
"""Median wall and CPU time of `PROGRAM version` for a dynamic and a static build, run in turns so
that both see the same machine load, and the ratio static / dynamic.
usage: startup.py DYNAMIC STATIC [RUNS]"""
import os, resource, statistics, subprocess, sys, time

def once(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    wall = (time.perf_counter() - t) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000

def libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if "=>" in line or "ld-linux" in line)

def main():
    dynamic, static = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    # The first start of each pays for reading the file from disk; these runs warm the cache.
    for p in (dynamic, static):
        once([p, "version"])
    samples = {dynamic: [], static: []}
    for _ in range(runs):
        for p in (dynamic, static):
            samples[p].append(once([p, "version"]))
    print(f"quillmere version, medians of {runs} runs in turns (wall, cpu)")
    medians = {}
    for name, p in (("dynamic", dynamic), ("static", static)):
        wall = statistics.median(s[0] for s in samples[p])
        cpu = statistics.median(s[1] for s in samples[p])
        medians[name] = (wall, cpu)
        size = os.path.getsize(p) / 1e6
        print(f"{name:8s} {wall:7.2f} ms wall {cpu:7.2f} ms cpu  {libraries(p):2d} shared libraries"
              f"  {size:5.1f} MB  {p}")
    print(f"static / dynamic ratio: {medians['static'][0] / medians['dynamic'][0]:5.2f} wall"
          f" {medians['static'][1] / medians['dynamic'][1]:5.2f} cpu")

if __name__ == "__main__":
    main()
