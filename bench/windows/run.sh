#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, in the same run, on the same local
# publisher (tools/demo/publisher: nginx over HTTPS on loopback):
#   fetch   the demo edition, 1 job and 2 jobs, into an empty folder
#   verify  the fetched demo edition
# (The 1 GiB fetch is not here yet: it needs both programs built around a catalog of its own.)
# Each case runs both programs in turns (rounds times) and prints the median times and the
# ratio Windows / Linux. Usage: bench/windows/run.sh [rounds]   (default 3)
# Needs build/ (scripts/build) and build-windows/ (scripts/build-windows). Holds the port lock.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
rounds=${1:-3}
work=$root/build/bench-windows
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX=$root/build-windows/wine-bench WINEDEBUG=-all DISPLAY=
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$root/tools/demo/publisher" stop >/dev/null 2>&1 || true; "$wineserver" -k 2>/dev/null || true' EXIT
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
ln -sfn "$work" "$WINEPREFIX/dosdevices/q:"

exec 9>/tmp/qm-ports.lock
flock 9
tools/demo/generate >/dev/null
tools/demo/publisher start >/dev/null
ca=$root/build/demo/publisher/ca.pem
plan=$root/catalog/quillmere-plan.json

linux() { SSL_CERT_FILE=$ca "$root/build/quillmere" "$@" >/dev/null; }
windows() { SSL_CERT_FILE='Z:'${ca//\//\\} /usr/lib/wine/wine64 "$root/build-windows/quillmere.exe" "$@" >/dev/null; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# case NAME SETUP COMMAND...: SETUP runs before each timed run with the destination; in
# COMMAND, "{}" stands for the destination and "{plan}" for the demo plan, in each program's form.
bench_case() {
  local name=$1 setup=$2 l w
  shift 2
  : >"$work/l.times"
  : >"$work/w.times"
  for ((i = 0; i < rounds; i++)); do
    local la=("${@//\{\}/$work/l}") wa=("${@//\{\}/Q:\\w}")
    $setup "$work/l" && seconds linux "${la[@]//\{plan\}/$plan}" >>"$work/l.times"
    $setup "$work/w" && seconds windows "${wa[@]//\{plan\}/Z:${plan//\//\\}}" >>"$work/w.times"
  done
  l=$(median <"$work/l.times")
  w=$(median <"$work/w.times")
  printf '%-24s linux %7.2f s   windows (Wine) %7.2f s   ratio %.2f\n' "$name" "$l" "$w" "$(echo "$w / $l" | bc -l)"
}
empty() { rm -rf "$1"; mkdir -p "$1"; }
keep() { true; }

bench_case "fetch demo, 1 job" empty fetch --yes --jobs 1 --plan "{plan}" --dir "{}"
bench_case "fetch demo, 2 jobs" empty fetch --yes --jobs 2 --plan "{plan}" --dir "{}"
bench_case "verify demo" keep verify --plan "{plan}" --dir "{}"
