#!/usr/bin/env python3
"""Times `quillmere version` and `quillmere list` of each program given, next to the floor of
`gzip -dc | sha256sum` over the same catalog compressed, in one run. The commands take turns
within each round, so that a change in the machine's load falls on all of them alike.
usage: run.py CATALOG.json RUNS NAME=PROGRAM [NAME=PROGRAM ...]"""
import gzip, os, resource, statistics, subprocess, sys, tempfile, time

def timed(cmd, shell):
    """Wall time and CPU time (user + system of the child) of one run, in ms."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, shell=shell, check=True, stdout=subprocess.DEVNULL)
    wall = (time.perf_counter() - t) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000

def main():
    catalog, runs = sys.argv[1], int(sys.argv[2])
    programs = [arg.split("=", 1) for arg in sys.argv[3:]]
    raw = open(catalog, "rb").read()
    with tempfile.NamedTemporaryFile(suffix=".gz", delete=False) as tmp:
        tmp.write(gzip.compress(raw, 9, mtime=0))
    commands = [("process start (/bin/true)", ["/bin/true"], False),
                ("gzip -dc | sha256sum (floor)", f"gzip -dc {tmp.name} | sha256sum", True)]
    for name, program in programs:
        commands += [(f"{name}: version", [program, "version"], False),
                     (f"{name}: list", [program, "list"], False)]
    times = {label: [] for label, _, _ in commands}
    try:
        for _ in range(runs):
            for label, cmd, shell in commands:
                times[label].append(timed(cmd, shell))
    finally:
        os.unlink(tmp.name)
    median = {label: (statistics.median(t[0] for t in ts), statistics.median(t[1] for t in ts))
              for label, ts in times.items()}
    print(f"catalog: {len(raw):,} bytes JSON; medians of {runs} runs (wall, cpu)")
    for label, (wall, cpu) in median.items():
        print(f"{label:32s} {wall:7.2f} ms wall {cpu:7.2f} ms cpu")
    floor = median["gzip -dc | sha256sum (floor)"]
    for name, _ in programs:
        for command in ("version", "list"):
            wall, cpu = median[f"{name}: {command}"]
            print(f"{name} {command} / floor: {wall / floor[0]:5.2f} wall {cpu / floor[1]:5.2f} cpu")

if __name__ == "__main__":
    main()
