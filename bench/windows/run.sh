#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, in the same run, on the same local
# publisher (tools/demo/publisher: nginx over HTTPS on loopback, on two free ports):
#   fetch   the demo edition, 1 job and 2 jobs, into an empty folder
#   verify  the fetched demo edition
#   fetch   one 1 GiB file of random bytes, 1 job
#   verify  that file
#   start   `version`, which loads the catalog and prints two lines: the cost of a process
#           start, which every other case pays once
# Both programs are built for the run around a catalog of its own: the demo catalog with the
# publisher's ports, plus a collection "big" that holds the 1 GiB file (build/bench-windows/linux
# and build/bench-windows/windows; a rerun relinks only). Each case runs both programs in turns
# (rounds times) and prints the median times and the ratio Windows / Linux.
#   usage: bench/windows/run.sh [rounds] [cases]   (default 3 rounds, cases "all" or a
#          comma-separated list of demo, big, start)
# Needs the packages of scripts/install-deps and the mingw libraries of scripts/build-windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
rounds=${1:-3}
cases=,${2:-all},
wants() { [ "$cases" = ",all," ] || [[ "$cases" == *",$1,"* ]]; }
work=$root/build/bench-windows
mkdir -p "$work/www/big"
rm -rf "$work/l" "$work/w"

# The served tree: the demo edition, and the 1 GiB file made once and kept for later runs.
tools/demo/generate >/dev/null
find "$work/www" -mindepth 1 -maxdepth 1 ! -name big -exec rm -rf {} +
cp -a "$root/build/demo/publish/." "$work/www/"
big=$work/www/big/one.bin
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" != $((1 << 30)) ]; then
  head -c $((1 << 30)) /dev/urandom >"$big.tmp" && mv "$big.tmp" "$big"
fi
[ -f "$big.sha" ] && [ "$big.sha" -nt "$big" ] || sha256sum "$big" | cut -d' ' -f1 >"$big.sha"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
primary=$(free_port)
mirror=$(free_port)
while [ "$mirror" = "$primary" ]; do mirror=$(free_port); done

. scripts/wine.sh
trap 'tools/demo/publisher stop --state "$work/publisher" >/dev/null 2>&1 || true; wine_stop' EXIT
tools/demo/publisher start --tree "$work/www" --state "$work/publisher" --ports "$primary,$mirror" >/dev/null
ca=$work/publisher/ca.pem

# The demo catalog on these ports, with the collection "big" after it.
python3 - "$root/catalog/demo.json" "$work/catalog.json" "$primary" "$mirror" "$(cat "$big.sha")" <<'PY'
import json, sys
src, dst, primary, mirror, digest = sys.argv[1:]
text = open(src, encoding="utf-8").read()
text = text.replace("https://127.0.0.1:8443/", "https://127.0.0.1:%s/" % primary)
text = text.replace("https://127.0.0.1:8444/", "https://127.0.0.1:%s/" % mirror)
catalog = json.loads(text)
size = 1 << 30
catalog["groups"].append({
    "id": "big", "title": "One large file (benchmark)", "note": "Random bytes.", "use": "Timing.",
    "tier": 3, "section": "reference", "bytes": size, "trial": False, "count": 1,
    "sources": [{"name": "Benchmark", "url": "https://127.0.0.1:%s/" % primary,
                 "rights": "none", "version": "1"}],
    "files": [{"path": "big/one.bin", "size": size, "sha256": digest,
               "url": "https://127.0.0.1:%s/big/one.bin" % primary, "source": 0}]})
with open(dst + ".tmp", "w", encoding="utf-8") as f:
    json.dump(catalog, f, ensure_ascii=False, indent=1)
PY
# Rewritten only when the ports changed: an unchanged catalog relinks nothing.
cmp -s "$work/catalog.json.tmp" "$work/catalog.json" || mv "$work/catalog.json.tmp" "$work/catalog.json"
rm -f "$work/catalog.json.tmp"

cmake --preset default -B "$work/linux" -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF \
  -DQUILLMERE_CATALOG="$work/catalog.json" >/dev/null
cmake --build "$work/linux" -j "${JOBS:-6}" --target quillmere >/dev/null
QUILLMERE_CATALOG=$work/catalog.json QUILLMERE_WINDOWS_OUT=$work/windows bash scripts/build-windows >/dev/null

wine_start "$root/build-windows/wine-bench"
ln -sfn "$work" "$WINEPREFIX/dosdevices/q:"

demo=first,runners,readers,paperback,paper-sample,sql,loc,paper-index,paper-text,paper-pdf
linux() { SSL_CERT_FILE=$ca "$work/linux/quillmere" "$@" >/dev/null; }
windows() { SSL_CERT_FILE='Z:'${ca//\//\\} "$wine" "$work/windows/quillmere.exe" "$@" >/dev/null; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# case NAME SETUP COMMAND...: SETUP runs before each timed run with the destination; in
# COMMAND, "{}" stands for the destination in each program's form.
bench_case() {
  local name=$1 setup=$2 l w
  shift 2
  : >"$work/l.times"
  : >"$work/w.times"
  for ((i = 0; i < rounds; i++)); do
    $setup "$work/l" && seconds linux "${@//\{\}/$work/l}" >>"$work/l.times"
    $setup "$work/w" && seconds windows "${@//\{\}/Q:\\w}" >>"$work/w.times"
  done
  l=$(median <"$work/l.times")
  w=$(median <"$work/w.times")
  printf '%-24s linux %7.2f s   windows (Wine) %7.2f s   ratio %.2f\n' "$name" "$l" "$w" "$(echo "$w / $l" | bc -l)"
}
empty() { rm -rf "$1"; mkdir -p "$1"; }
keep() { true; }

if wants start; then
  bench_case "start (version)" keep version
fi
if wants demo; then
  bench_case "fetch demo, 1 job" empty fetch --yes --jobs 1 --only "$demo" --dir "{}"
  bench_case "fetch demo, 2 jobs" empty fetch --yes --jobs 2 --only "$demo" --dir "{}"
  bench_case "verify demo" keep verify --only "$demo" --dir "{}"
fi
if wants big; then
  bench_case "fetch 1 GiB, 1 job" empty fetch --yes --jobs 1 --only big --dir "{}"
  cmp "$work/w/Library/big/one.bin" "$big"
  bench_case "verify 1 GiB" keep verify --only big --dir "{}"
fi
