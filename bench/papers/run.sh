#!/usr/bin/env bash
# The paper benchmark. Writes the synthetic shards under build/bench-papers (once), builds the
# driver, then in one run:
#   - search of the ~3.15 million-paper index shard in title and abstract mode with a query that
#     matches nothing (so every row group is read), against DuckDB on one thread and on all;
#     peak memory and system time of our search from /usr/bin/time -v;
#   - the one-thread floor of each mode: the time our reader takes only to decompress and decode
#     the title column (with abstracts, the title and abstract columns), and the same with the
#     "paper_id" column that the search reads as well;
#   - pdf export over 64 sorted PDF shards: shards opened (footer reads) and bytes read.
# Usage: bench/papers/run.sh [build folder]   (environment PAPERS=n writes a smaller index)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
data="$build/bench-papers"
papers="${PAPERS:-3150000}"

(cd "$here" && { [ -d node_modules ] || npm ci --silent; })
cmake --build "$build" --target paper_bench >/dev/null
bench="$build/bench/papers/paper_bench"

index="$data/search/Library/paper-index/index.parquet"
if [ ! -f "$index" ] || [ "$(cat "$data/search.papers" 2>/dev/null)" != "$papers" ]; then
  mkdir -p "$(dirname "$index")"
  echo "writing the index shard ($papers papers) ..."
  node "$here/generate.mjs" index "$index" "$papers"
  echo "$papers" >"$data/search.papers"
fi
pdfs="$data/pdf/Library/paper-pdf"
if [ ! -f "$pdfs/pdf-63.parquet" ]; then
  echo "writing 64 PDF shards ..."
  node "$here/generate.mjs" pdf "$pdfs" 64
fi
echo "index shard: $(du -h "$index" | cut -f1)"

peak() { awk -F': ' '/Maximum resident set size/ {printf "%.1f MB", $2 / 1024}' "$1"; }
system() { awk -F': ' '/System time/ {printf "%s s", $2}' "$1"; }
secs() { sed -n 's/.*: \([0-9.]*\) s,.*/\1/p' "$1" | head -1; }
min() { sort -g | head -1; }

# Each figure is the best of several rounds (seven of title mode, which takes about half a second
# a run and so is the most at the mercy of a busy moment, three of abstract mode), and every round
# runs ours, DuckDB on one thread and on all, and the floors in turn: the machine may be busy
# with other work, and a change in its load then falls on all of them alike. Ratios are of
# times: below 1 means quillmere took less time than the peer.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a / b}'; }
word=zzyzx
for mode in title abstract; do
  flag=""; columns=title; rounds=7
  [ "$mode" = abstract ] && { flag=--abstract; columns=title,abstract; rounds=3; }
  rm -f "$data"/times-*.txt
  for run in $(seq "$rounds"); do
    /usr/bin/time -v "$bench" papers "$data/search" "$word" $flag >/dev/null 2>"$data/ours-$run.txt" || true
    secs "$data/ours-$run.txt" >>"$data/times-ours.txt"
    for threads in 1 "$(nproc)"; do
      node "$here/duckdb_search.mjs" "$index" "$word" "$mode" "$threads" |
        sed -n 's/.*: \([0-9.]*\) s,.*/\1/p' >>"$data/times-duck$threads.txt"
    done
    for cols in "$columns" "paper_id,$columns"; do
      "$bench" floor "$data/search" "$cols" 2>"$data/floor.txt"
      secs "$data/floor.txt" >>"$data/times-floor-$cols.txt"
    done
  done
  ours=$(min <"$data/times-ours.txt")
  grep '^quillmere' "$data/ours-1.txt" | sed 's/: [0-9.]* s,/:/'
  echo "  quillmere $mode mode: $ours s (best of $rounds), peak memory $(peak "$data/ours-1.txt"),\
 system time $(system "$data/ours-1.txt")"
  for threads in 1 "$(nproc)"; do
    duck=$(min <"$data/times-duck$threads.txt")
    echo "  duckdb $mode mode, $threads thread(s): $duck s; quillmere takes $(ratio "$ours" "$duck") its time"
  done
  for cols in "$columns" "paper_id,$columns"; do
    low=$(min <"$data/times-floor-$cols.txt")
    echo "  floor, decompress and decode $cols: $low s; quillmere takes $(ratio "$ours" "$low") of it"
  done
done

# The PDF export: an ID in the middle of shard 41, so the binary search probes several footers.
id="$(node -e "const i = 41 * 400 + 123; const m = 3 + Math.floor(i / 14000);
  console.log(String(7 + Math.floor(m / 12)).padStart(2, '0') + String(1 + m % 12).padStart(2, '0') + '.' + String(1 + i % 14000).padStart(5, '0'))")"
rm -rf "$data/pdf/Library/Exports"
total=$(du -cb "$pdfs"/*.parquet | tail -1 | cut -f1)
if command -v strace >/dev/null; then
  strace -f -e trace=openat,openat2 -o "$data/pdf-trace.txt" "$bench" pdf "$data/pdf" "$id" 2>"$data/ours-pdf.txt"
  grep '^quillmere' "$data/ours-pdf.txt"
  echo "  shards opened (footer reads): $(grep -c '\.parquet' "$data/pdf-trace.txt"), of 64 ($total bytes in all)"
else
  "$bench" pdf "$data/pdf" "$id"
  echo "  strace is not installed: shards opened not counted ($total bytes in all shards)"
fi
