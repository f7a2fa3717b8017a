#!/usr/bin/env bash
# Builds fuzz_parquet with clang, ASan and UBSan, seeds a corpus from the committed fixtures
# and fuzzes for the given number of seconds (default 300). Crashes land in build-fuzz/crashes.
#   fuzz/parquet/run.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
CXX=clang++ CC=clang cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_SANITIZE=address,undefined -DQUILLMERE_TESTS=OFF \
  -DQUILLMERE_BENCH=OFF >/dev/null
ninja -C "$build" fuzz_parquet >/dev/null
mkdir -p "$build/corpus" "$build/crashes"
# Whole-file seeds (first byte 0), and single-chunk seeds (first byte 1): the file's first
# four bytes then give codec, type and row count, and its first page starts the chunk.
python3 - "$root/tests/fixtures/parquet" "$build/corpus" <<'PY'
import os, sys
src, out = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith(".parquet"):
        continue
    data = open(os.path.join(src, name), "rb").read()
    open(os.path.join(out, name), "wb").write(b"\0" + data)
    for codec in range(8):
        for layout in (0x00, 0x80, 0x01, 0x81, 0x02, 0xc0):
            seed = bytes([1, codec, layout, 0x2c, 0x01]) + data[4:4096]
            open(os.path.join(out, f"{name}.chunk{codec}{layout:02x}"), "wb").write(seed)
PY
cd "$build/crashes"
"$build/fuzz/parquet/fuzz_parquet" -max_total_time="${1:-300}" -rss_limit_mb=2048 \
  -max_len=65536 -timeout=10 -print_final_stats=1 "$build/corpus"
