#!/usr/bin/env bash
# Builds the decoder benchmark (Release) and runs it next to DuckDB.
#   bench/parquet/run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$root/build" bench_parquet_decode >/dev/null
cd "$here"
[ -d node_modules ] || npm ci --silent
node bench.mjs "$root/build/bench/parquet/bench_parquet_decode"
