#!/usr/bin/env bash
# Verify benchmark. Times in one run the verify path (verifyLocal through the driver) against
# `sha256sum -c` and `openssl dgst -sha256` over the same files, best of five interleaved rounds
# each, with the page cache warm, and prints throughputs and ratios. Two libraries:
#   catalog: about 3.3 GB, 8,736 files like the catalog (8 large files of 384 MiB and 8,728
#            small ones of 1 byte to 64 KiB); afterwards it stamps every file in a journal and
#            times a rerun's lookups over all of them, reporting the bytes read meanwhile (none
#            are expected)
#   small:   4,000 small files of 1 byte to about 72 KiB in 40 folders, about 147 MB (the cost
#            per file)
#
# Usage: bench/verify/run.sh [build-dir] [cases]    (default: build, all). cases is "all" or
# one of the names above. The data stays in <build-dir>/bench-verify and
# <build-dir>/bench-verify-small for reruns; delete a folder to regenerate it.
set -euo pipefail

build=$(realpath "${1:-build}")
cases=${2:-all}
driver=$build/bench/verify/bench_verify_driver
ninja -C "$build" bench_verify_driver >/dev/null

generate() {  # folder, large files, small files, largest small file
  [ -f "$1/manifest.tsv" ] && return
  echo "generating $1 ..."
  rm -rf "$1"
  mkdir -p "$1/Library"
  python3 - "$@" <<'PY'
import hashlib, os, random, sys
data, large, small, biggest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
lib = os.path.join(data, "Library")
rng = random.Random(20261220)
files = []
def put(path, chunks):
    full = os.path.join(lib, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    h, size = hashlib.sha256(), 0
    with open(full, "wb") as f:
        for c in chunks:
            f.write(c); h.update(c); size += len(c)
    files.append((path, size, h.hexdigest()))
for i in range(large):
    put("models/large-%d.bin" % i, (os.urandom(1 << 20) for _ in range(384)))
for i in range(small):
    put("docs/d%02d/f%04d.txt" % (i % 40, i), [os.urandom(rng.randint(1, biggest))])
with open(os.path.join(data, "manifest.tsv"), "w") as m, \
     open(os.path.join(data, "sha256sums.txt"), "w") as s, \
     open(os.path.join(data, "paths0"), "wb") as p:
    for path, size, sha in files:
        m.write("%s\t%d\t%s\n" % (path, size, sha))
        s.write("%s  %s\n" % (sha, path))
        p.write(path.encode() + b"\0")
PY
}

now() { date +%s%N; }
keep_best() {  # variable, start
  local t=$(($(now) - $2))
  if [ "${!1}" -eq 0 ] || [ "$t" -lt "${!1}" ]; then printf -v "$1" %d "$t"; fi
}

bench() {  # folder, label
  local data=$1 lib=$1/Library
  local bytes count
  bytes=$(awk -F'\t' '{s += $2} END {printf "%.0f", s}' "$data/manifest.tsv")
  count=$(wc -l < "$data/manifest.tsv")
  # Warm the page cache.
  (cd "$lib" && xargs -0 -a ../paths0 cat > /dev/null)
  run_verify() { "$driver" verify "$data" "$data/manifest.tsv" > /dev/null; }
  run_sha256sum() { (cd "$lib" && sha256sum -c --quiet ../sha256sums.txt); }
  run_openssl() { (cd "$lib" && xargs -0 -s 1000000 -a ../paths0 openssl dgst -sha256 > /dev/null); }
  # Five rounds, the three tools interleaved within each so that a slow spell of the machine
  # hits all of them alike; each tool's best wall-clock time counts, in nanoseconds.
  t_verify=0 t_sha256sum=0 t_openssl=0
  for _ in 1 2 3 4 5; do
    s=$(now); run_verify; keep_best t_verify "$s"
    s=$(now); run_sha256sum; keep_best t_sha256sum "$s"
    s=$(now); run_openssl; keep_best t_openssl "$s"
  done
  report() {
    awk -v name="$1" -v t="$2" -v b="$bytes" \
      'BEGIN { printf "%-22s %8.3f s  %6.2f GB/s\n", name, t / 1e9, b / t }'
  }
  echo "$2 library: $count files, $bytes bytes"
  report "verify (verifyLocal)" "$t_verify"
  report "sha256sum -c" "$t_sha256sum"
  report "openssl dgst -sha256" "$t_openssl"
  awk -v v="$t_verify" -v s="$t_sha256sum" -v o="$t_openssl" -v label="$2" 'BEGIN {
    printf "verify vs sha256sum -c: %.2fx faster\n", s / v
    printf "verify / openssl dgst: %.3f (target at most %s)\n", v / o, label == "small" ? "1.0" : "1.15"
  }'
}

# The ceiling: SHA-256 of one core on 512 KiB blocks already in memory.
openssl speed -evp sha256 -bytes 524288 -seconds 2 2>/dev/null |
  awk '$1 == "sha256" { printf "%-22s %8s    %6.2f GB/s\n", "openssl speed (memory)", "", $2 / 1e6 }'

if [ "$cases" = all ] || [ "$cases" = catalog ]; then
  data=$build/bench-verify
  generate "$data" 8 8728 65536
  bench "$data" catalog
  "$driver" stamp "$data" "$data/manifest.tsv"
  "$driver" journal "$data" "$data/manifest.tsv"
  rm -f "$data/Library/.quillmere-verified.jsonl"
fi
if [ "$cases" = all ] || [ "$cases" = small ]; then
  generate "$build/bench-verify-small" 0 4000 73500
  bench "$build/bench-verify-small" small
fi
